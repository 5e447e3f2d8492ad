// The window's resident memory through six Re-run QA presses that the server answers with a
// 10 MiB job id, beside six answered with a job id of the usual length (jobs that end with a
// report). Memory is sampled every millisecond on a thread of its own while the presses run;
// the figure is the largest sample. The stand-in runs in this process, so its share (the
// replies it builds) is counted too: the window alone holds less. The goal: under 400 MiB.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/hooks.h"
#include "app/pump.h"
#include "app_cloud/app_cloud.h"
#include "app_cloud/sign_in.h"
#include "headless_window.h"
#include "platform/memory.h"
#include "ratio.h"
#include "stand_in_options.h"
#include "server.h"

namespace {

using namespace vm;

constexpr double kGoalMiB = 400;
constexpr double kMiB = 1024.0 * 1024.0;

// The largest resident size seen from start to stop.
class MemorySampler {
 public:
  MemorySampler() : thread_([this] {
    while (!stop_.load()) {
      const uint64_t now = resident_memory().value_or(ResidentMemory{}).now;
      uint64_t seen = peak_.load();
      while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }) {}
  ~MemorySampler() { stop(); }
  uint64_t stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return std::max(peak_.load(), resident_memory().value_or(ResidentMemory{}).now);
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> peak_{0};
  std::thread thread_;
};

// The window signed in as the client of a stand-in on loopback, on the QA Checks tab with one
// stored report to run again.
struct Window : bench::AppWindow {
  Window()
      : AppWindow([] {
          reset_app_hooks();
          install_app_cloud();
        }) {
    server::ServerOptions o = vm::bench::stand_in_options();
    o.test_faults = true;
    server = std::make_unique<server::StandInServer>(o);
    if (!server->start()) std::abort();
    {
      std::lock_guard lk(server->state().mu);
      server->state().qa_running_polls = 0;  // a job ends at its first poll
    }
    app->config.auth_token.clear();
    app->config.api_url = server->base_url();
    app->config.load_thumbnails = false;
    app->qa_job_timing.sleep = [](auto) {};  // no pause between polls
    app->sign_in_email = o.client_email;
    app->sign_in_password = o.client_password;
    start_sign_in(*app, *window->gui);
    if (!pump_until([&] { return !app->sign_in_busy && app->account.has_value(); })) std::abort();
    QaReport r;
    r.video_id = "abcdefghijk";
    r.title = "Checked before";
    r.query = "lofi beats";
    r.rank = 4;
    app->config.qa_reports = {r};
    app->active_tab = MainTab::QaChecks;
    warm(5);
  }

  bool pump_until(const std::function<bool()>& done) {
    for (int i = 0; i < 600'000; ++i) {
      frame();
      commit_app_config_save(*app);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  // Six presses of Re-run QA, each waited for to its end.
  bool six_presses() {
    for (int i = 0; i < 6; ++i) {
      const QaReport& r = app->config.qa_reports.back();  // the one stored before
      app_hooks().start_qa_check(*app, *window->gui,
                                 QaCheckStart{r.video_id, uint64_t(r.rank), r.title, r.query, SortOrder::Relevance,
                                              UploadFilter::AnyTime, std::nullopt, QaSource::Youtube});
      if (!pump_until([&] { return app->qa_in_flight.empty(); })) return false;
    }
    flush_config_saves();
    return true;
  }

  std::unique_ptr<server::StandInServer> server;
};

double long_ids_mib = -1, usual_ids_mib = -1;

void run_presses(benchmark::State& state, bool long_ids, double& mib) {
  for (auto _ : state) {
    state.PauseTiming();
    Window w;
    if (long_ids) {
      server::Fault f;
      f.path = "/v1/qa";
      f.status = 200;
      f.body = nlohmann::json{{"job_id", std::string(10u << 20, 'j')}}.dump();
      f.times = 6;
      w.server->push_fault(std::move(f));
    }
    state.ResumeTiming();
    MemorySampler sampler;
    const bool done = w.six_presses();
    const uint64_t peak = sampler.stop();
    if (!done) {
      state.SkipWithError("a press did not end");
      break;
    }
    mib = double(peak) / kMiB;
    state.counters["resident_MiB"] = mib;
    state.counters["pending_jobs"] = double(w.app->config.pending_qa_jobs.size());
    state.PauseTiming();
    w.server->stop();
    state.ResumeTiming();
  }
}

// The peer, run first: the presses answered with the stand-in's own job ids.
void BM_SixRerunsWithUsualJobIds(benchmark::State& state) { run_presses(state, false, usual_ids_mib); }
BENCHMARK(BM_SixRerunsWithUsualJobIds)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SixRerunsWithTenMiBJobIds(benchmark::State& state) { run_presses(state, true, long_ids_mib); }
BENCHMARK(BM_SixRerunsWithTenMiBJobIds)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return bench::run_with_ratios(argc, argv, [](const bench::RatioReporter&) {
    if (long_ids_mib < 0 || usual_ids_mib <= 0) return;
    std::printf(
        "resident through six Re-run QA presses, 10 MiB job ids: %.1f MiB (goal < %.0f MiB, %s); usual job ids: "
        "%.1f MiB; ratio %.3f\n",
        long_ids_mib, kGoalMiB, long_ids_mib < kGoalMiB ? "met" : "NOT met", usual_ids_mib,
        long_ids_mib / usual_ids_mib);
  });
}
