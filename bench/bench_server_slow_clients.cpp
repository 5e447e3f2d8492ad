// How long a signed-in GET /v1/me takes while 200 connections each send "GET /v1/me
// HTTP/1.1" and then one byte every 4 s, opening a new connection whenever the stand-in closes
// one; and while 200 send a whole sign-in head and then its body at that pace; beside the
// same request with no slow connection about. Goal: every request answered within 2 s.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "held_connections.h"
#include "me_requests.h"
#include "ratio.h"
#include "server.h"
#include "stand_in_options.h"

namespace {

using namespace std::chrono_literals;
using vm::server::Json;
using vm::server::StandInServer;

constexpr double kGoalMs = 2000;

struct Running {
  StandInServer* server;
  std::string token;
};

// One stand-in for the whole run, never destroyed (its threads serve on).
Running& stand_in() {
  static Running* r = [] {
    auto* r = new Running();
    auto o = vm::bench::stand_in_options();
    r->server = vm::bench::start_stand_in(o);
    r->token = vm::bench::sign_in_token(r->server->port(), o.client_email, o.client_password);
    return r;
  }();
  return *r;
}

// What a slow connection sends before its bytes start to trickle.
constexpr const char* kSlowHead = "GET /v1/me HTTP/1.1";
constexpr const char* kSlowBody =
    "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
    "Content-Length: 100000\r\n\r\n{\"email\":\"";

// Asks GET /v1/me twenty times, a quarter of a second apart, each on a connection of its own,
// with `slow` slow connections about, each sending `start` first; the median wall time, and
// the longest.
void ask(benchmark::State& state, int slow, const char* start = kSlowHead) {
  Running& r = stand_in();
  std::unique_ptr<vm::bench::HeldConnections> others;
  if (slow > 0) {
    others = std::make_unique<vm::bench::HeldConnections>(r.server->port(), slow,
                                                          vm::bench::HeldConnections::Kind{start, 4000ms, true});
    std::this_thread::sleep_for(std::chrono::seconds(6));  // past the first round of closes
  }
  vm::bench::MeTimes times;
  for (auto _ : state) times = vm::bench::time_me(r.server->port(), r.token, 20, 250ms);
  if (times.failed > 0) {
    state.SkipWithError("the request failed");
    return;
  }
  state.counters["median_us"] = times.median_ms() * 1000;
  state.counters["longest_ms"] = times.longest_ms();
  if (others) state.counters["reopened"] = others->reopened();
}

void BM_MeAlone(benchmark::State& s) { ask(s, 0); }
void BM_MeBeside200Slow(benchmark::State& s) { ask(s, 200); }
void BM_MeBeside200SlowBodies(benchmark::State& s) { ask(s, 200, kSlowBody); }
BENCHMARK(BM_MeAlone)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeBeside200Slow)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeBeside200SlowBodies)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rc = vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& r) {
    for (const auto& [name, what] : {std::pair{"BM_MeBeside200Slow", "slow connections"},
                                      std::pair{"BM_MeBeside200SlowBodies", "slow bodies"}}) {
      r.print((std::string("GET /v1/me beside 200 ") + what + ", median").c_str(), name, "alone", "BM_MeAlone");
      const double longest = r.counter(name, "longest_ms");
      if (longest >= 0)
        std::printf("GET /v1/me beside 200 %s, longest: %.1f ms (goal <= %g ms, %s); alone: %.1f ms\n", what, longest,
                    kGoalMs, longest <= kGoalMs ? "met" : "NOT met", r.counter("BM_MeAlone", "longest_ms"));
    }
  });
  std::fflush(stdout);
  std::_Exit(rc);
}
