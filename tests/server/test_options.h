#pragma once
// What every stand-in test starts from: a quiet server on a free loopback port with the
// admin and the client account, each with a fresh random password.
#include <random>
#include <string>

#include "server.h"

namespace vm::server::test {

inline std::string random_secret() {
  std::random_device rd;
  std::string s = "pw-";
  for (int i = 0; i < 20; ++i) s += "0123456789abcdef"[rd() % 16];
  return s;
}

// The passwords are in the options (admin_password, client_password) for the test to sign in with.
inline ServerOptions test_options() {
  ServerOptions o;
  o.port = 0;
  o.admin_email = "admin@example.test";
  o.admin_password = random_secret();
  o.client_email = "client@example.test";
  o.client_password = random_secret();
  o.quiet = true;
  return o;
}

}  // namespace vm::server::test
