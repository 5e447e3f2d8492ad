#pragma once
// The stand-in every benchmark that talks to the server starts: quiet, on a free port, with
// the benchmarks' own accounts.
#include <httplib.h>

#include <cstdlib>
#include <mutex>
#include <string>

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

// A started stand-in for the whole run, never destroyed (its threads serve on). An uncapped
// client has no daily or monthly limits, so no run of a benchmark is refused.
inline server::StandInServer* start_stand_in(const server::ServerOptions& o, bool uncapped = false) {
  auto* s = new server::StandInServer(o);
  if (!s->start()) std::abort();
  if (uncapped) {
    auto& st = s->state();
    std::lock_guard lk(st.mu);
    auto* a = st.find_by_email(o.client_email);
    a->daily_search_cap = a->daily_research_cap = a->monthly_search_cap = a->monthly_research_cap = -1;
  }
  return s;
}

// A sign-in's token; a refusal ends the run, as nothing after it would measure anything.
inline std::string sign_in_token(int port, const std::string& email, const std::string& password) {
  httplib::Client http("127.0.0.1", port);
  auto r = http.Post("/v1/auth/login", server::Json{{"email", email}, {"password", password}}.dump(),
                     "application/json");
  if (!r || r->status != 200) std::abort();
  return server::Json::parse(r->body)["token"].get<std::string>();
}

}  // namespace vm::bench
