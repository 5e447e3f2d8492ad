#pragma once
// Plain connections to a server on this machine, for tests and benchmarks that send what an
// HTTP client would not: heads and bodies byte by byte, unfinished or far too large. POSIX
// only, as the stand-in server itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace vm::testing {

// A connection to 127.0.0.1:`port`, or -1. A non-blocking one may still be connecting.
inline int connect_loopback(int port, bool nonblocking = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && !nonblocking) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What comes on the connection after `reply`, until the server closes it or says nothing
// for `quiet_ms`; `reply` with it.
inline std::string read_until_closed(int fd, int quiet_ms = 60000, std::string reply = {}) {
  char buf[16384];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, quiet_ms) > 0) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  return reply;
}

// Sends `bytes` on a connection of its own while reading what comes back, until the server
// closes it (the request asks it to) or says nothing for a minute; all that came back. The
// server may refuse the request before it has all been sent. The client's end of sending is
// told once all is sent, unless `keep_sending_open` (a server may close a connection whose
// client has ended its sending once it has answered the request at hand).
inline std::string exchange(int port, const std::string& bytes, bool keep_sending_open = false) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "";
  std::thread sender([&] {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    if (!keep_sending_open) ::shutdown(fd, SHUT_WR);
  });
  std::string reply = read_until_closed(fd);
  sender.join();
  ::close(fd);
  return reply;
}

// The status of a reply read off the wire, 0 when there is none.
inline int status_of(const std::string& reply) {
  return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

}  // namespace vm::testing
