// The Batch tab: one frame with 200 batch QA rows and 200 rank rows, beside a frame of the
// same window with the tab empty; and reading 200 pasted links, beside only splitting the
// same text into trimmed lines.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/app.h"
#include "app/hooks.h"
#include "app_cloud/app_cloud.h"
#include "app_cloud/video_lines.h"
#include "headless_window.h"
#include "platform/utf8.h"

namespace {

using namespace vm;

struct Home {
  Home() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    ::setenv("APPDATA", dir.c_str(), 1);
  }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
};

QaReport report(int i) {
  QaReport r;
  r.id = i + 1;
  r.video_id = fmt::format("vid{:08d}", i);
  r.title = fmt::format("Lofi hip hop radio beats {} to relax and study to, with rain sounds and a fireplace", i);
  r.channel = "Lofi Girl";
  r.likes = "12,345";
  r.passed = i % 4 != 0;
  if (!r.passed) r.checks = {{"like", "Like button", "fail", ""}};
  return r;
}

BatchRow rank_row(int i) {
  BatchRow row{fmt::format("lofi hip hop radio {}", i), "https://youtu.be/dQw4w9WgXcQ", BatchPending{}};
  if (i % 5 == 4) {
    row.state = BatchError{"The Velmora server took too long to respond. Try again."};
    return row;
  }
  BatchDone d;
  d.total_results = 20;
  d.elapsed_ms = 1200 + i;
  if (i % 3) {
    d.found = true;
    d.rank = i % 20 + 1;
    d.matched_title = report(i).title;
    d.matched_url = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
    d.matched_video_id = "dQw4w9WgXcQ";
    d.match_reason = "Exact Video ID";
  }
  row.state = d;
  return row;
}

struct Window {
  explicit Window(bool with_rows) {
    reset_app_hooks();
    install_app_cloud();
    window = std::make_unique<bench::HeadlessWindow>();
    app = create_app(*window->gui);
    app->config.auth_token = "bench-token";
    app->config.api_url = "http://127.0.0.1:9";
    app->active_tab = MainTab::Batch;
    if (!with_rows) return;
    for (int i = 0; i < 200; ++i) {
      const int kind = i % 4;
      BatchQaRow row{fmt::format("vid{:08d}", i), i % 2 ? "lofi hip hop" : "", BatchQaQueued{}};
      if (kind == 0) row.state = BatchQaDone{report(i)};
      if (kind == 1) row.state = BatchQaFailed{"Today's QA limit (20) is used up."};
      if (kind == 2) row.state = BatchQaRunning{};
      app->batch_qa_rows.push_back(std::move(row));
      app->batch_rows.push_back(rank_row(i));
    }
  }
  void frame() { window->frame(*app); }

  Home home;
  std::unique_ptr<bench::HeadlessWindow> window;
  std::unique_ptr<App> app;
};

double g_empty_frame_us = 0, g_full_frame_us = 0, g_parse_us = 0, g_split_us = 0;

double per_iteration_us(const benchmark::State& state, std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count() / double(state.iterations());
}

void BM_BatchTabFrame(benchmark::State& state) {
  Window w(true);
  for (int i = 0; i < 10; ++i) w.frame();  // fonts baked, rows measured
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) w.frame();
  g_full_frame_us = per_iteration_us(state, std::chrono::steady_clock::now() - t0);
}
BENCHMARK(BM_BatchTabFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Its peer: the same window and tab with no rows.
void BM_EmptyBatchTabFrame(benchmark::State& state) {
  Window w(false);
  for (int i = 0; i < 10; ++i) w.frame();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) w.frame();
  g_empty_frame_us = per_iteration_us(state, std::chrono::steady_clock::now() - t0);
}
BENCHMARK(BM_EmptyBatchTabFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

const std::string& pasted() {
  static const std::string* text = [] {
    auto* t = new std::string;
    for (int i = 0; i < 200; ++i) {
      if (i % 2) *t += fmt::format("lawn care hayward {} | ", i % 17);
      *t += i % 3 ? fmt::format("https://www.youtube.com/watch?v=vid{:08d}&t=12s\r\n", i)
                  : fmt::format("  https://youtu.be/vid{:08d}\n", i);
    }
    return t;
  }();
  return *text;
}

void BM_ParseVideoLines(benchmark::State& state) {
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto lines = parse_video_lines(pasted());
    benchmark::DoNotOptimize(lines);
    if (lines.size() != 200) state.SkipWithError("not 200 lines");
  }
  g_parse_us = per_iteration_us(state, std::chrono::steady_clock::now() - t0);
}
BENCHMARK(BM_ParseVideoLines)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Its peer: the same text cut into trimmed lines and kept as strings, nothing more.
void BM_SplitLines(benchmark::State& state) {
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::vector<std::string> lines;
    const std::string_view text = pasted();
    size_t start = 0;
    while (start <= text.size()) {
      const size_t end = std::min(text.find('\n', start), text.size());
      const std::string_view line = trim_white_space(text.substr(start, end - start));
      if (!line.empty()) lines.emplace_back(line);
      start = end + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  g_split_us = per_iteration_us(state, std::chrono::steady_clock::now() - t0);
}
BENCHMARK(BM_SplitLines)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_empty_frame_us > 0 && g_full_frame_us > 0)
    std::printf("Batch tab frame: %.1f us with 200 + 200 rows, %.1f us empty: ratio %.2f\n", g_full_frame_us,
                g_empty_frame_us, g_full_frame_us / g_empty_frame_us);
  if (g_parse_us > 0 && g_split_us > 0)
    std::printf("200 pasted links: %.1f us read, %.1f us only split: ratio %.2f\n", g_parse_us, g_split_us,
                g_parse_us / g_split_us);
  return 0;
}
