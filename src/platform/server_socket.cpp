/*
 * Wraps the socket calls a server needs behind plain int descriptors, with the Windows or POSIX
 * path chosen at compile time. listen_tcp parses the address, binds, listens and reads back the
 * bound port, filling the Listener's error text on each failure. The other functions cut,
 * duplicate, drain and close connection descriptors, and raise the open file limit before many
 * connections arrive.
 */
#include "platform/server_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "platform/error_text.h"

namespace vm {

#ifdef _WIN32
namespace {
// 0 once the system's sockets are started, else why not (WSAStartup gives its code itself).
int winsock_failure() {
  // WSAStartup runs once, at the first call, as a function-local static; its result is kept and
  // given to every later caller.
  static const int failure = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return failure;
}
}  // namespace
#endif

namespace {
// Why a port cannot be listened on; a port in use says what the user can do about it.
std::string listen_failure(const std::string& host, int port, int code, bool in_use) {
  if (in_use)
    return fmt::format("port {} on {} is already in use by another program; stop it or choose another port with --port", port, host);
  return fmt::format("cannot listen on {}:{}: {}", host, port, system_error_text(code));
}
}  // namespace

Listener listen_tcp(const std::string& host, int port) {
  Listener l;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<unsigned short>(port));
#ifdef _WIN32
  if (const int failure = winsock_failure(); failure != 0) {
    l.error = fmt::format("the system's sockets could not be started: {}", system_error_text(failure));
    return l;
  }
#endif
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    l.error = fmt::format("{} is not an IPv4 address", host);
    return l;
  }
#ifdef _WIN32
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    l.error = fmt::format("cannot make a socket: {}", system_error_text(WSAGetLastError()));
    return l;
  }
  // A port another socket holds is refused, never shared.
  BOOL yes = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, SOMAXCONN) != 0) {
    // The code is read before closing, as closesocket may replace it.
    const int code = WSAGetLastError();
    ::closesocket(s);
    l.error = listen_failure(host, port, code, code == WSAEADDRINUSE);
    return l;
  }
  // For port 0 the system picks the port; getsockname reads back which one, for l.port.
  int len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  l.fd = static_cast<int>(s);
#else
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    l.error = fmt::format("cannot make a socket: {}", system_error_text(errno));
    return l;
  }
  // Without SO_REUSEPORT: with it a second server on a port already taken would share it
  // silently, each answering a part of the requests.
  int yes = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, SOMAXCONN) != 0) {
    // errno is saved before close, which may change it.
    const int code = errno;
    ::close(s);
    l.error = listen_failure(host, port, code, code == EADDRINUSE);
    return l;
  }
  // For port 0 the system picks the port; getsockname reads back which one, for l.port.
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  l.fd = s;
#endif
  l.port = ntohs(addr.sin_port);
  return l;
}

void close_socket(int fd) {
#ifdef _WIN32
  ::closesocket(static_cast<SOCKET>(fd));
#else
  ::close(fd);
#endif
}

void cut_connection(int fd) {
#ifdef _WIN32
  ::shutdown(static_cast<SOCKET>(fd), SD_BOTH);
#else
  ::shutdown(fd, SHUT_RDWR);
#endif
}

int hold_socket(int fd) {
#ifdef _WIN32
  (void)fd;
  return -1;
#else
  // The copy is close-on-exec, so started programs do not inherit the connection.
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
#endif
}

bool drain_socket(int fd, size_t most) {
#ifdef _WIN32
  (void)fd;
  (void)most;
  return false;
#else
  char buf[65536];
  // Each pass asks for at most the buffer or what is left: with most 100000, 65536 then 34464. A 0
  // from recv means the peer ended; EAGAIN means nothing more for now; reaching the bound returns
  // true even if bytes remain.
  for (size_t read = 0; read < most;) {
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, most - read), MSG_DONTWAIT);
    if (n > 0) {
      read += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
#endif
}

size_t raise_open_file_limit() {
#ifdef _WIN32
  return std::numeric_limits<int>::max();
#else
  rlimit lim{};
  // If the limit cannot be read, 1024 is assumed.
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  // No limit is reported as the largest int.
  return lim.rlim_cur == RLIM_INFINITY ? size_t{std::numeric_limits<int>::max()} : static_cast<size_t>(lim.rlim_cur);
#endif
}

}  // namespace vm
