#pragma once
// The stand-in's HTTP front. libmicrohttpd reads and frames every request, with its own
// limits on connections, on each connection's memory and on idle time; a connection holds
// no thread while it sends. A request goes to a worker only once it has come whole, head and
// body; a pool of workers that grows up to a bound serves it. On top of the library's
// limits: a head has a size, a count of headers and a time of its own, and a whole request a
// time. The bodies held (arriving, or waiting for and in a worker's hands) share one budget:
// past it the bodies still arriving that began longest ago are cut off to make room, and
// once only whole ones are left a body is refused with 503 before it is read. Connections
// past their count, or past what the process may open, push out the one that has waited
// longest for its request. Routes are matched segment by segment, in one pass over the path.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vm::server {

// Header names compare without regard to ASCII case.
struct LessNoCase {
  bool operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
  }
  using is_transparent = void;
};
using Headers = std::multimap<std::string, std::string, LessNoCase>;
using Params = std::multimap<std::string, std::string, std::less<>>;

struct Request {
  std::string method;
  std::string path;    // percent-decoded, without the query
  std::string target;  // the path and query as sent
  Headers headers;
  Params params;       // the query's, decoded
  std::string body;    // its framing and content coding undone
  // What the pattern's placeholders matched, in order.
  std::vector<std::string> path_params;

  bool has_header(std::string_view name) const { return headers.find(name) != headers.end(); }
  std::string get_header_value(std::string_view name) const;
  bool has_param(std::string_view name) const { return params.find(name) != params.end(); }
  std::string get_param_value(std::string_view name) const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // Test faults: the head and the first half of the body go out at once, the rest after this.
  std::chrono::milliseconds stall{0};
  // Why the front refused a request, in words, when its status alone does not say.
  std::string reason;

  void set_header(std::string name, std::string value);
  void set_content(std::string content, std::string content_type);
  bool has_header(std::string_view name) const { return headers.find(name) != headers.end(); }
  std::string get_header_value(std::string_view name) const;
};

using Handler = std::function<void(const Request&, Response&)>;

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // A pattern is a path whose segments are literal, or "{id}" (any one segment) or "{n}" (an
  // integer, optionally negative, of at most 20 characters). A GET route serves HEAD too.
  HttpServer& Get(std::string pattern, Handler handler);
  HttpServer& Post(std::string pattern, Handler handler);
  HttpServer& Put(std::string pattern, Handler handler);
  HttpServer& Patch(std::string pattern, Handler handler);
  HttpServer& Delete(std::string pattern, Handler handler);

  struct Route {
    std::string method;
    std::string pattern;
  };
  // Every route registered, in order.
  const std::vector<Route>& routes() const { return routes_; }

  // Runs before routing; true when it answered the request itself.
  void set_pre_routing_handler(std::function<bool(const Request&, Response&)> handler) {
    pre_routing_ = std::move(handler);
  }
  // Runs once the reply is made, before it is encoded and sent; also for refusals.
  void set_post_routing_handler(Handler handler) { post_routing_ = std::move(handler); }
  // Fills the body of a reply of 400 or more that has none, the front's own refusals included.
  void set_error_handler(Handler handler) { error_handler_ = std::move(handler); }
  // Replaces the reply of a handler that threw.
  void set_exception_handler(Handler handler) { exception_handler_ = std::move(handler); }
  // Runs after the reply is made, on the thread that made it.
  void set_logger(Handler handler) { logger_ = std::move(handler); }
  // Judges every body before any route, signed in or not; false refuses it with the reply
  // the check wrote.
  using BodyCheck = std::function<bool(std::string_view body, Response& res)>;
  void set_body_check(BodyCheck check) { body_check_ = std::move(check); }

  void set_body_limit(size_t bytes) { body_limit_ = bytes; }
  // How long a whole request may take to arrive, from its request line to its last byte.
  void set_request_time_limit(std::chrono::milliseconds limit) { request_limit_ = limit; }
  // How long its head may take, from its request line to its blank line (at most the above).
  void set_head_time_limit(std::chrono::milliseconds limit) { head_limit_ = limit; }
  // How long a connection may say nothing while it waits for its next request; within a
  // request it may pause for as long as the request may take.
  void set_keep_alive(std::chrono::seconds limit) { keep_alive_ = limit; }

  // Binds `host`:`port` (0: a free port) and serves on threads of its own. False with a
  // reason when it cannot.
  bool start(const std::string& host, int port, std::string* error);
  int port() const { return port_; }
  // Stops taking requests, lets the ones in the workers' hands end, and closes everything.
  void stop();

  // Requests served at once; more that have come whole wait for a free worker.
  static constexpr size_t kMaxThreads = 128;
  // A head's limits: header lines after the request line, and bytes, request line and blank
  // line included; and the request target's length.
  static constexpr size_t kMaxHeaders = 100;
  static constexpr size_t kMaxHeadBytes = size_t{32} << 10;
  static constexpr size_t kMaxTargetBytes = 8192;
  // What the bodies held may take between them.
  static constexpr size_t kMaxHeldBodyBytes = size_t{64} << 20;
  // Connections open at once, however many files the process may open; each holds at most
  // this much of the library's memory.
  static constexpr size_t kMaxConnections = 1024;
  static constexpr size_t kConnectionMemory = size_t{64} << 10;

  // Figures for tests.
  struct Figures {
    size_t connections = 0;   // open now
    size_t connection_cap = 0;  // past which the longest waiting are pushed out
    size_t shed = 0;          // pushed out so far
    size_t held_body_bytes = 0;  // of the budget, now
    size_t workers = 0;       // threads made so far
  };
  Figures figures() const;

  class Front;  // the library's side; in the .cpp

 private:
  friend class Front;
  struct Table;

  std::vector<Route> routes_;
  std::unique_ptr<Table> table_;
  std::function<bool(const Request&, Response&)> pre_routing_;
  Handler post_routing_, error_handler_, exception_handler_, logger_;
  BodyCheck body_check_;
  size_t body_limit_ = size_t{1} << 20;
  std::chrono::milliseconds request_limit_{10000};
  std::chrono::milliseconds head_limit_{5000};
  std::chrono::seconds keep_alive_{5};
  std::unique_ptr<Front> front_;
  int port_ = 0;

  HttpServer& add(const char* method, std::string pattern, Handler handler);
  // Routes, checks and answers one whole request, on a worker.
  void serve(Request& req, Response& res) const;
  // Fills the body of a refusal, logs and records it: what every reply goes through.
  void finish(const Request& req, Response& res) const;
};

}  // namespace vm::server
