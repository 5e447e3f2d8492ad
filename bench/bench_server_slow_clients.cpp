// How long a signed-in GET /v1/me takes while 200 connections each send "GET /v1/me
// HTTP/1.1" and then one byte every 4 s, opening a new connection whenever the stand-in closes
// one; and while 200 send a whole sign-in head and then its body at that pace; beside the
// same request with no slow connection about. Goal: every request answered within 2 s.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "ratio.h"
#include "server.h"
#include "stand_in_options.h"

namespace {

using Clock = std::chrono::steady_clock;
using vm::server::Json;
using vm::server::StandInServer;

constexpr double kGoalMs = 2000;

struct Running {
  std::unique_ptr<StandInServer> server;
  std::string token;
};

// One stand-in for the whole run, never destroyed (its threads serve on).
Running& stand_in() {
  static Running* r = [] {
    auto* r = new Running();
    auto o = vm::bench::stand_in_options();
    r->server = std::make_unique<StandInServer>(o);
    if (!r->server->start()) std::abort();
    httplib::Client http("127.0.0.1", r->server->port());
    auto login = http.Post("/v1/auth/login", Json{{"email", o.client_email}, {"password", o.client_password}}.dump(),
                           "application/json");
    if (!login || login->status != 200) std::abort();
    r->token = Json::parse(login->body)["token"].get<std::string>();
    return r;
  }();
  return *r;
}

// What a slow connection sends before its bytes start to trickle.
constexpr const char* kSlowHead = "GET /v1/me HTTP/1.1";
constexpr const char* kSlowBody =
    "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
    "Content-Length: 100000\r\n\r\n{\"email\":\"";

int open_slow(int port, const std::string& start) {
  const int fd = vm::testing::connect_loopback(port);
  if (fd < 0) return -1;
  (void)!::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
  return fd;
}

// The slow connections, kept up by one thread until destroyed.
class SlowConnections {
 public:
  SlowConnections(int port, int count, std::string start)
      : port_(port), start_(std::move(start)), fds_(static_cast<size_t>(count), -1) {
    for (int& fd : fds_) fd = open_slow(port_, start_);
    thread_ = std::thread([this] { run(); });
  }
  ~SlowConnections() {
    done_ = true;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  int reopened() const { return reopened_; }

 private:
  void run() {
    auto next_byte = Clock::now() + std::chrono::seconds(4);
    while (!done_) {
      std::vector<pollfd> p;
      for (int fd : fds_) p.push_back(pollfd{fd, POLLIN, 0});
      ::poll(p.data(), p.size(), 50);
      for (size_t i = 0; i < fds_.size(); ++i) {
        char buf[4096];
        if (fds_[i] >= 0 && !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (fds_[i] >= 0 && ::recv(fds_[i], buf, sizeof buf, MSG_DONTWAIT) > 0) continue;
        if (fds_[i] >= 0) ::close(fds_[i]);
        fds_[i] = open_slow(port_, start_);
        ++reopened_;
      }
      if (Clock::now() >= next_byte) {
        for (int fd : fds_)
          if (fd >= 0) (void)!::send(fd, "x", 1, MSG_NOSIGNAL);
        next_byte += std::chrono::seconds(4);
      }
    }
  }

  const int port_;
  const std::string start_;
  std::vector<int> fds_;
  std::atomic<bool> done_{false};
  std::atomic<int> reopened_{0};
  std::thread thread_;
};

// Asks GET /v1/me twenty times, a quarter of a second apart, each on a connection of its own,
// with `slow` slow connections about, each sending `start` first; the median wall time, and
// the longest.
void ask(benchmark::State& state, int slow, const char* start = kSlowHead) {
  Running& r = stand_in();
  std::unique_ptr<SlowConnections> others;
  if (slow > 0) {
    others = std::make_unique<SlowConnections>(r.server->port(), slow, start);
    std::this_thread::sleep_for(std::chrono::seconds(6));  // past the first round of closes
  }
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      httplib::Client http("127.0.0.1", r.server->port());
      http.set_read_timeout(120, 0);
      const auto start = Clock::now();
      auto res = http.Get("/v1/me", httplib::Headers{{"Authorization", "Bearer " + r.token}});
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!res || res->status != 200) {
        state.SkipWithError("the request failed");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_us"] = ms[ms.size() / 2] * 1000;
  state.counters["longest_ms"] = ms.back();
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
