// One frame of the Search tab with 55, 220 and 880 results and a long title as the target:
// the target search is worked out once per change and only the cards in view cost anything,
// so the frame is as long with 880 results as with 55 (the printed ratio). Beside it, what
// matching that title against the results costs each time it is done.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <cstdio>

#include <filesystem>
#include <memory>

#include "app/app.h"
#include "app/gui_context.h"
#include "app/results.h"
#include "app/shell.h"
#include "headless_window.h"
#include "ratio.h"
#include "youtube/target.h"

namespace {

using namespace vm;

constexpr const char* kLongTitle =
    "Lofi hip hop radio \xF0\x9F\x93\x9A beats to relax and study to, with rain sounds and a cosy fireplace for a long "
    "night of deep focus work (three hour mix, no ads)";

std::vector<VideoResult> make_results(int count) {
  std::vector<VideoResult> out;
  for (int i = 1; i <= count; ++i) {
    VideoResult v;
    v.position = v.rank = uint64_t(i);
    v.video_id = fmt::format("v{:010d}", i);
    v.title = fmt::format("Lofi hip hop radio beats {} to relax and study to with rain sounds, part {} of the long "
                          "night focus series",
                          i, i * 7 % 31);
    v.channel = fmt::format("Channel number {}", i % 17);
    v.views_text = fmt::format("{},{:03} views", i * 13, i % 1000);
    v.published_text = fmt::format("{} days ago", i % 300 + 1);
    v.duration_text = fmt::format("{}:{:02}", i % 60 + 1, i % 60);
    v.description = fmt::format(
        "A long description of video {} that goes on about lofi beats, study sessions, rain and coffee so that it "
        "is cut at one hundred and fifty characters in the row, like YouTube's own snippets.",
        i);
    v.url = "https://www.youtube.com/watch?v=" + v.video_id;
    v.is_short = i % 11 == 0;
    v.is_verified = i % 3 == 0;
    out.push_back(std::move(v));
  }
  // The target: a fuzzy match far down the list.
  out[size_t(count) * 150 / 220].title = std::string(kLongTitle) + " (reupload)";
  return out;
}

// The App signed in on a private home (see AppWindow), showing `count` results and a long
// title as the target.
struct Window : bench::AppWindow {
  explicit Window(int count) {
    app->config.title_match_mode = TitleMatchMode::SmartFuzzy;
    app->config.target_input_mode = TargetInputMode::Auto;
    app->results = make_results(count);
    app->last_query = "lofi hip hop radio";
    app->target_input = kLongTitle;
    app->active_tab = MainTab::Search;
  }
};

// The benchmarks are named by their count ("BM_SearchTabFrame/880"): the ratio lines find
// them by name.
// A whole frame (header, footer, the Search tab with banner, header row and cards in view).
void BM_SearchTabFrame(benchmark::State& state, int count) {
  Window w(count);
  for (int i = 0; i < 5; ++i) w.frame();  // fonts baked, cards measured
  if (!refresh_results_view(*w.app).search || !refresh_results_view(*w.app).search->best)
    state.SkipWithError("the target was not found");
  for (auto _ : state) w.frame();
}
BENCHMARK_CAPTURE(BM_SearchTabFrame, 55, 55)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_SearchTabFrame, 220, 220)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_SearchTabFrame, 880, 880)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same frame with the list scrolled to the middle.
void BM_SearchTabFrameScrolled(benchmark::State& state, int count) {
  Window w(count);
  for (int i = 0; i < 5; ++i) w.frame();
  w.app->jump_to_video = w.app->results[size_t(count) / 2].video_id;
  for (int i = 0; i < 5; ++i) w.frame();
  for (auto _ : state) w.frame();
}
BENCHMARK_CAPTURE(BM_SearchTabFrameScrolled, 55, 55)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_SearchTabFrameScrolled, 220, 220)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_SearchTabFrameScrolled, 880, 880)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// What one target search over the results costs: paid once per change, not per frame.
void BM_TargetSearchOnce(benchmark::State& state) {
  const auto results = make_results(int(state.range(0)));
  const Target t = parse_target(kLongTitle, TargetInputMode::Auto);
  for (auto _ : state) benchmark::DoNotOptimize(find_target(results, t, TitleMatchMode::SmartFuzzy, 0.6f));
}
BENCHMARK(BM_TargetSearchOnce)->Arg(220)->Unit(benchmark::kMicrosecond);

}  // namespace

// Each frame's time against the same frame with 55 results: flat is 1.
int main(int argc, char** argv) {
  return vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& reporter) {
    for (const char* n : {"220", "880"}) {
      // Flat in the number of results: within a tenth of the frame with 55.
      reporter.print_ratio_goal((std::string("Search tab frame, ") + n + " results").c_str(),
                                std::string("BM_SearchTabFrame/") + n, "the same frame with 55 results",
                                "BM_SearchTabFrame/55", 1.1);
      reporter.print_ratio_goal((std::string("Search tab frame scrolled to the middle, ") + n + " results").c_str(),
                                std::string("BM_SearchTabFrameScrolled/") + n, "the same frame with 55 results",
                                "BM_SearchTabFrameScrolled/55", 1.1);
    }
  });
}
