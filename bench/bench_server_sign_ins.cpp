// A flood of failed sign-ins with fresh e-mails, as anyone can send without an account: each
// leaves two guards. 600 sign-ins from 32 threads after 16,000 fresh e-mails beside 600 with
// the table empty, as the first 600 find it (goal: within 1.5x), and the same with the table at
// its limit, where each new guard makes another give way (same goal). And a signed-in
// GET /v1/me beside 32 threads of such sign-ins (goal: every one answered within 2 s), beside
// the same request with none about.
//
// The stand-in runs in this process, as the tests run it.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "me_requests.h"
#include "ratio.h"
#include "server.h"
#include "stand_in_options.h"

namespace {

using Clock = std::chrono::steady_clock;
using vm::server::Json;
using vm::server::StandInServer;

constexpr int kThreads = 32;
constexpr double kRatioGoal = 1.5;
constexpr double kGoalMs = 2000;

struct Running {
  StandInServer* server;
  std::string token;
  std::atomic<int> next_email{0};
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

size_t guards() {
  auto& st = stand_in().server->state();
  std::lock_guard lk(st.mu);
  return st.sign_in_guards.size();
}

// Failed sign-ins, each with an e-mail never sent before, from `threads` threads until `count`
// are answered or `stop` is set; false when one was not answered 401.
bool flood(int count, int threads = kThreads, const std::atomic<bool>* stop = nullptr) {
  Running& r = stand_in();
  std::atomic<int> left{count};
  std::atomic<bool> ok{true};
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t)
    senders.emplace_back([&] {
      httplib::Client http("127.0.0.1", r.server->port());
      http.set_read_timeout(120, 0);
      while ((!stop || !*stop) && left.fetch_sub(1) > 0) {
        const std::string email = "fresh" + std::to_string(r.next_email++) + "@flood.test";
        auto res = http.Post("/v1/auth/login", Json{{"email", email}, {"password", "a guess"}}.dump(),
                             "application/json");
        if (!res || res->status != 401) ok = false;
      }
    });
  for (auto& s : senders) s.join();
  return ok;
}

double seconds_of(const std::function<bool()>& run, benchmark::State& state) {
  const auto start = Clock::now();
  if (!run()) state.SkipWithError("a sign-in was not refused as a wrong password");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Fills the table: 200 fresh sign-ins to warm up, then to 16,000 fresh e-mails.
void BM_FreshEmailsTo16000(benchmark::State& state) {
  for (auto _ : state) {
    seconds_of([] { return flood(200); }, state);
    seconds_of([] { return flood(16000 - 200); }, state);
  }
  state.counters["guards"] = static_cast<double>(guards());
}
BENCHMARK(BM_FreshEmailsTo16000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// 600 fresh sign-ins with the filled table, beside 600 with an empty one in its place, in turn
// five times so that what else the machine does falls on both alike; the medians. With
// `at_limit` the table is held at what it has, so every new guard makes room first.
void beside_the_first(benchmark::State& state, bool at_limit) {
  auto& st = stand_in().server->state();
  std::vector<double> first, filled;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      vm::server::SignInGuards kept;
      {
        std::lock_guard lk(st.mu);
        kept = std::move(st.sign_in_guards);
        st.sign_in_guards = vm::server::SignInGuards();
      }
      first.push_back(seconds_of([] { return flood(600); }, state));
      {
        std::lock_guard lk(st.mu);
        st.sign_in_guards = std::move(kept);
        if (at_limit) st.sign_in_guard_limit = st.sign_in_guards.size();
      }
      filled.push_back(seconds_of([] { return flood(600); }, state));
    }
  }
  std::sort(first.begin(), first.end());
  std::sort(filled.begin(), filled.end());
  state.counters["first_ms"] = first[first.size() / 2] * 1e3;
  state.counters["filled_ms"] = filled[filled.size() / 2] * 1e3;
  state.counters["guards"] = static_cast<double>(guards());
}
void BM_SignInsAfter16000(benchmark::State& s) { beside_the_first(s, false); }
void BM_SignInsAtTheLimit(benchmark::State& s) { beside_the_first(s, true); }
BENCHMARK(BM_SignInsAfter16000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignInsAtTheLimit)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Asks GET /v1/me forty times, a tenth of a second apart, each on a connection of its own,
// with `flooders` threads of fresh sign-ins about; the median and the longest.
void ask(benchmark::State& state, int flooders) {
  Running& r = stand_in();
  std::atomic<bool> stop{false};
  std::thread flooding;
  if (flooders > 0) {
    flooding = std::thread([&] { flood(1 << 30, flooders, &stop); });
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  vm::bench::MeTimes times;
  for (auto _ : state) times = vm::bench::time_me(r.server->port(), r.token, 40, std::chrono::milliseconds(100));
  stop = true;
  if (flooding.joinable()) flooding.join();
  if (times.failed > 0) state.SkipWithError("the request failed");
  if (times.ms.empty()) return;
  state.counters["median_us"] = times.median_ms() * 1000;
  state.counters["longest_ms"] = times.longest_ms();
  state.counters["guards"] = static_cast<double>(guards());
}
void BM_MeAlone(benchmark::State& s) { ask(s, 0); }
void BM_MeBesideSignInFlood(benchmark::State& s) { ask(s, kThreads); }
BENCHMARK(BM_MeAlone)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeBesideSignInFlood)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rc = vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& r) {
    for (const auto& [name, what] : {std::pair{"BM_SignInsAfter16000", "after 16,000 fresh e-mails"},
                                      std::pair{"BM_SignInsAtTheLimit", "with the table at its limit"}}) {
      const double filled = r.counter(name, "filled_ms"), first = r.counter(name, "first_ms");
      if (filled < 0 || first <= 0) continue;
      std::printf("600 fresh sign-ins %s (%.0f guards): %.1f ms; with an empty table: %.1f ms; ratio %.3f (goal <= "
                  "%.2f, %s)\n",
                  what, r.counter(name, "guards"), filled, first, filled / first, kRatioGoal,
                  filled / first <= kRatioGoal ? "met" : "NOT met");
    }
    r.print("GET /v1/me beside 32 threads of fresh sign-ins, median", "BM_MeBesideSignInFlood", "alone", "BM_MeAlone");
    const double longest = r.counter("BM_MeBesideSignInFlood", "longest_ms");
    if (longest >= 0)
      std::printf("GET /v1/me beside 32 threads of fresh sign-ins, longest: %.1f ms (goal <= %g ms, %s); alone: %.1f ms\n",
                  longest, kGoalMs, longest <= kGoalMs ? "met" : "NOT met", r.counter("BM_MeAlone", "longest_ms"));
  });
  std::fflush(stdout);
  std::_Exit(rc);
}
