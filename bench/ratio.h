#pragma once
// A console reporter that also keeps each benchmark's time (the median when it repeats),
// so a benchmark program can print its figures beside a peer measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

namespace vm::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      if (!median && !single) continue;
      const double unit = benchmark::GetTimeUnitMultiplier(r.time_unit);
      seconds_[r.run_name.function_name] = {r.GetAdjustedRealTime() / unit, r.GetAdjustedCPUTime() / unit};
    }
  }

  // The benchmark's wall and CPU time per iteration in milliseconds, or negative values
  // when it did not run (filtered out, skipped).
  std::pair<double, double> ms(const std::string& name) const {
    auto it = seconds_.find(name);
    if (it == seconds_.end()) return {-1.0, -1.0};
    return {it->second.first * 1e3, it->second.second * 1e3};
  }

  // "what: 0.123 ms (CPU 0.100 ms; goal <= 0.5 ms, met); peer: 0.456 ms (CPU ...); ratio 0.27"
  // The goal is checked on the wall time; the ratio is of the wall times.
  void print(const char* what, const std::string& name, double goal_ms, const char* peer_what,
             const std::string& peer) const {
    const auto [a, a_cpu] = ms(name);
    const auto [b, b_cpu] = ms(peer);
    if (a < 0 || b < 0) return;
    std::printf("%s: %.4f ms (CPU %.4f ms; goal <= %.1f ms, %s); %s: %.4f ms (CPU %.4f ms); ratio %.3f\n", what,
                a, a_cpu, goal_ms, a <= goal_ms ? "met" : "NOT met", peer_what, b, b_cpu, a / b);
  }

 private:
  std::map<std::string, std::pair<double, double>> seconds_;  // wall, CPU seconds
};

}  // namespace vm::bench
