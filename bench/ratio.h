#pragma once
// A console reporter that also keeps each benchmark's time (the median when it repeats),
// so a benchmark program can print its figures beside a peer measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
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
      double wall = r.GetAdjustedRealTime() / unit;
      // A benchmark that times its iterations one by one reports their median instead.
      if (auto c = r.counters.find("median_us"); c != r.counters.end()) wall = c->second.value / 1e6;
      std::string name = r.run_name.function_name;
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;  // "BM_X/220" for ->Arg(220)
      seconds_[name] = {wall, r.GetAdjustedCPUTime() / unit};
      for (const auto& [key, c] : r.counters) counters_[name][key] = c.value;
    }
  }

  // A counter the benchmark set (its median when it repeats), or a negative value.
  double counter(const std::string& name, const std::string& key) const {
    auto it = counters_.find(name);
    if (it == counters_.end()) return -1.0;
    auto c = it->second.find(key);
    return c == it->second.end() ? -1.0 : c->second;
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
    if (a < 0) return;
    char goal[96];
    std::snprintf(goal, sizeof goal, "; goal <= %g ms, %s", goal_ms, a <= goal_ms ? "met" : "NOT met");
    print_line(what, a, a_cpu, goal, peer_what, peer);
  }

  // The same line for a figure that has no goal of its own, only its peer.
  void print(const char* what, const std::string& name, const char* peer_what, const std::string& peer) const {
    const auto [a, a_cpu] = ms(name);
    if (a < 0) return;
    print_line(what, a, a_cpu, "", peer_what, peer);
  }

  // The same line for a figure whose goal is its ratio to the peer: "...; ratio 1.25 (goal <= 1.3, met)".
  void print_ratio_goal(const char* what, const std::string& name, const char* peer_what, const std::string& peer,
                        double goal) const {
    const auto [a, a_cpu] = ms(name);
    if (a < 0) return;
    print_line(what, a, a_cpu, "", peer_what, peer, goal);
  }

 private:
  void print_line(const char* what, double a, double a_cpu, const char* goal, const char* peer_what,
                  const std::string& peer, double ratio_goal = -1) const {
    const auto [b, b_cpu] = ms(peer);
    if (b <= 0) return;
    const double ratio = a / b;
    std::printf("%s: %.4f ms (CPU %.4f ms%s); %s: %.4f ms (CPU %.4f ms); ratio %.3f", what, a, a_cpu, goal, peer_what,
                b, b_cpu, ratio);
    if (ratio_goal > 0) std::printf(" (goal <= %.2f, %s)", ratio_goal, ratio <= ratio_goal ? "met" : "NOT met");
    std::printf("\n");
  }

  std::map<std::string, std::pair<double, double>> seconds_;  // wall, CPU seconds
  std::map<std::string, std::map<std::string, double>> counters_;
};

// A figure in MiB beside its peer's, with a goal it must stay under:
// "what: peak 12.3 MiB (goal < 400 MiB, met); peer: peak 4.5 MiB; ratio 2.733", where `figure`
// ("peak") says what both numbers are. Nothing when the peer has no figure.
inline void print_mib(const char* what, const char* figure, double mib, double goal_mib, const char* peer_what,
                      double peer_mib) {
  if (peer_mib <= 0) return;
  std::printf("%s: %s %.1f MiB (goal < %.0f MiB, %s); %s: %s %.1f MiB; ratio %.3f\n", what, figure, mib, goal_mib,
              mib < goal_mib ? "met" : "NOT met", peer_what, figure, peer_mib, mib / peer_mib);
}

// The whole main of a benchmark program: runs the benchmarks the command line selects with
// a RatioReporter, then `ratios` prints the lines that set each figure beside its peer.
inline int run_with_ratios(int argc, char** argv, const std::function<void(const RatioReporter&)>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  ratios(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace vm::bench
