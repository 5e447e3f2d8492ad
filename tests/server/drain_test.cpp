// Reading and dropping what a refused client still sends: a bounded amount at a time, so a
// client that never stops sending cannot hold the reader.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/server_socket.h"

namespace vm {
namespace {

// What is waiting to be read on `fd`, read and counted.
size_t unread(int fd) {
  size_t n = 0;
  char buf[4096];
  for (ssize_t got; (got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) n += static_cast<size_t>(got);
  return n;
}

TEST(DrainSocket, ReadsAtMostItsBoundAndTellsWhenThePeerHasEnded) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const std::string bytes(size_t{48} << 10, 'x');
  size_t sent = 0;
  for (int i = 0; i < 4; ++i) {
    const ssize_t n = ::send(pair[1], bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += static_cast<size_t>(n);
  }
  ASSERT_GT(sent, size_t{64} << 10);

  EXPECT_TRUE(drain_socket(pair[0], size_t{64} << 10));
  EXPECT_EQ(unread(pair[0]), sent - (size_t{64} << 10));
  // Nothing waiting: the peer is still there.
  EXPECT_TRUE(drain_socket(pair[0], size_t{64} << 10));
  (void)!::send(pair[1], "abc", 3, MSG_NOSIGNAL);
  ::close(pair[1]);
  EXPECT_FALSE(drain_socket(pair[0], size_t{64} << 10));
  ::close(pair[0]);
}

}  // namespace
}  // namespace vm
