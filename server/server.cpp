#include "server.h"

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <iostream>

#include "platform/memory.h"

namespace vm::server {

namespace {

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool parse_port(const std::string& s, int& port) {
  if (s.empty() || s.size() > 5) return false;
  int p = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    p = p * 10 + (c - '0');
  }
  if (p > 65535) return false;
  port = p;
  return true;
}

// One log line per request: method, path, status, and the JSON body as the route read it,
// its secrets replaced and its long texts cut; a body no route read, only its size. Headers
// are never logged (they carry the bearer token).
std::string log_text(const Request& req, const Response& res, const std::optional<Json>& body) {
  std::string line = fmt::format("{} {} -> {}", req.method, req.path, res.status);
  if (body) line += " " + body->dump(-1, ' ', false, Json::error_handler_t::replace);
  else if (!req.body.empty()) line += fmt::format(" [{} bytes]", req.body.size());
  return line;
}

bool parse_count(const std::string& s, int& out) {
  int n = 0;
  if (!parse_port(s, n) || n > 5000) return false;
  out = n;
  return true;
}

}  // namespace

OptionsResult parse_server_options(const std::vector<std::string>& args) {
  OptionsResult r;
  auto& o = r.options;
  o.admin_email = env_or_empty("VELMORA_SERVER_ADMIN_EMAIL");
  o.admin_password = env_or_empty("VELMORA_SERVER_ADMIN_PASSWORD");
  o.client_email = env_or_empty("VELMORA_SERVER_CLIENT_EMAIL");
  o.client_password = env_or_empty("VELMORA_SERVER_CLIENT_PASSWORD");
  if (auto p = env_or_empty("VELMORA_SERVER_PORT"); !p.empty() && !parse_port(p, o.port)) {
    r.error = "VELMORA_SERVER_PORT is not a port number";
    return r;
  }
  o.demo_clients = 300;
  for (size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--test-faults") {
      o.test_faults = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--port") {
      if (!value(v) || !parse_port(v, o.port)) {
        r.error = "--port needs a port number";
        return r;
      }
    } else if (a == "--demo-clients") {
      if (!value(v) || !parse_count(v, o.demo_clients)) {
        r.error = "--demo-clients needs a number from 0 to 5000";
        return r;
      }
    } else if (a == "--admin-email" || a == "--admin-password" || a == "--client-email" ||
               a == "--client-password") {
      std::string* out = a == "--admin-email"      ? &o.admin_email
                         : a == "--admin-password" ? &o.admin_password
                         : a == "--client-email"   ? &o.client_email
                                                   : &o.client_password;
      if (!value(*out)) {
        r.error = a + " needs a value";
        return r;
      }
    } else {
      r.error = "unknown argument: " + a;
      return r;
    }
  }
  if (o.admin_email.empty() || o.admin_password.empty() || o.client_email.empty() ||
      o.client_password.empty()) {
    r.error =
        "both accounts need an e-mail and a password: pass --admin-email, --admin-password, "
        "--client-email and --client-password, or set VELMORA_SERVER_ADMIN_EMAIL, "
        "VELMORA_SERVER_ADMIN_PASSWORD, VELMORA_SERVER_CLIENT_EMAIL and "
        "VELMORA_SERVER_CLIENT_PASSWORD";
    return r;
  }
  if (o.admin_email == o.client_email) {
    r.error = "the admin and the client need different e-mails";
    return r;
  }
  r.ok = true;
  return r;
}

