// The schedule tick with 50 enabled schedules none of which is due, beside the same tick
// over 50 paused ones (the walk alone); and one whole frame of the Schedules tab with 50
// schedules of 100 run logs each, beside the tab without schedules; and what the GUI thread
// spends applying a finished 100-keyword run (its log and a History entry per keyword) to a
// settings record of about 60 MB, saved as the program saves it, beside that whole frame.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/app.h"
#include "app/hooks.h"
#include "app/pump.h"
#include "headless_window.h"
#include "ratio.h"
#include "schedule/schedule.h"
#include "schedule/timing.h"

namespace {

using namespace vm;

ScheduleRunLog run_log(uint32_t n, int keywords = 5) {
  ScheduleRunLog log{n, "2025-03-01 09:00:00", "2025-03-01 09:00:40", n % 2 ? "Scheduled" : "Manual", {}};
  for (int k = 0; k < keywords; ++k) {
    ScheduleKeywordResult r;
    r.query = fmt::format("best usb microphone {}", k);
    r.target_input = "https://www.youtube.com/watch?v=jfKfPfyJRdk";
    r.found = k % 5 != 4;
    if (r.found) {
      r.rank = uint64_t(k + n % 7 + 1);
      r.prev_rank = uint64_t(k + 3);
      r.matched_title = "The best USB microphone for streaming and podcasts in 2025, tested";
      r.matched_url = "https://www.youtube.com/watch?v=jfKfPfyJRdk";
      r.match_reason = "Exact Video ID";
    }
    r.total_results = 20;
    r.elapsed_ms = 1400;
    log.results.push_back(std::move(r));
  }
  return log;
}

std::vector<ScheduleJob> jobs(size_t n, size_t logs, bool enabled, int keywords = 5) {
  std::vector<ScheduleJob> out;
  const SysTime later = std::chrono::system_clock::now() + std::chrono::hours(24);
  for (size_t i = 0; i < n; ++i) {
    ScheduleJob j = new_schedule_job();
    j.id = fmt::format("sched_{}", i);
    j.name = fmt::format("Launch video ranks {}", i);
    j.target_input = "https://www.youtube.com/watch?v=jfKfPfyJRdk";
    j.keywords_text = "best usb microphone 0\nbest usb microphone 1\n# a note\nbest usb microphone 2\n"
                      "best usb microphone 3 | another video title\nbest usb microphone 4";
    j.enabled = enabled;
    j.next_run_rfc3339 = format_rfc3339_local(later);
    j.runs_completed = uint32_t(logs);
    for (size_t k = logs; k >= 1; --k) j.run_logs.push_back(run_log(uint32_t(k), keywords));
    out.push_back(std::move(j));
  }
  return out;
}

// The Schedules tab with the schedule tick registered.
struct Window : bench::AppWindow {
  explicit Window(std::vector<ScheduleJob> schedules) : AppWindow(install_schedules) {
    app->config.schedules = std::move(schedules);
    app->active_tab = MainTab::Schedules;
    warm(5);  // fonts baked, cards measured
  }
};

void BM_TickFiftyEnabledNoneDue(benchmark::State& state) {
  Window w(jobs(50, 0, true));
  for (auto _ : state) run_schedule_tick(*w.app, *w.window->gui);
  if (w.app->running_schedule_id) state.SkipWithError("a schedule started");
}
BENCHMARK(BM_TickFiftyEnabledNoneDue)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TickFiftyPaused(benchmark::State& state) {
  Window w(jobs(50, 0, false));
  for (auto _ : state) run_schedule_tick(*w.app, *w.window->gui);
}
BENCHMARK(BM_TickFiftyPaused)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SchedulesTabFrame50x100(benchmark::State& state) {
  Window w(jobs(50, 100, true));  // none due: no run starts while it is measured
  for (auto _ : state) w.frame();
}
BENCHMARK(BM_SchedulesTabFrame50x100)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SchedulesTabFrameEmpty(benchmark::State& state) {
  Window w({});
  for (auto _ : state) w.frame();
}
BENCHMARK(BM_SchedulesTabFrameEmpty)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// 50 schedules of 100 keywords with 20 runs each: a settings file of about 60 MB.
void BM_ApplyHundredKeywordRun60MB(benchmark::State& state) {
  Window w(jobs(50, 20, false, 100));
  for (int i = 0; i < 150; ++i) w.app->config.history.push_back(HistoryEntry{});
  state.counters["file_bytes"] = double(config_text(w.app->config).size());
  w.app->running_schedule_id = "sched_0";
  for (auto _ : state) {
    state.PauseTiming();
    ScheduleRunFinished run{"sched_0", run_log(21, 100), {}};
    for (const ScheduleKeywordResult& r : run.log.results) {
      HistoryEntry h;
      h.query = r.query;
      h.target_input = r.target_input;
      h.found = r.found;
      h.rank = r.rank;
      run.history.push_back(std::move(h));
    }
    AppMessage m = std::move(run);
    state.ResumeTiming();
    // As within a frame: the messages applied, then the one save at its end.
    w.app->in_frame = true;
    apply_message(*w.app, *w.window->gui, m);
    w.app->in_frame = false;
    commit_app_config_save(*w.app);
    state.PauseTiming();
    flush_config_saves();  // the write itself is the writer thread's
    auto& logs = w.app->config.schedules[0].run_logs;
    logs.erase(logs.begin());  // the record keeps its size
    w.app->running_schedule_id = "sched_0";
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ApplyHundredKeywordRun60MB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& r) {
    r.print("Schedule tick, 50 enabled, none due", "BM_TickFiftyEnabledNoneDue", 0.02, "50 paused",
            "BM_TickFiftyPaused");
    r.print("Schedules tab frame, 50 schedules x 100 runs", "BM_SchedulesTabFrame50x100", 1.0, "no schedules",
            "BM_SchedulesTabFrameEmpty");
    // A frame at 60 Hz lasts 16.7 ms: the GUI thread's share of applying the run must fit in one.
    r.print("Applying a 100-keyword run, 60 MB settings (GUI thread)", "BM_ApplyHundredKeywordRun60MB", 16.0,
            "Schedules tab frame, 50 schedules x 100 runs", "BM_SchedulesTabFrame50x100");
  });
}
