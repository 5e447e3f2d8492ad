// One whole frame (header, footer, the History tab) with the history at its bound of 150
// entries. Peer in the same run: the same frame with an empty history, which is the
// shell's own cost.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/app.h"
#include "headless_window.h"
#include "ratio.h"

namespace {

using namespace vm;

std::vector<HistoryEntry> history_150() {
  std::vector<HistoryEntry> out;
  for (int i = 0; i < 150; ++i) {
    HistoryEntry h;
    h.timestamp = fmt::format("2025-03-14 10:{:02}:53", i % 60);
    h.query = fmt::format("lofi hip hop radio beats to study and relax to, part {}", i);
    h.target_input = i % 5 == 0 ? "" : "https://www.youtube.com/watch?v=jfKfPfyJRdk";
    h.found = i % 3 != 0 && !h.target_input.empty();
    if (h.found) {
      h.rank = uint64_t(i % 20 + 1);
      h.matched_title = "lofi hip hop radio \xF0\x9F\x93\x9A beats to relax/study to";
      h.matched_video_id = "jfKfPfyJRdk";
      h.match_reason = "Exact Video ID";
    }
    h.total_results = 20;
    h.proxy_country = i % 2 ? "UnitedStates (US)" : "Direct (Local IP)";
    h.request_mode = i % 4 ? RequestMode::Request : RequestMode::Browser;
    h.elapsed_ms = 1400 + uint64_t(i);
    out.push_back(std::move(h));
  }
  return out;
}

// The History tab with the first `entries` of the 150.
struct Window : bench::AppWindow {
  explicit Window(size_t entries) {
    app->config.history = history_150();
    app->config.history.resize(entries);
    app->active_tab = MainTab::History;
    warm(5);  // fonts baked, cards measured
  }
};

void BM_HistoryTabFrame150(benchmark::State& state) {
  Window w(150);
  for (auto _ : state) w.frame();
}
BENCHMARK(BM_HistoryTabFrame150)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_HistoryTabFrameEmpty(benchmark::State& state) {
  Window w(0);
  for (auto _ : state) w.frame();
}
BENCHMARK(BM_HistoryTabFrameEmpty)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& r) {
    r.print("History tab frame, 150 entries", "BM_HistoryTabFrame150", 0.5, "empty history",
            "BM_HistoryTabFrameEmpty");
  });
}
