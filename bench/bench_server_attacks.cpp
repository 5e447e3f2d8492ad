// What a client that never signs in can make the stand-in hold, with the stand-in as its own
// process, started afresh for each attack, so that its memory and its open files are its
// own. Beside each attack on its connections, a signed-in GET /v1/me on a connection of its
// own, twenty times, beside the same twenty asked of the same server just before the attack
// (goal: each answered 200 within 2 s; within 1 s beside idle connections):
//   - 2,100 connections each holding 32,767 bytes of a head it never ends, then 140 whose
//     tiny bodies come a byte a second;
//   - 260 connections each holding 600 KiB of a body of 1 MiB;
//   - 1,200 and 3,000 idle connections, to a server started with a soft limit of 1,024 open
//     files (its hard limit higher).
// And where the server's resident memory stands 2 s after an attack's connections are
// closed, without any later request, beside where it stood before (goal: within 64 MiB), with
// the most it held meanwhile and where it stands once its own time limits have passed: after
// each attack above but the idle connections; after 4,000 POSTs with a path of 8 KB, without
// signing in; after 8,000 unfinished heads.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "held_connections.h"
#include "http_server.h"
#include "me_requests.h"
#include "platform/server_socket.h"
#include "ratio.h"
#include "stand_in_process.h"

namespace {

using namespace std::chrono_literals;
using vm::bench::HeldConnections;
using vm::bench::MeTimes;
using vm::bench::StandInProcess;

constexpr double kGrowthGoalMiB = 64;

// What a user asks beside an attack: twenty times, a tenth of a second apart.
MeTimes ask_me(const StandInProcess& s) { return vm::bench::time_me(s.port(), s.token(), 20, 100ms); }

void count_me(benchmark::State& state, const MeTimes& alone, const MeTimes& beside) {
  state.counters["alone_median_ms"] = alone.median_ms();
  state.counters["alone_longest_ms"] = alone.longest_ms();
  state.counters["median_ms"] = beside.median_ms();
  state.counters["longest_ms"] = beside.longest_ms();
  state.counters["failed"] = alone.failed + beside.failed;
}

// Where the server's memory stands 2 s after the attack's connections closed (past the
// moment it hands freed memory back once idle, and the second it drains a refused request),
// then past every time limit it has for a connection (10 s), with no request meanwhile.
void count_memory(benchmark::State& state, double before, const StandInProcess& s) {
  const auto closed = std::chrono::steady_clock::now();
  state.counters["before_MiB"] = before;
  std::this_thread::sleep_until(closed + 2s);
  state.counters["after_MiB"] = s.resident_mib();
  std::this_thread::sleep_until(closed + 11s);
  state.counters["later_MiB"] = s.resident_mib();
  state.counters["peak_MiB"] = s.peak_mib();
}

// The start of a head, request line included, that a client never ends: `bytes` long.
std::string unfinished_head(size_t bytes) {
  std::string head = "GET /v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
  head.resize(bytes, 'a');
  return head;
}

std::string body_head(size_t length) {
  return "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

// An attack of held connections against a fresh server, the user's requests beside it, and
// with `memory`, the server's memory before and after.
void attack(benchmark::State& state, const std::vector<std::pair<int, HeldConnections::Kind>>& waves, bool memory,
            rlim_t soft_file_limit = 0) {
  for (auto _ : state) {
    StandInProcess s(soft_file_limit);
    const MeTimes alone = ask_me(s);
    const double before = s.settled_mib();
    MeTimes beside;
    {
      std::vector<std::unique_ptr<HeldConnections>> held;
      for (const auto& [count, kind] : waves) held.push_back(std::make_unique<HeldConnections>(s.port(), count, kind));
      beside = ask_me(s);
      int open = 0, closed = 0;
      for (const auto& h : held) {
        open += h->open();
        closed += h->closed_by_server();
      }
      state.counters["attack_open"] = open;
      state.counters["attack_closed"] = closed;
    }  // every connection of the attack closed
    count_me(state, alone, beside);
    if (memory) count_memory(state, before, s);
  }
}

void BM_HeadsThenSlowBodies(benchmark::State& state) {
  attack(state, {{2100, {unfinished_head(32767)}}, {140, {body_head(64) + "{", 1000ms}}}, true);
}
void BM_BodiesOf600KiB(benchmark::State& state) {
  attack(state, {{260, {body_head(vm::server::kMaxRequestBody) + std::string(600 << 10, 'a')}}}, true);
}
void BM_IdleAtSoftLimit1024(benchmark::State& state) {
  attack(state, {{static_cast<int>(state.range(0)), {""}}}, false, 1024);
}
BENCHMARK(BM_HeadsThenSlowBodies)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BodiesOf600KiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleAtSoftLimit1024)->Arg(1200)->Arg(3000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// 4,000 POSTs with the longest path the server takes, on no route, without signing in: from
// as many clients at once as the server has workers.
void BM_LongPathPosts(benchmark::State& state) {
  for (auto _ : state) {
    StandInProcess s;
    const double before = s.settled_mib();
    const std::string path = "/v1/" + std::string(vm::server::HttpServer::kMaxTargetBytes - 4, 'a');
    std::atomic<int> left{4000}, refused{0}, failed{0};
    std::vector<std::thread> clients;
    for (size_t t = 0; t < vm::server::HttpServer::kMaxThreads; ++t)
      clients.emplace_back([&] {
        httplib::Client http("127.0.0.1", s.port());
        http.set_read_timeout(120, 0);
        while (left.fetch_sub(1) > 0) {
          auto r = http.Post(path, "{}", "application/json");
          if (!r) ++failed;
          else if (r->status == 404) ++refused;
        }
      });
    for (auto& c : clients) c.join();
    state.counters["answered_404"] = refused.load();
    state.counters["failed"] = failed.load();
    count_memory(state, before, s);
  }
}
BENCHMARK(BM_LongPathPosts)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// 8,000 connections in turn, each holding 32,767 bytes of a head it never ends, then all
// closed; no request after them.
void BM_UnfinishedHeadsClosed(benchmark::State& state) {
  for (auto _ : state) {
    StandInProcess s;
    const double before = s.settled_mib();
    {
      HeldConnections heads(s.port(), 8000, {unfinished_head(32767)});
      state.counters["attack_open"] = heads.open();
    }
    count_memory(state, before, s);
  }
}
BENCHMARK(BM_UnfinishedHeadsClosed)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// "GET /v1/me beside X: median 1.2 ms, longest 3.4 ms, 0 failed (goal: each 200 within
// 2000 ms, met); alone: median 1.0 ms, longest 1.5 ms; ratio 1.20 (of the medians)"
void print_me(const vm::bench::RatioReporter& r, const std::string& name, const char* what, double goal_ms) {
  const double median = r.counter(name, "median_ms");
  if (median < 0) return;
  const double longest = r.counter(name, "longest_ms"), failed = r.counter(name, "failed");
  const double alone = r.counter(name, "alone_median_ms");
  std::printf("GET /v1/me beside %s: median %.1f ms, longest %.1f ms, %.0f failed (goal: each answered 200 within "
              "%g ms, %s); alone: median %.1f ms, longest %.1f ms; ratio %.2f (medians); attack's connections at "
              "the last ask: %.0f open, %.0f closed by the server\n",
              what, median, longest, failed, goal_ms, longest <= goal_ms && failed == 0 ? "met" : "NOT met", alone,
              r.counter(name, "alone_longest_ms"), median / alone, r.counter(name, "attack_open"),
              r.counter(name, "attack_closed"));
}

// "resident memory of the server 2 s after X: 40.1 MiB (at most 90.2 meanwhile; 38.2 past its
// time limits); before: 38.0 MiB; grown 2.1 MiB (goal <= 64 MiB, met); ratio 1.06"
void print_memory(const vm::bench::RatioReporter& r, const std::string& name, const char* what) {
  const double before = r.counter(name, "before_MiB"), after = r.counter(name, "after_MiB");
  if (before <= 0) return;
  const double grown = after - before;
  std::printf("resident memory of the server 2 s after %s: %.1f MiB (at most %.1f meanwhile; %.1f past its time "
              "limits); before: %.1f MiB; grown %.1f MiB (goal <= %g MiB, %s); ratio %.2f\n",
              what, after, r.counter(name, "peak_MiB"), r.counter(name, "later_MiB"), before, grown, kGrowthGoalMiB,
              grown <= kGrowthGoalMiB ? "met" : "NOT met", after / before);
}

}  // namespace

int main(int argc, char** argv) {
  // Thousands of connections at once: as many files as this process may open.
  vm::raise_open_file_limit();
  const int rc = vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& r) {
    const char* heads = "2,100 unfinished heads of 32,767 bytes and 140 slow tiny bodies";
    const char* bodies = "260 bodies holding 600 KiB of 1 MiB";
    print_me(r, "BM_HeadsThenSlowBodies", heads, 2000);
    print_me(r, "BM_BodiesOf600KiB", bodies, 2000);
    print_me(r, "BM_IdleAtSoftLimit1024/1200", "1,200 idle connections, soft file limit 1,024 at start", 1000);
    print_me(r, "BM_IdleAtSoftLimit1024/3000", "3,000 idle connections, soft file limit 1,024 at start", 1000);
    print_memory(r, "BM_HeadsThenSlowBodies", heads);
    print_memory(r, "BM_BodiesOf600KiB", bodies);
    print_memory(r, "BM_LongPathPosts", "4,000 POSTs with a path of 8 KB, signed out");
    print_memory(r, "BM_UnfinishedHeadsClosed", "8,000 unfinished heads of 32,767 bytes, all closed, no request since");
  });
  std::fflush(stdout);
  std::_Exit(rc);
}
