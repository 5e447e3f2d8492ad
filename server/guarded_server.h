#pragma once
// An httplib server that holds up to hostile and slow clients. A connection holds no thread
// until its request has come whole, head and body: one thread watches every connection that
// is waiting for its request (or for its next one, or is being closed), and a pool that grows
// up to a bound serves the requests that have come. A head must come within its own time
// limit and stay within a count of headers and a size; a whole request, head and body,
// within a time limit of its own however slowly it trickles in. The bodies waited for hold
// a budget of memory between them; past it, a worker reads a body as it comes. Whenever the last request in
// progress is answered, the heap's free memory goes back to the system. Replies are
// compressed by the stand-in's own encoder (reply_encoding.h), never by httplib's, and always
// sent whole: a request's Range is ignored.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::server {

class GuardedServer : public httplib::Server {
 public:
  GuardedServer();

  // Routes whose request body is read under the body limit: counted as it arrives, after
  // any decoding (chunks, gzip), and refused with 413 as soon as it passes the limit, so
  // neither a chunked body nor a small compressed one can grow past it. Then the body check
  // judges it, before the handler sees it in req.body as usual.
  GuardedServer& Post(const std::string& pattern, Handler handler);
  GuardedServer& Put(const std::string& pattern, Handler handler);
  GuardedServer& Patch(const std::string& pattern, Handler handler);
  GuardedServer& Delete(const std::string& pattern, Handler handler);
  GuardedServer& Get(const std::string& pattern, Handler handler);
  // Registers last: a body sent to a path no route takes is read under the same limit, and
  // judged by the same check, before the 404.
  void refuse_unrouted_bodies();

  // Every route registered, by method ("GET", ...) and path pattern, in order.
  struct Route {
    std::string method;
    std::string pattern;
  };
  const std::vector<Route>& routes() const { return routes_; }

  void set_body_limit(size_t bytes) { body_limit_ = bytes; }

  // Judges every body read whole, before any handler; false refuses it with the reply the
  // check wrote.
  using BodyCheck = std::function<bool(std::string_view body, httplib::Response& res)>;
  void set_body_check(BodyCheck check) { body_check_ = std::move(check); }

  // Runs once the reply is made and encoded, before it is sent; the request's headers are
  // the client's own again by then, but for a Range, which is gone.
  void set_post_routing_handler(Handler handler) { post_routing_ = std::move(handler); }

  // Runs on a reply of 400 or more before it is sent, as httplib's own error handler does.
  // A head past its limits is answered 431, with the connection closed after the reply.
  void set_error_handler(HandlerWithResponse handler) { error_handler_ = std::move(handler); }

  // How long one request may take to arrive, from its first byte to the last of its body.
  void set_request_time_limit(std::chrono::milliseconds limit) { request_limit_ = limit; }
  // How long its head may take, from its first byte to its blank line (at most the above).
  void set_head_time_limit(std::chrono::milliseconds limit) { head_limit_ = limit; }

  // Bind as httplib's own do, with a queue of connections not yet accepted as deep as the
  // system allows: httplib's holds five, and a client that connects while it is full waits a
  // second or more for the system to try again.
  bool bind_to_port(const std::string& host, int port, int socket_flags = 0);
  int bind_to_any_port(const std::string& host, int socket_flags = 0);

  // Requests served at once; more whose heads are whole wait for a free thread.
  static constexpr size_t kMaxThreads = 128;
  // A head's limits: header lines after the request line, and bytes, blank line included.
  // Past either it is refused unread beyond the limit, so no more of it is ever stored.
  static constexpr size_t kMaxHeaders = 100;
  static constexpr size_t kMaxHeadBytes = size_t{32} << 10;
  // What the connections waiting for their requests may hold between them.
  static constexpr size_t kMaxGatheredBytes = size_t{64} << 20;

 private:
  struct Connection;
  class Connections;
  enum class After { Keep, Drain, Close };

  void deepen_listen_queue();
  bool process_and_close_socket(socket_t sock) override;
  // Serves the one request whose head the connection holds, and readies the connection for
  // what comes after it.
  After serve(Connection& c);

  HandlerWithContentReader limited(Handler handler);
  // What one request may bring, head and framing included: room for a body at its limit in
  // any framing a client uses.
  size_t read_limit() const { return 2 * body_limit_ + (size_t{64} << 10); }

  Handler post_routing_;
  HandlerWithResponse error_handler_;
  BodyCheck body_check_;
  std::vector<Route> routes_;
  Connections* connections_ = nullptr;  // while listening; httplib owns it

  std::chrono::milliseconds request_limit_{10000};
  std::chrono::milliseconds head_limit_{5000};
  size_t body_limit_ = size_t{1} << 20;
};

}  // namespace vm::server
