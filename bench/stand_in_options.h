#pragma once
// The stand-in every benchmark that talks to the server starts: quiet, on a free port, with
// the benchmarks' own accounts.
#include "server.h"

namespace vm::bench {

inline server::ServerOptions stand_in_options() {
  server::ServerOptions o;
  o.port = 0;
  o.quiet = true;
  o.admin_email = "admin@example.test";
  o.admin_password = "bench-admin-password";
  o.client_email = "client@example.test";
  o.client_password = "bench-client-password";
  return o;
}

}  // namespace vm::bench
