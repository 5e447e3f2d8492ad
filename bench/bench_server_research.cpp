// A signed-in client's research history by the hundred: 480 deep runs of 100 results, then
// their history asked with limit=500, sixteen at once, three rounds. Where resident memory
// stands after it beside where it stood before the first run (goal: within 64 MiB), and a
// signed-in GET /v1/me meanwhile (goal: every one answered within 2 s) beside the same request
// with nothing about. And one history asked with limit=500 beside the same asked as the
// program asks it, limit=100: the same reply.
//
// The stand-in runs in this process, as the tests run it; the client's side of each request
// is freed before the figure is read.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "me_requests.h"
#include "ratio.h"
#include "server.h"
#include "settled_memory.h"
#include "stand_in_options.h"

namespace {

using vm::server::Json;
using vm::server::StandInServer;

constexpr double kGrowthGoalMiB = 64;
constexpr double kGoalMs = 2000;

struct Running {
  StandInServer* server;
  std::string token;
  double before_mib = -1;  // before the first run
};

// One stand-in for the whole run, never destroyed (its threads serve on). The client has no
// daily or monthly limits, so no run is refused.
Running& stand_in() {
  static Running* r = [] {
    auto* r = new Running();
    auto o = vm::bench::stand_in_options();
    r->server = vm::bench::start_stand_in(o, true);
    r->token = vm::bench::sign_in_token(r->server->port(), o.client_email, o.client_password);
    return r;
  }();
  return *r;
}

httplib::Headers auth() { return {{"Authorization", "Bearer " + stand_in().token}}; }

// GET /v1/me every tenth of a second on a connection of its own, from now until stopped.
vm::bench::MeAsker ask_me() {
  Running& r = stand_in();
  return vm::bench::MeAsker(r.server->port(), r.token, std::chrono::milliseconds(100));
}

// The waits of what `me` asked: the median, the longest.
void count_me(benchmark::State& state, vm::bench::MeAsker& me) {
  const vm::bench::MeTimes t = me.stop();
  if (t.failed > 0) state.SkipWithError("GET /v1/me failed");
  if (t.ms.empty()) return;
  state.counters["median_us"] = t.median_ms() * 1000;
  state.counters["longest_ms"] = t.longest_ms();
}

void BM_MeAlone(benchmark::State& state) {
  stand_in();
  for (auto _ : state) {
    vm::bench::MeAsker me = ask_me();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    count_me(state, me);
  }
}
BENCHMARK(BM_MeAlone)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// 480 deep runs of 100 results from 8 threads, then three rounds of sixteen histories asked
// with limit=500 at once.
void BM_ResearchByTheHundred(benchmark::State& state) {
  Running& r = stand_in();
  r.before_mib = vm::bench::settled_mib();
  double peak = 0;
  size_t reply_bytes = 0;
  for (auto _ : state) {
    vm::bench::MeAsker me = ask_me();
    std::atomic<int> left{480};
    std::atomic<bool> ok{true};
    std::vector<std::thread> runners;
    for (int t = 0; t < 8; ++t)
      runners.emplace_back([&] {
        httplib::Client http("127.0.0.1", r.server->port());
        http.set_read_timeout(600, 0);
        const std::string body =
            Json{{"country", "US"}, {"deep", true}, {"depth", 100}, {"query", "latte art"}, {"target", ""}}.dump();
        while (left.fetch_sub(1) > 0) {
          auto res = http.Post("/v1/research", auth(), body, "application/json");
          if (!res || res->status != 200) ok = false;
        }
      });
    for (auto& t : runners) t.join();
    for (int round = 0; round < 3; ++round) {
      std::vector<std::thread> lists;
      std::atomic<size_t> bytes{0};
      for (int i = 0; i < 16; ++i)
        lists.emplace_back([&] {
          httplib::Client http("127.0.0.1", r.server->port());
          http.set_read_timeout(600, 0);
          auto res = http.Get("/v1/research?limit=500", auth());
          if (!res || res->status != 200) ok = false;
          else bytes = res->body.size();
        });
      for (auto& t : lists) t.join();
      reply_bytes = bytes;
      peak = std::max(peak, vm::bench::resident_mib_now());
    }
    count_me(state, me);
    if (!ok) state.SkipWithError("a run or a list failed");
  }
  state.counters["reply_bytes"] = static_cast<double>(reply_bytes);
  state.counters["before_MiB"] = r.before_mib;
  state.counters["after_lists_MiB"] = peak;
  state.counters["after_MiB"] = vm::bench::settled_mib();
}
BENCHMARK(BM_ResearchByTheHundred)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// One history on a kept connection, asked past its count and as the program asks.
void history(benchmark::State& state, const char* path) {
  Running& r = stand_in();
  httplib::Client http("127.0.0.1", r.server->port());
  http.set_read_timeout(600, 0);
  for (auto _ : state) {
    auto res = http.Get(path, auth());
    if (!res || res->status != 200) {
      state.SkipWithError("the list failed");
      break;
    }
    state.counters["reply_bytes"] = static_cast<double>(res->body.size());
  }
}
void BM_HistoryLimit500(benchmark::State& s) { history(s, "/v1/research?limit=500"); }
void BM_HistoryLimit100(benchmark::State& s) { history(s, "/v1/research?limit=100"); }
BENCHMARK(BM_HistoryLimit500)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryLimit100)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rc = vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& r) {
    const char* attack = "BM_ResearchByTheHundred";
    const double before = r.counter(attack, "before_MiB"), after = r.counter(attack, "after_MiB");
    if (before > 0) {
      const double grown = after - before;
      std::printf("after 480 deep runs and 48 histories asked with limit=500: %.1f MiB resident (%.1f after the "
                  "lists); before the first run: %.1f MiB; grown %.1f MiB (goal <= %g MiB, %s); ratio %.2f\n",
                  after, r.counter(attack, "after_lists_MiB"), before, grown, kGrowthGoalMiB,
                  grown <= kGrowthGoalMiB ? "met" : "NOT met", after / before);
    }
    r.print("GET /v1/me meanwhile, median", attack, "alone", "BM_MeAlone");
    const double longest = r.counter(attack, "longest_ms"), alone = r.counter("BM_MeAlone", "longest_ms");
    if (longest >= 0 && alone > 0)
      std::printf("GET /v1/me meanwhile, longest: %.1f ms (goal <= %g ms, %s); alone: %.1f ms; ratio %.3f\n", longest,
                  kGoalMs, longest <= kGoalMs ? "met" : "NOT met", alone, longest / alone);
    r.print("history asked with limit=500", "BM_HistoryLimit500", "with limit=100, as the program asks",
            "BM_HistoryLimit100");
  });
  std::fflush(stdout);
  std::_Exit(rc);
}
