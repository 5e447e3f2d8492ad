#pragma once
// An httplib server that holds up to slow clients: every request must arrive whole, head
// and body, within a time limit of its own however slowly it trickles in, and connections
// are served by a pool that grows up to a bound, so a few slow clients never hold up the
// others. Replies are compressed by the stand-in's own encoder (reply_encoding.h), never by
// httplib's, and always sent whole: a request's Range is ignored.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace vm::server {

class GuardedServer : public httplib::Server {
 public:
  GuardedServer();

  // Routes whose request body is read under the body limit: counted as it arrives, after
  // any decoding (chunks, gzip), and refused with 413 as soon as it passes the limit, so
  // neither a chunked body nor a small compressed one can grow past it. The handler sees the
  // body in req.body as usual.
  GuardedServer& Post(const std::string& pattern, Handler handler);
  GuardedServer& Put(const std::string& pattern, Handler handler);
  GuardedServer& Patch(const std::string& pattern, Handler handler);
  GuardedServer& Delete(const std::string& pattern, Handler handler);
  using httplib::Server::Get;
  // Registers last: a body sent to a path no route takes is read under the same limit
  // before the 404.
  void refuse_unrouted_bodies();

  void set_body_limit(size_t bytes) { body_limit_ = bytes; }

  // Runs once the reply is made and encoded, before it is sent; the request's headers are
  // the client's own again by then, but for a Range, which is gone.
  void set_post_routing_handler(Handler handler) { post_routing_ = std::move(handler); }

  // Runs on a reply of 400 or more before it is sent, as httplib's own error handler does.
  void set_error_handler(HandlerWithResponse handler) { error_handler_ = std::move(handler); }

  // How long one request may take to arrive, from its first byte to the last of its body.
  void set_request_time_limit(std::chrono::milliseconds limit) { request_limit_ = limit; }

  // Connections served at once; more wait for a free thread.
  static constexpr size_t kMaxThreads = 128;

 private:
  bool process_and_close_socket(socket_t sock) override;

  HandlerWithContentReader limited(Handler handler);

  Handler post_routing_;
  HandlerWithResponse error_handler_;

  std::chrono::milliseconds request_limit_{10000};
  size_t body_limit_ = size_t{1} << 20;
};

}  // namespace vm::server
