#pragma once
// An httplib server that holds up to slow clients: every request must arrive whole, head
// and body, within a time limit of its own however slowly it trickles in, and connections
// are served by a pool that grows up to a bound, so a few slow clients never hold up the
// others.
#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace vm::server {

class GuardedServer : public httplib::Server {
 public:
  GuardedServer();

  // How long one request may take to arrive, from its first byte to the last of its body.
  void set_request_time_limit(std::chrono::milliseconds limit) { request_limit_ = limit; }

  // Connections served at once; more wait for a free thread.
  static constexpr size_t kMaxThreads = 128;

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::chrono::milliseconds request_limit_{10000};
};

}  // namespace vm::server
