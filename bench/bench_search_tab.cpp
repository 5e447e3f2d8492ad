// One frame of the Search tab with 220 results and a long title as the target: the
// target search is worked out once per change and the list draws only the cards in view.
// Beside it, what matching that title against the results costs each time it is done.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "app/app.h"
#include "app/gui_context.h"
#include "app/results.h"
#include "app/shell.h"
#include "headless_window.h"
#include "youtube/target.h"

namespace {

using namespace vm;

constexpr const char* kLongTitle =
    "Lofi hip hop radio \xF0\x9F\x93\x9A beats to relax and study to, with rain sounds and a cosy fireplace for a long "
    "night of deep focus work (three hour mix, no ads)";

std::vector<VideoResult> results_220() {
  std::vector<VideoResult> out;
  for (int i = 1; i <= 220; ++i) {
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
  out[150].title = std::string(kLongTitle) + " (reupload)";
  return out;
}

struct Window {
  Window() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    ::setenv("APPDATA", dir.c_str(), 1);
    window = std::make_unique<bench::HeadlessWindow>();
    app = create_app(*window->gui);
    app->config.auth_token = "bench-token";
    app->config.api_url = "http://127.0.0.1:9";
    app->config.title_match_mode = TitleMatchMode::SmartFuzzy;
    app->config.target_input_mode = TargetInputMode::Auto;
    app->results = results_220();
    app->last_query = "lofi hip hop radio";
    app->target_input = kLongTitle;
    app->active_tab = MainTab::Search;
  }
  ~Window() {
    app.reset();
    window.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void frame() { window->frame(*app); }

  std::filesystem::path dir;
  std::unique_ptr<bench::HeadlessWindow> window;
  std::unique_ptr<App> app;
};

// A whole frame (header, footer, the Search tab with banner, header row and cards in view).
void BM_SearchTabFrame(benchmark::State& state) {
  Window w;
  for (int i = 0; i < 5; ++i) w.frame();  // fonts baked, cards measured
  if (!refresh_results_view(*w.app).search || !refresh_results_view(*w.app).search->best)
    state.SkipWithError("the target was not found");
  for (auto _ : state) w.frame();
}
BENCHMARK(BM_SearchTabFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same frame with the list scrolled to the middle.
void BM_SearchTabFrameScrolled(benchmark::State& state) {
  Window w;
  for (int i = 0; i < 5; ++i) w.frame();
  w.app->jump_to_video = w.app->results[110].video_id;
  for (int i = 0; i < 5; ++i) w.frame();
  for (auto _ : state) w.frame();
}
BENCHMARK(BM_SearchTabFrameScrolled)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// What one target search over the 220 results costs: paid once per change, not per frame.
void BM_TargetSearchOnce(benchmark::State& state) {
  const auto results = results_220();
  const Target t = parse_target(kLongTitle, TargetInputMode::Auto);
  for (auto _ : state) benchmark::DoNotOptimize(find_target(results, t, TitleMatchMode::SmartFuzzy, 0.6f));
}
BENCHMARK(BM_TargetSearchOnce)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
