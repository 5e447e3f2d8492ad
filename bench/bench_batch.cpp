// The Batch tab: one frame with 200 batch QA rows and 200 rank rows, beside a frame of the
// same window with the tab empty; and reading 200 pasted links, beside only splitting the
// same text into trimmed lines.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>

#include "app/app.h"
#include "app/hooks.h"
#include "app_cloud/app_cloud.h"
#include "app_cloud/video_lines.h"
#include "headless_window.h"
#include "platform/utf8.h"
#include "ratio.h"

namespace {

using namespace vm;

// Ids start at 1, and every fourth report (i = 0, 4, 8, …) fails with a single failing check, so
// report(4) fails and report(5) passes.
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

// Every fifth row (i % 5 == 4) ends in an error, so 40 of the 200 rows are errors; the rest are
// done with 20 results searched.
BatchRow rank_row(int i) {
  BatchRow row{fmt::format("lofi hip hop radio {}", i), "https://youtu.be/dQw4w9WgXcQ", BatchPending{}};
  if (i % 5 == 4) {
    row.state = BatchError{"The Velmora server took too long to respond. Try again."};
    return row;
  }
  BatchDone d;
  d.total_results = 20;
  d.elapsed_ms = 1200 + i;
  // A done row is found only when i is not a multiple of 3: for i = 7 the rank is 7 % 20 + 1 = 8,
  // while i = 6 is done but not found.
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

// The Batch tab, with 200 batch QA rows and 200 rank rows or with none.
struct Window : bench::AppWindow {
  // With rows, kind = i % 4 cycles done, failed, running and queued (kind 3 keeps BatchQaQueued),
  // so each of the four states gets 50 QA rows; even i leave the query empty.
  explicit Window(bool with_rows)
      : AppWindow([] {
          reset_app_hooks();
          install_app_cloud();
        }) {
    app->active_tab = MainTab::Batch;
    if (with_rows)
      for (int i = 0; i < 200; ++i) {
        const int kind = i % 4;
        BatchQaRow row{fmt::format("vid{:08d}", i), i % 2 ? "lofi hip hop" : "", BatchQaQueued{}};
        if (kind == 0) row.state = BatchQaDone{report(i)};
        if (kind == 1) row.state = BatchQaFailed{"Today's QA limit (20) is used up."};
        if (kind == 2) row.state = BatchQaRunning{};
        app->batch_qa_rows.push_back(std::move(row));
        app->batch_rows.push_back(rank_row(i));
      }
    // Warming here keeps font baking and first measurement out of every benchmark that builds the
    // window.
    warm(10);  // fonts baked, rows measured
  }
};

// Each iteration is one whole frame of the filled tab; main divides its time by the empty tab's.
void BM_BatchTabFrame(benchmark::State& state) {
  Window w(true);
  for (auto _ : state) w.frame();
}
BENCHMARK(BM_BatchTabFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Its peer: the same window and tab with no rows.
void BM_EmptyBatchTabFrame(benchmark::State& state) {
  Window w(false);
  for (auto _ : state) w.frame();
}
BENCHMARK(BM_EmptyBatchTabFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The text is built once on first call and never freed, so its construction stays outside the
// timed loops and both peers read the identical bytes.
const std::string& pasted() {
  static const std::string* text = [] {
    auto* t = new std::string;
    for (int i = 0; i < 200; ++i) {
      // Odd lines get a label and a pipe before the link; lines with i % 3 != 0 are full links
      // ending in CRLF, the others are indented short links ending in LF.
      if (i % 2) *t += fmt::format("lawn care hayward {} | ", i % 17);
      *t += i % 3 ? fmt::format("https://www.youtube.com/watch?v=vid{:08d}&t=12s\r\n", i)
                  : fmt::format("  https://youtu.be/vid{:08d}\n", i);
    }
    return t;
  }();
  return *text;
}

void BM_ParseVideoLines(benchmark::State& state) {
  for (auto _ : state) {
    auto lines = parse_video_lines(pasted());
    benchmark::DoNotOptimize(lines);
    // One read line per pasted link is expected, so any other count means lines were dropped or
    // merged.
    if (lines.size() != 200) state.SkipWithError("not 200 lines");
  }
}
BENCHMARK(BM_ParseVideoLines)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Its peer: the same text cut into trimmed lines and kept as strings, nothing more.
void BM_SplitLines(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::string> lines;
    const std::string_view text = pasted();
    size_t start = 0;
    // The loop runs while start <= size so the piece after the last newline is visited; find
    // returns npos there and min clamps end to the size.
    while (start <= text.size()) {
      const size_t end = std::min(text.find('\n', start), text.size());
      const std::string_view line = trim_white_space(text.substr(start, end - start));
      if (!line.empty()) lines.emplace_back(line);
      // When end equals the size, start becomes size + 1 and the loop ends; the text ends in a
      // newline, so that last piece is empty and skipped.
      start = end + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_SplitLines)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& r) {
    r.print("Batch tab frame, 200 QA + 200 rank rows", "BM_BatchTabFrame", "empty tab", "BM_EmptyBatchTabFrame");
    r.print("200 pasted links read", "BM_ParseVideoLines", "only split into lines", "BM_SplitLines");
  });
}
