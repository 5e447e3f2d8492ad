// The window's costs without a display: one frame of update with the signed-in shell, and
// the start (fonts, a full configuration file, the App) up to the end of the first frame.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <memory>

#include "app/app.h"
#include "headless_window.h"
#include "platform/clock.h"
#include "ratio.h"

namespace {

using namespace vm;

// History, QA reports and run logs at their bounds, a few schedules, signed in.
AppConfig full_config() {
  AppConfig c = app_config_default();
  c.auth_token = "bench-token";
  c.device_id = "vl-0123456789abcdef0123456789abcdef";
  c.api_url = "http://127.0.0.1:9";
  for (int i = 0; i < 150; ++i) {
    HistoryEntry h;
    h.timestamp = "2025-03-14 10:26:53";
    h.query = fmt::format("lofi hip hop radio beats to study {}", i);
    h.target_input = "https://www.youtube.com/watch?v=jfKfPfyJRdk";
    h.found = i % 3 != 0;
    if (h.found) {
      h.rank = uint64_t(i % 20 + 1);
      h.matched_title = "lofi hip hop radio \xF0\x9F\x93\x9A beats to relax/study to";
      h.matched_video_id = "jfKfPfyJRdk";
      h.match_reason = "Exact Video ID";
    }
    h.total_results = 20;
    h.proxy_country = "Direct (Local IP)";
    h.elapsed_ms = 1400;
    c.history.push_back(h);
  }
  for (int i = 0; i < 200; ++i) {
    QaReport r;
    r.id = i + 1;
    r.video_id = "jfKfPfyJRdk";
    r.query = "lofi";
    r.rank = 3;
    r.url = "https://www.youtube.com/watch?v=jfKfPfyJRdk";
    r.title = "lofi hip hop radio - beats to relax/study to";
    r.channel = "Lofi Girl";
    r.passed = true;
    for (const char* k : {"video", "play", "subscribe", "like"}) r.checks.push_back(QaCheck{k, k, "pass", "Visible"});
    r.created_at = "2025-03-14T10:26:53Z";
    r.screenshot_path = "/tmp/qa_screenshots/none.png";
    c.qa_reports.push_back(r);
  }
  for (int s = 0; s < 3; ++s) {
    ScheduleJob j = new_schedule_job();
    j.id = fmt::format("sched_{}", s);
    j.name = fmt::format("Monitor {}", s);
    j.keywords_text = "lofi\nstudy music\nchill beats\njazz\npiano";
    j.next_run_rfc3339 = format_rfc3339_local(std::chrono::system_clock::now() + std::chrono::hours(1));
    for (uint32_t n = 100; n > 0; --n) {
      ScheduleRunLog log;
      log.run_number = n;
      log.started_at = log.completed_at = "2025-03-14 10:26:53";
      log.trigger = "Scheduled";
      for (int k = 0; k < 5; ++k) {
        ScheduleKeywordResult kr;
        kr.query = "lofi";
        kr.target_input = "jfKfPfyJRdk";
        kr.found = true;
        kr.rank = 4;
        kr.prev_rank = 5;
        kr.total_results = 20;
        kr.matched_title = "lofi hip hop radio";
        kr.elapsed_ms = 1500;
        log.results.push_back(kr);
      }
      j.run_logs.push_back(log);
    }
    c.schedules.push_back(j);
  }
  return c;
}

// A private APPDATA holding the full configuration file.
struct ConfigHome : bench::TempHome {
  ConfigHome() {
    std::string text;
    write_config_pretty_json(full_config(), text);
    std::filesystem::create_directories(dir / "Velmora");
    std::ofstream(dir / "Velmora" / "config.json") << text;
    bytes = text.size();
  }
  size_t bytes = 0;
};

// One frame of the signed-in shell (header with tabs, schedule pill, footer with a status,
// the Search tab with an error banner), after the first frames have settled.
void BM_Frame(benchmark::State& state) {
  ConfigHome home;
  bench::HeadlessWindow window;
  auto app = create_app(*window.gui);
  app->error = "YouTube returned HTTP 429 Too Many Requests";
  window.warm(*app, 3);
  for (auto _ : state) {
    set_status(*app, "Fetched 20 YouTube results in 1.4s");
    window.frame(*app);
  }
  app.reset();
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// From nothing to the end of the first frame: the GUI context with the system's fonts
// found and baked, the configuration file read, the App built, one frame drawn.
void BM_StartToFirstFrame(benchmark::State& state) {
  ConfigHome home;
  state.counters["config_bytes"] = double(home.bytes);
  for (auto _ : state) {
    auto window = std::make_unique<bench::HeadlessWindow>();
    auto app = create_app(*window->gui);
    window->frame(*app);
    benchmark::DoNotOptimize(app->config.history.size());
    state.PauseTiming();
    app.reset();
    window.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& r) {
    r.print("start to the end of the first frame", "BM_StartToFirstFrame", "one later frame", "BM_Frame");
  });
}
