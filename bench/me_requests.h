#pragma once
// A signed-in GET /v1/me asked again and again, each on a connection of its own, as a user
// beside an attack asks it: how long each took to be answered.
#include <httplib.h>

#include <algorithm>
#include <chrono>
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

// Asks `count` times, `gap` apart.
inline MeTimes time_me(int port, const std::string& token, int count, std::chrono::milliseconds gap) {
  using Clock = std::chrono::steady_clock;
  MeTimes t;
  for (int i = 0; i < count; ++i) {
    httplib::Client http("127.0.0.1", port);
    http.set_read_timeout(120, 0);
    const auto start = Clock::now();
    auto res = http.Get("/v1/me", httplib::Headers{{"Authorization", "Bearer " + token}});
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (res && res->status == 200) t.ms.push_back(ms);
    else ++t.failed;
    std::this_thread::sleep_for(gap);
  }
  std::sort(t.ms.begin(), t.ms.end());
  return t;
}

}  // namespace vm::bench
