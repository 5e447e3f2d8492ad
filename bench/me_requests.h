#pragma once
// A signed-in GET /v1/me asked again and again, each on a connection of its own, as a user
// beside an attack asks it: how long each took to be answered, a given number of times or
// until stopped.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vm::bench {

struct MeTimes {
  std::vector<double> ms;  // each answered 200, in order of length
  int failed = 0;          // not answered, or not with 200
  double median_ms() const { return ms.empty() ? -1 : ms[ms.size() / 2]; }
  double longest_ms() const { return ms.empty() ? -1 : ms.back(); }
};

// One request; how long it took to be answered 200, or nothing.
inline std::optional<double> time_one_me(int port, const std::string& token) {
  using Clock = std::chrono::steady_clock;
  httplib::Client http("127.0.0.1", port);
  http.set_read_timeout(120, 0);
  const auto start = Clock::now();
  auto res = http.Get("/v1/me", httplib::Headers{{"Authorization", "Bearer " + token}});
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!res || res->status != 200) return std::nullopt;
  return ms;
}

inline void note_me(MeTimes& t, std::optional<double> ms) {
  if (ms) t.ms.push_back(*ms);
  else ++t.failed;
}

// Asks `count` times, `gap` apart.
inline MeTimes time_me(int port, const std::string& token, int count, std::chrono::milliseconds gap) {
  MeTimes t;
  for (int i = 0; i < count; ++i) {
    note_me(t, time_one_me(port, token));
    std::this_thread::sleep_for(gap);
  }
  std::sort(t.ms.begin(), t.ms.end());
  return t;
}

// Asks on a thread of its own, `gap` apart, from its making until stopped: beside work that
// the caller does meanwhile.
class MeAsker {
 public:
  MeAsker(int port, std::string token, std::chrono::milliseconds gap)
      : thread_([this, port, token = std::move(token), gap] {
          while (!done_) {
            note_me(times_, time_one_me(port, token));
            std::this_thread::sleep_for(gap);
          }
        }) {}
  MeAsker(const MeAsker&) = delete;
  MeAsker& operator=(const MeAsker&) = delete;
  ~MeAsker() { stop(); }

  // What it has asked; once stopped it asks no more.
  MeTimes stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    std::sort(times_.ms.begin(), times_.ms.end());
    return times_;
  }

 private:
  std::atomic<bool> done_{false};
  MeTimes times_;  // the thread's own until it is joined
  std::thread thread_;
};

}  // namespace vm::bench