StandInServer::StandInServer(ServerOptions options) : options_(std::move(options)) {
  state_.test_mode = options_.test_faults;
  if (!options_.quiet) state_.log = [](const std::string& line) { std::cerr << line << "\n"; };

  Account admin;
  admin.email = options_.admin_email;
  admin.name = "Administrator";
  admin.role = "admin";
  admin.plan = "admin";
  admin.paid = true;
  Account client;
  client.email = options_.client_email;
  client.name = "Demo Client";
  client.paid = true;
  {
    std::lock_guard lk(state_.mu);
    state_.add_account(std::move(admin), options_.admin_password);
    state_.add_account(std::move(client), options_.client_password);
    seed_demo_clients(state_, options_.demo_clients);
    state_.unknown_account_hash = hash_new_password(new_token());
  }
  // The passwords are not needed any more; the state keeps only their hashes.
  options_.admin_password.assign(options_.admin_password.size(), '\0');
  options_.client_password.assign(options_.client_password.size(), '\0');

  // Slow clients: a connection idle for 5 s is closed, and a whole request must arrive in time.
  svr_.set_keep_alive(std::chrono::seconds(5));
  svr_.set_request_time_limit(std::chrono::milliseconds(options_.request_time_limit_ms));
  svr_.set_head_time_limit(std::chrono::milliseconds(options_.head_time_limit_ms));
  // A body declared larger is answered 413 before it is read; one that grows larger as it
  // arrives is cut off when it does.
  svr_.set_body_limit(kMaxRequestBody);
  // Too deep or of too many values, a body is refused before any route builds a tree of it.
  svr_.set_body_check(json_body_fits);
  // A body near its limit, a long client list: blocks of this size or more go back to the
  // system once the request is answered, however many threads serve such requests.
  vm::return_large_blocks_when_freed(size_t{128} << 10);

  svr_.set_exception_handler([](const Request&, Response& res) {
    reply_error(res, 500, "The server failed on this request.");
  });
  svr_.set_error_handler([](const Request&, Response& res) {
    if (res.has_header("X-Test-Fault")) return;
    reply_error(res, res.status,
                !res.reason.empty() ? res.reason
                : res.status == 404 ? "Not found."
                : res.status == 413 ? fmt::format("The request body is larger than {} MiB.", kMaxRequestBody >> 20)
                : res.status == 414 ? fmt::format("The request address is longer than {} bytes.", HttpServer::kMaxTargetBytes)
                : res.status == 431 ? fmt::format("The request head has more than {} headers or is larger than {} KiB.",
                                                  HttpServer::kMaxHeaders, HttpServer::kMaxHeadBytes >> 10)
                                    : std::string("Request refused."));
  });
  svr_.set_logger([this](const Request& req, const Response& res) {
    // Taken whether or not there is a log, so that it never stays for the thread's next request.
    const std::optional<Json> body = take_body_for_log();
    if (state_.log) log_line(state_, log_text(req, res, body));
  });

  register_account_routes(svr_, state_);
  register_search_routes(svr_, state_);
  register_qa_routes(svr_, state_);
#ifdef VELMORA_SERVER_RESEARCH_ROUTES
  register_research_routes(svr_, state_);
#endif
#ifdef VELMORA_SERVER_ADMIN_ROUTES
  register_admin_routes(svr_, state_);
#endif
  if (state_.test_mode) register_test_routes(svr_, state_);
}

StandInServer::~StandInServer() { stop(); }

bool StandInServer::start(std::string* error) {
  // Loopback only: the stand-in is for one machine.
  if (!svr_.start("127.0.0.1", options_.port, error)) return false;
  port_ = svr_.port();
  return true;
}

void StandInServer::stop() {
  {
    std::lock_guard lk(state_.mu);
    state_.stopping = true;
  }
  state_.wake.notify_all();
  svr_.stop();
}

std::string StandInServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::vector<RecordedRequest> StandInServer::recorded() {
  std::lock_guard lk(state_.mu);
  return state_.recorded;
}

void StandInServer::clear_recorded() {
  std::lock_guard lk(state_.mu);
  state_.recorded.clear();
}

void StandInServer::set_holds(int search_ms, int qa_ms) {
  std::lock_guard lk(state_.mu);
  state_.hold_search_ms = search_ms;
  state_.hold_qa_ms = qa_ms;
}

void StandInServer::push_fault(Fault f) {
  std::lock_guard lk(state_.mu);
  state_.faults.push_back(std::move(f));
}

void StandInServer::push_qa_report_patch(QaReportPatch patch) {
  std::lock_guard lk(state_.mu);
  state_.qa_report_patches.push_back(std::move(patch));
}

}  // namespace vm::server
