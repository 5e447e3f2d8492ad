/*
 * Checks is_loopback_host against a table of hosts: this computer's names and addresses count as
 * loopback, while look-alikes such as mapped IPv6, the short form "127.1", longer names, empty
 * text or a trailing NUL and more bytes do not.
 */
#include "platform/net.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

TEST(LoopbackHost, OnlyThisComputersAddresses) {
  struct Case {
    std::string host;
    bool loopback;
  } cases[] = {
      {"localhost", true},   {"LocalHost", true},      {"127.0.0.1", true},   {"127.255.3.4", true},
      {"[::1]", true},       {"::1", true},            {"[0:0:0:0:0:0:0:1]", true},
      {"128.0.0.1", false},  {"10.0.0.1", false},      {"0.0.0.0", false},    {"[::2]", false},
      {"[::ffff:127.0.0.1]", false},  // a mapped address is not the IPv6 loopback
      {"localhost.example.test", false}, {"127.0.0.1.example.test", false}, {"127.1", false},
      {"", false},           {"[]", false},            {std::string("127.0.0.1\0x", 11), false},
  };
  // Each failure prints its host, so the failing row of the table can be told apart.
  for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

}  // namespace
}  // namespace vm
