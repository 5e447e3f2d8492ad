// The stand-in's HTTP front against many connections: how many it keeps, what it may open,
// what it hands back once they are gone, and what its log lines let a client write.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "loopback.h"
#include "platform/memory.h"
#include "server.h"
#include "stand_in_calls.h"
#include "test_options.h"

namespace vm::server {
namespace {

// Whether the server has closed the connection: what comes is read and dropped.
bool closed_by_server(int fd, int wait_ms) {
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, wait_ms) > 0) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
  return false;
}

// The process may open as many files as the system lets it: the limit a shell sets (often
// 1,024) is raised to the hard one when the server starts.
TEST(Front, TheOpenFileLimitIsRaisedToTheHardOne) {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to lower";
  rlimit lowered = lim;
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  StandInServer server(test::test_options());
  ASSERT_TRUE(server.start());
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, lim.rlim_max);
  server.stop();
}

// Past their count, the connections that have waited longest for a request make room: a
// signed-in request on a new connection is answered, and the oldest idle ones are closed,
// not the newest. No time limit closes an idle one while the test runs, so only the count
// can; and as the front accepts on several threads, the order it sees them in may differ a
// little from the order they were opened in.
TEST(Front, ConnectionsPastTheirCountPushOutTheLongestWaiting) {
  ServerOptions o = test::test_options();
  // Each connection begins a request and stops within its head, whose limit is long, so no
  // time limit closes one while the test runs: only their count does.
  o.head_time_limit_ms = o.request_time_limit_ms = 10 * 60 * 1000;
  const std::string begun = "GET /v1/me HTTP/1.1\r\n";
  StandInServer server(o);
  ASSERT_TRUE(server.start());
  const std::string token = test::sign_in_token(server.port(), o.client_email, o.client_password);
  ASSERT_FALSE(token.empty());
  const size_t cap = server.figures().connection_cap;
  ASSERT_GT(cap, 0u);
  std::vector<int> idle;
  for (size_t i = 0; i < cap + 40; ++i) {
    const int fd = testing::connect_loopback(server.port());
    ASSERT_GE(fd, 0) << i;
    ASSERT_EQ(::send(fd, begun.data(), begun.size(), MSG_NOSIGNAL), static_cast<ssize_t>(begun.size())) << i;
    idle.push_back(fd);
  }
  EXPECT_EQ(test::call(server.port(), "GET", "/v1/me", token).first, 200);
  ASSERT_TRUE(test::wait_until([&] { return server.figures().shed >= 41; })) << server.figures().shed;
  std::vector<bool> closed(idle.size());
  const auto count_closed = [&] {
    size_t n = 0;
    for (size_t i = 0; i < idle.size(); ++i) {
      if (!closed[i]) closed[i] = closed_by_server(idle[i], 0);
      n += closed[i];
    }
    return n;
  };
  EXPECT_TRUE(test::wait_until([&] { return count_closed() >= 41; }));
  EXPECT_EQ(count_closed(), 41u);
  // The closed ones are among the older half; the newer half is all open.
  const size_t half = idle.size() / 2;
  for (size_t i = half; i < idle.size(); ++i) EXPECT_FALSE(closed[i]) << i;
  EXPECT_TRUE(test::wait_until([&] { return server.figures().connections <= cap; })) << server.figures().connections;
  for (int fd : idle) ::close(fd);
  server.stop();
}

// Connections that close hand their memory back without waiting for a later request: each
// held most of a head it never finished.
TEST(Front, MemoryGoesBackOnceConnectionsClose) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "glibc's own heap only";
#else
  StandInServer server(test::test_options());
  ASSERT_TRUE(server.start());
  const auto resident = [] { return vm::resident_memory().value().now; };
  vm::hand_back_free_memory();
  const uint64_t before = resident();
  const size_t count = std::min<size_t>(800, server.figures().connection_cap);
  const std::string head = "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(30000, 'a');
  std::vector<int> fds;
  for (size_t i = 0; i < count; ++i) {
    const int fd = testing::connect_loopback(server.port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    fds.push_back(fd);
  }
  ASSERT_TRUE(test::wait_until([&] { return server.figures().connections == count; }));
  // Held: most of 30 KB each, in the server's memory and the sockets', once the server has
  // read what was sent.
  const uint64_t held = before + count * 16000;
  EXPECT_TRUE(test::wait_until([&] { return resident() > held; }))
      << "now: " << (resident() >> 20) << " MiB, before: " << (before >> 20) << " MiB";
  for (int fd : fds) ::close(fd);
  ASSERT_TRUE(test::wait_until([&] { return server.figures().connections == 0; }));
  const uint64_t allowed = before + (uint64_t{8} << 20);
  EXPECT_LE(test::resident_once_at_most(allowed), allowed) << "before: " << (before >> 20) << " MiB";
  server.stop();
#endif
}

// Requests with the longest paths the front takes, on paths no route takes, without signing
// in: matching them touches no more memory than a short one, and what they took goes back.
TEST(Front, LongPathsLeaveNoMemoryBehind) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "glibc's own heap only";
#else
  StandInServer server(test::test_options());
  ASSERT_TRUE(server.start());
  const auto resident = [] { return vm::resident_memory().value().now; };
  vm::hand_back_free_memory();
  const uint64_t before = resident();
  const std::string path = "/v1/" + std::string(HttpServer::kMaxTargetBytes - 4, 'a');
  std::vector<std::thread> senders;
  for (int t = 0; t < 16; ++t)
    senders.emplace_back([&] {
      httplib::Client c("127.0.0.1", server.port());
      for (int i = 0; i < 50; ++i) {
        auto r = c.Post(path, "{}", "application/json");
        EXPECT_TRUE(r && r->status == 404);
      }
    });
  for (auto& s : senders) s.join();
  const uint64_t allowed = before + (uint64_t{16} << 20);
  EXPECT_LE(test::resident_once_at_most(allowed), allowed) << "before: " << (before >> 20) << " MiB";
  server.stop();
#endif
}

// A log line is one line whatever a client sends: control characters, a backslash and
// bytes that are no part of UTF-8 are written as escapes; every other character stands.
TEST(Log, NothingAClientSendsStartsALineOrSpeaksToATerminal) {
  const struct {
    std::string line;
    std::string logged;
  } cases[] = {
      {"GET /x\nPOST /v1/admin/users -> 200 {}", "GET /x\\x0aPOST /v1/admin/users -> 200 {}"},
      {"a\rb\tc\x1b[2Jd\x7f", "a\\x0db\\x09c\\x1b[2Jd\\x7f"},
      {"back\\slash", "back\\x5cslash"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
      {"c1 \xc2\x9b" "31m", "c1 \\xc2\\x9b31m"},
      {"bad \xff\xc3 end", "bad \\xff\\xc3 end"},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped_for_log(c.line), c.logged) << c.line;

  ServerOptions o = test::test_options();
  StandInServer server(o);
  std::mutex mu;
  std::vector<std::string> lines;
  server.state().log = [&](const std::string& line) {
    std::lock_guard lk(mu);
    lines.push_back(line);
  };
  ASSERT_TRUE(server.start());
  httplib::Client c("127.0.0.1", server.port());
  auto r = c.Get("/x%0aPOST%20/v1/admin/users%20-%3E%20200%20%7B%7D");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard lk(mu);
    return !lines.empty();
  }));
  server.stop();
  std::lock_guard lk(mu);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find('\n'), std::string::npos);
  EXPECT_EQ(lines[0], "GET /x\\x0aPOST /v1/admin/users -> 200 {} -> 404");
}

}  // namespace
}  // namespace vm::server
