#pragma once
// The stand-in for Velmora's server: loopback only, in-memory state, deterministic fakes of
// what lies beyond it (YouTube pages, the cloud browser's QA checks).
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http_server.h"
#include "state.h"

namespace vm::server {

struct ServerOptions {
  int port = 8787;  // 0 picks a free port
  std::string admin_email;
  std::string admin_password;
  std::string client_email;
  std::string client_password;
  bool test_faults = false;  // enables POST /test/faults and request recording
  bool quiet = false;        // no log lines
  int request_time_limit_ms = 10000;  // how long one request may take to arrive whole
  int head_time_limit_ms = 5000;      // and its head, from its first byte
  int demo_clients = 0;      // demo client accounts seeded beside the two (the program: 300)
};

// Reads the flags (--port, --admin-email, --admin-password, --client-email,
// --client-password, --demo-clients, --test-faults, --quiet) and, for what the flags leave out, the
// environment (VELMORA_SERVER_PORT, VELMORA_SERVER_ADMIN_EMAIL, VELMORA_SERVER_ADMIN_PASSWORD,
// VELMORA_SERVER_CLIENT_EMAIL, VELMORA_SERVER_CLIENT_PASSWORD). Fails without both accounts'
// e-mails and passwords.
struct OptionsResult {
  bool ok = false;
  ServerOptions options;
  std::string error;
};
OptionsResult parse_server_options(const std::vector<std::string>& args);

// Adds `count` demo clients with usage, computers, QA reports and research runs (the same on
// every start). They have no password, so none of them can sign in. Needs `mu`.
void seed_demo_clients(ServerState& st, int count);

// A client as the admin routes show it, as a tree and written straight into a text (the
// same JSON, keys sorted); and the whole client list's reply. Need `mu`.
Json admin_user_json(const ServerState& st, const Account& a);
void append_admin_user_json(std::string& out, const ServerState& st, const Account& a);
std::string admin_users_text(ServerState& st);

// Registers every route on the server. Route files add their own register function here.
void register_account_routes(HttpServer& svr, ServerState& st);
void register_search_routes(HttpServer& svr, ServerState& st);
void register_qa_routes(HttpServer& svr, ServerState& st);
void register_test_routes(HttpServer& svr, ServerState& st);
void register_research_routes(HttpServer& svr, ServerState& st);
void register_admin_routes(HttpServer& svr, ServerState& st);

class StandInServer {
 public:
  explicit StandInServer(ServerOptions options);
  ~StandInServer();
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  // Seeds the two accounts, binds 127.0.0.1 and serves on threads of its own.
  // Returns false with a reason when the port cannot be bound.
  bool start(std::string* error = nullptr);
  void stop();

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  ServerState& state() { return state_; }
  // What its HTTP front holds now and has done so far.
  HttpServer::Figures figures() const { return svr_.figures(); }
  // Every route it serves, by method and path pattern.
  const std::vector<HttpServer::Route>& routes() const { return svr_.routes(); }

  // Test mode: the requests received so far, and clearing them.
  std::vector<RecordedRequest> recorded();
  void clear_recorded();
  void push_fault(Fault f);
  void push_qa_report_patch(QaReportPatch patch);
  // Holds every search and QA job for that long (0: not at all) until released.
  void set_holds(int search_ms, int qa_ms);
  void release_holds() { state_.release_holds(); }

 private:
  ServerOptions options_;
  ServerState state_;
  HttpServer svr_;
  int port_ = 0;
};

}  // namespace vm::server
