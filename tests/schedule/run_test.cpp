// Schedule runs against the stand-in server: rank checks over two runs with their rank
// changes, the run log, the history, the next run and the CSV; QA-only runs and QA of
// found videos; cancel, pause, limits and the start's refusals; runs the program was killed
// during, told at the next start.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <date/date.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "../app_cloud/stand_in_app.h"
#include "app/session.h"
#include "app_cloud/app_cloud.h"
#include "app_cloud/sign_in.h"
#include "fake.h"
#include "fake_clock.h"
#include "config/csv.h"
#include "platform/files.h"
#include "schedule/export.h"
#include "schedule/run.h"
#include "schedule/schedule.h"
#include "schedule/tab.h"
#include "youtube/url.h"

namespace vm {
namespace {

using namespace std::chrono;
using test::has;

std::string watch(std::string_view query, int index) { return watch_address(server::fake_video_id(query, index)); }

class ScheduleRun : public test::StandInApp {
 protected:
  void SetUp() override {
    StandInApp::SetUp();
    install_app_cloud();
    install_schedules();
    sign_in(kClient, client_password);
    app->config.provider = Provider::Cloud;
    server->state().qa_running_polls = 1;
  }
  void TearDown() override {
    // A test that stopped early leaves no worker held or running.
    {
      std::lock_guard lk(server->state().mu);
      server->state().hold_qa_ms = 0;
    }
    server->state().release_holds();
    end_killed_run();
    if (app && app->running_schedule_id) {
      app->schedule_cancel->store(true);
      held->open();
      EXPECT_TRUE(pump_until([&] { return !app->running_schedule_id; }));
    }
    if (app) {
      EXPECT_TRUE(pump_until([&] { return app->qa_jobs_watched.empty(); }));
    }
    clock.on_sleep({});
    reset_app_hooks();
    StandInApp::TearDown();
  }

  ScheduleJob& add(std::string name, std::string lines, ScheduleKind kind = ScheduleKind::RankCheck) {
    ScheduleJob j = new_schedule_job();
    j.id = "sched_" + std::to_string(app->config.schedules.size() + 1);
    j.name = std::move(name);
    j.keywords_text = std::move(lines);
    j.kind = kind;
    schedule_set_next_run(j, clock.now());
    app->config.schedules.push_back(std::move(j));
    return app->config.schedules.back();
  }
  ScheduleJob& job(size_t i = 0) { return app->config.schedules.at(i); }
  // Applies messages until the run's last one has been applied.
  void finish_run() {
    ASSERT_TRUE(app->running_schedule_id);
    ASSERT_TRUE(pump_until([&] { return !app->running_schedule_id; }));
  }
  void run_now(const std::string& id) {
    start_schedule_run(*app, *h.gui, id, "Manual");
    ASSERT_EQ(app->running_schedule_id, id) << app->error.value_or("");
    finish_run();
  }
  void fault_next_search(std::string message) {
    server::Fault f;
    f.path = "/v1/search";
    f.status = 500;
    f.error = std::move(message);
    server->push_fault(f);
  }

  // Runs the job and does the step on the GUI side while its worker is held at the first
  // pause between keywords.
  void during_first_pause(const std::string& id, const std::function<void()>& step) {
    test::Gate gate;
    clock.on_sleep([&gate] { gate.arrive_and_wait(); });
    start_schedule_run(*app, *h.gui, id, "Manual");
    ASSERT_EQ(app->running_schedule_id, id);
    ASSERT_TRUE(gate.wait_arrived());
    step();
    gate.open();
    finish_run();
    clock.on_sleep({});
  }

  // The program killed while its run's worker is held at `held`: a fresh App from the file
  // as the run left it, without the exit path's save. The old App is kept in `killed`.
  void kill_and_restart() {
    flush_config_saves();
    killed = std::move(app);
    app = create_app(*h.gui);
  }
  // Lets the killed program's worker go (cancelled) and waits for its run's last message,
  // which nobody applies.
  void end_killed_run() {
    if (!killed) return;
    killed->schedule_cancel->store(true);
    held->open();
    bool ended = false;
    const auto end = steady_clock::now() + seconds(240);
    while (!ended && steady_clock::now() < end) {
      while (auto m = killed->receiver.try_recv())
        ended = ended || std::holds_alternative<ScheduleRunEnded>(m->message) ||
                std::holds_alternative<ScheduleRunFinished>(m->message);
      if (!ended) std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_TRUE(ended);
    killed.reset();
  }
  // Requests received of that method whose path starts with the prefix.
  size_t requests(std::string_view method, std::string_view prefix) {
    size_t n = 0;
    for (const auto& r : server->recorded()) n += r.method == method && r.path.starts_with(prefix);
    return n;
  }
  // Waits until the run's mark holds this many results (and the save asked for is written).
  bool marked(size_t done) {
    return pump_until(
        [&] { return app->config.schedule_run && app->config.schedule_run->log.results.size() == done; });
  }

  test::FakeScheduleClock clock{date::sys_days(date::year(2025) / 3 / 1) + hours(9)};
  std::unique_ptr<App> killed;
  std::shared_ptr<test::Gate> held = std::make_shared<test::Gate>();
};

TEST_F(ScheduleRun, RankChecksOverTwoRunsRecordTheirChanges) {
  add("Launch", fmt::format("alpha | {}\nbeta | {}\ngamma | {}\ndelta | no video is called this at all",
                            watch("alpha", 6), watch("beta", 3), watch("gamma", 4)));
  run_now("sched_1");
  ASSERT_EQ(job().run_logs.size(), 1u);
  const ScheduleRunLog& first = job().run_logs[0];
  EXPECT_EQ(first.run_number, 1u);
  EXPECT_EQ(first.trigger, "Manual");
  ASSERT_EQ(first.results.size(), 4u);
  EXPECT_EQ(first.results[0].rank, 7u);
  EXPECT_EQ(first.results[1].rank, 4u);
  EXPECT_EQ(first.results[2].rank, 5u);
  EXPECT_FALSE(first.results[3].found);
  EXPECT_FALSE(first.results[3].rank);
  for (const auto& r : first.results) EXPECT_FALSE(r.prev_rank);
  EXPECT_EQ(first.results[0].match_reason, "Exact Video ID");
  EXPECT_EQ(first.results[0].matched_url, watch("alpha", 6));
  EXPECT_EQ(first.results[0].total_results, 20u);
  EXPECT_EQ(app->status->text, "Schedule \"Launch\" Run #1 complete: 3/4 keywords ranked");
  EXPECT_EQ(job().runs_completed, 1u);
  EXPECT_EQ(job().last_run_at, first.completed_at);
  EXPECT_EQ(schedule_next_run(job()), clock.now() + minutes(60));
  // Three pauses of 800 ms between four keywords.
  EXPECT_EQ(clock.pauses(), std::vector<milliseconds>(3, milliseconds(800)));
  // One history entry per successful search, the run's last keyword first.
  ASSERT_EQ(app->config.history.size(), 4u);
  EXPECT_EQ(app->config.history[0].query, "delta");
  EXPECT_EQ(app->config.history[3].query, "alpha");
  EXPECT_EQ(app->config.history[3].rank, 7u);
  EXPECT_EQ(app->config.history[3].matched_video_id, server::fake_video_id("alpha", 6));
  EXPECT_TRUE(has(app->config.history[3].proxy_country, "(US)"));

  // The page moved since (the first run is made to have seen alpha at #10 and beta at #1),
  // and the user adds a keyword; the second run comes from the timer.
  job().run_logs.mutate()[0].results.mutate()[0].rank = 10;
  job().run_logs.mutate()[0].results.mutate()[1].rank = 1;
  job().keywords_text += "\nepsilon | " + watch("epsilon", 0);
  clock.advance(minutes(59));
  h.frame(*app);
  EXPECT_FALSE(app->running_schedule_id);
  clock.advance(minutes(1));
  h.frame(*app);
  ASSERT_EQ(app->running_schedule_id, "sched_1");
  finish_run();
  ASSERT_EQ(job().run_logs.size(), 2u);
  const ScheduleRunLog& second = job().run_logs[0];
  EXPECT_EQ(second.run_number, 2u);
  EXPECT_EQ(second.trigger, "Scheduled");
  ASSERT_EQ(second.results.size(), 5u);
  const std::vector<std::string> changes{"+3", "-3", "=", "\u2014", "NEW"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(rank_change_text(second.results[i], 2), changes[i]) << i;
  EXPECT_EQ(second.results[0].prev_rank, 10u);
  EXPECT_FALSE(second.results[3].prev_rank);  // not found last time
  EXPECT_EQ(app->status->text, "Schedule \"Launch\" Run #2 complete: 4/5 keywords ranked");
  EXPECT_EQ(app->config.history.size(), 9u);
  EXPECT_EQ(load_config().schedules.at(0).run_logs.size(), 2u);  // saved

  // The card as the user sees it.
  app->active_tab = MainTab::Schedules;
  ImGui::GetIO().DisplaySize = ImVec2(1240, 2400);  // the whole card in view
  h.frame(*app);
  const std::string text = h.frame_text(*app);
  for (const char* part : {"Latest Results \u2014 Run #2 (Scheduled,", "#7 / 20", "+3", "-3", "NEW", "Previous Runs (2 total)",
                           "Runs: 2", "ACTIVE \u00b7 Next in 1h 00m", "5 keywords"})
    EXPECT_TRUE(has(text, part)) << part << "\n" << text;

  // The CSV holds both runs, newest first.
  const auto path = home.dir() / "runs.csv";
  test::FakeSaveDialog dialog(test::FakeSaveDialog::chosen(path));
  export_schedule_csv(*app, "sched_1");
  ASSERT_EQ(dialog.requests.size(), 1u);
  EXPECT_EQ(dialog.requests[0].default_name, "velmora_schedule_Launch.csv");
  auto written = read_file(path);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, schedule_csv(job()));
  EXPECT_TRUE(has(*written, fmt::format("Launch,2,Scheduled,{},{},alpha,{},true,7,10,+3,20,", second.started_at,
                                        second.completed_at, watch("alpha", 6))));
  EXPECT_EQ(app->status->text, "Exported schedule CSV to " + path.string());
}

TEST_F(ScheduleRun, OneQueryTrackedForTwoTargetsKeepsARankChangeForEach) {
  // "best mic" is tracked for two videos, ranked #2 and #7; "usb mic" moves to another video.
  add("Mics", fmt::format("best mic | {}\nbest mic | {}\nusb mic | {}", watch("best mic", 1), watch("best mic", 6),
                          watch("usb mic", 2)));
  run_now("sched_1");
  job().run_logs.mutate()[0].results.mutate()[0].rank = 5;  // the page had the first video at #5 last time
  job().keywords_text = fmt::format("best mic | {}\nbest mic | {}\nusb mic | {}\nbest mic | {}", watch("best mic", 1),
                                    watch("best mic", 6), watch("usb mic", 4), watch("best mic", 9));
  run_now("sched_1");
  const ScheduleRunLog& second = job().run_logs.at(0);
  ASSERT_EQ(second.results.size(), 4u);
  struct Row {
    uint64_t rank;
    std::optional<uint64_t> prev;
    const char* change;
    const char* csv;  // Found,Rank,PrevRank,RankDelta
  };
  const Row rows[] = {
      {2, 5, "+3", "true,2,5,+3"},
      {7, 7, "=", "true,7,7,+0"},
      {5, std::nullopt, "NEW", "true,5,,"},   // another target: a new row
      {10, std::nullopt, "NEW", "true,10,,"}, // a new target of a known query
  };
  const std::string csv = schedule_csv(job());
  for (size_t i = 0; i < 4; ++i) {
    const ScheduleKeywordResult& r = second.results[i];
    EXPECT_EQ(r.rank, rows[i].rank) << i;
    EXPECT_EQ(r.prev_rank, rows[i].prev) << i;
    EXPECT_EQ(rank_change_text(r, second.run_number), rows[i].change) << i;
    EXPECT_TRUE(has(csv, fmt::format("{},{},{},20,", csv_field(r.query), csv_field(r.target_input), rows[i].csv)))
        << i << "\n" << csv;
  }
}

TEST_F(ScheduleRun, AFailedSearchIsRecordedOnItsKeywordAndTheRunGoesOn) {
  add("Three", "one\ntwo\nthree").target_input = watch("one", 0);
  auto pauses = std::make_shared<std::atomic<int>>(0);
  clock.on_sleep([this, pauses] {
    if (pauses->fetch_add(1) == 0) fault_next_search("The search backend is down.");
  });
  run_now("sched_1");
  const auto& results = job().run_logs.at(0).results;
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[1].error, "The search backend is down.");
  EXPECT_EQ(results[1].total_results, 0u);
  EXPECT_EQ(results[1].elapsed_ms, 0u);
  EXPECT_FALSE(results[1].found);
  EXPECT_TRUE(results[0].found);
  EXPECT_EQ(results[2].total_results, 20u);
  ASSERT_EQ(app->config.history.size(), 2u);
  EXPECT_EQ(app->config.history[0].query, "three");
  EXPECT_FALSE(app->config.auth_token.empty());  // never a sign-out from a run
}

TEST_F(ScheduleRun, QaOnlyRunsCheckEveryListedVideo) {
  const std::string a = server::fake_video_id("x", 1), b = server::fake_video_id("x", 2);
  ScheduleJob& j = add("Video QA Check", fmt::format("https://youtu.be/{}\nusb mic | https://www.youtube.com/watch?v={}\n"
                                                     "not a link\nusb mic | https://youtu.be/{}",
                                                     a, b, b),
                       ScheduleKind::QaOnly);
  j.watch = true;
  j.watch_seconds = 2;  // held to 5 s
  server->push_qa_report_patch(server::QaReportPatch{{{"passed", false}}, 1});
  run_now("sched_1");
  const auto& results = job().run_logs.at(0).results;
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].query, "(opened directly)");
  EXPECT_EQ(results[0].target_input, watch_address(a));
  EXPECT_EQ(results[0].matched_url, watch_address(a));
  EXPECT_EQ(results[0].qa_passed, false);
  EXPECT_FALSE(results[0].found);
  EXPECT_EQ(results[1].query, "usb mic");
  EXPECT_EQ(results[1].qa_passed, true);
  EXPECT_TRUE(results[1].found);
  EXPECT_EQ(results[1].total_results, 0u);
  EXPECT_FALSE(results[1].rank);
  ASSERT_TRUE(results[1].qa_summary);
  EXPECT_EQ(app->status->text, "Schedule \"Video QA Check\" Run #1 complete: QA passed 1/2 videos");
  EXPECT_TRUE(app->config.history.empty());
  // Both reports were stored, with their screenshots on disk.
  ASSERT_EQ(app->config.qa_reports.size(), 2u);
  const QaReport& keyworded = app->config.qa_reports[0];
  EXPECT_EQ(keyworded.video_id, b);
  EXPECT_EQ(keyworded.rank, 40);
  EXPECT_EQ(keyworded.opened_from, "search");
  EXPECT_EQ(app->config.qa_reports[1].rank, 0);
  EXPECT_EQ(app->config.qa_reports[1].opened_from, "direct");
  EXPECT_TRUE(std::filesystem::exists(keyworded.screenshot_path));
  std::lock_guard lk(server->state().mu);
  size_t with_five = 0;
  for (const auto& r : server->state().recorded)
    if (r.path == "/v1/qa" && has(r.body, "\"watch_seconds\":5")) ++with_five;
  EXPECT_EQ(with_five, 2u);
}

TEST_F(ScheduleRun, FoundVideosAreQaCheckedOnTheChosenRuns) {
  for (auto [every, run, want] : {std::tuple{1u, 1u, true}, {1u, 2u, true}, {3u, 1u, true}, {3u, 2u, false},
                                  {3u, 3u, false}, {3u, 4u, true}, {3u, 7u, true}, {0u, 2u, true}}) {
    ScheduleJob j = new_schedule_job();
    j.run_qa = true;
    j.qa_every = every;
    EXPECT_EQ(schedule_qa_this_run(j, run), want) << every << " " << run;
    j.run_qa = false;
    EXPECT_FALSE(schedule_qa_this_run(j, run));
  }
  ScheduleJob& j = add("With QA", fmt::format("alpha | {}\nbeta | not here at all", watch("alpha", 2)));
  j.run_qa = true;
  j.qa_every = 2;
  run_now("sched_1");
  auto results = job().run_logs.at(0).results;
  EXPECT_EQ(results[0].qa_passed, true);
  EXPECT_FALSE(results[1].qa_passed);
  EXPECT_FALSE(results[1].qa_summary);
  EXPECT_EQ(app->status->text, "Schedule \"With QA\" Run #1 complete: 1/2 ranked \u00b7 QA passed 1/1");
  ASSERT_EQ(app->config.qa_reports.size(), 1u);
  EXPECT_EQ(app->config.qa_reports[0].rank, 3);
  EXPECT_EQ(app->config.qa_reports[0].query, "alpha");

  // Run 2 is not a QA run; run 3 is, and a QA check that fails to run is told on its keyword.
  run_now("sched_1");
  EXPECT_FALSE(job().run_logs[0].results[0].qa_passed);
  EXPECT_FALSE(job().run_logs[0].results[0].qa_summary);
  EXPECT_EQ(app->status->text, "Schedule \"With QA\" Run #2 complete: 1/2 keywords ranked");
  server::Fault f;
  f.path = "/v1/qa";
  f.status = 503;
  f.error = "The cloud browser is busy.";
  server->push_fault(f);
  run_now("sched_1");
  EXPECT_FALSE(job().run_logs[0].results[0].qa_passed);
  EXPECT_EQ(job().run_logs[0].results[0].qa_summary, "QA failed to run: The cloud browser is busy.");
  EXPECT_EQ(app->status->text, "Schedule \"With QA\" Run #3 complete: 1/2 keywords ranked");
}

TEST_F(ScheduleRun, CancelEndsTheRunAtTheNextKeywordAndKeepsTheJobAsItWas) {
  add("Three", "one\ntwo\nthree");
  job().next_run_rfc3339.reset();  // due now
  clock.on_sleep([this] { app->schedule_cancel->store(true); });  // pressed during the first keyword
  h.frame(*app);
  ASSERT_EQ(app->running_schedule_id, "sched_1");
  finish_run();
  EXPECT_EQ(app->status->text, "Schedule \"Three\" run canceled.");
  EXPECT_EQ(job().runs_completed, 0u);
  EXPECT_TRUE(job().run_logs.empty());
  EXPECT_FALSE(job().last_run_at);
  EXPECT_TRUE(app->config.history.empty());
  // It does not start again at once: the next run is one interval away.
  EXPECT_EQ(schedule_next_run(job()), clock.now() + minutes(60));
  clock.on_sleep({});
  h.frame(*app);
  EXPECT_FALSE(app->running_schedule_id);
}

// A run due now, the program killed after its first keyword: the next start records the
// run as cut short with what it had done, and does not search its keywords again.
TEST_F(ScheduleRun, ARunCutShortByTheProgramClosingIsToldAndNotRunAgain) {
  add("Three", fmt::format("one | {}\ntwo\nthree", watch("one", 2)));
  job().next_run_rfc3339.reset();  // due now
  clock.on_sleep([held = held] { held->arrive_and_wait(); });  // the pause after the first keyword
  h.frame(*app);
  ASSERT_EQ(app->running_schedule_id, "sched_1");
  flush_config_saves();
  const std::optional<ScheduleRunMark> at_start = load_config().schedule_run;  // in the file from the start
  ASSERT_TRUE(at_start);
  EXPECT_EQ(at_start->items, 3u);
  EXPECT_TRUE(at_start->log.results.empty());
  ASSERT_TRUE(held->wait_arrived());
  ASSERT_TRUE(marked(1));
  const size_t searches = requests("POST", "/v1/search");
  ASSERT_EQ(searches, 1u);

  kill_and_restart();
  h.frame(*app);
  EXPECT_FALSE(app->running_schedule_id);
  ASSERT_EQ(job().run_logs.size(), 1u);
  const ScheduleRunLog& log = job().run_logs[0];
  EXPECT_EQ(log.note, "Cut short: the program closed after 1 of 3 keywords");
  EXPECT_EQ(log.run_number, 1u);
  EXPECT_EQ(log.trigger, "Scheduled");
  ASSERT_EQ(log.results.size(), 1u);
  EXPECT_EQ(log.results[0].query, "one");
  EXPECT_EQ(log.results[0].rank, 3u);
  EXPECT_EQ(job().runs_completed, 1u);
  EXPECT_EQ(job().last_run_at, log.completed_at);
  ASSERT_EQ(app->config.history.size(), 1u);
  EXPECT_EQ(app->config.history[0].query, "one");
  EXPECT_EQ(app->status->text, "Schedule \"Three\" Run #1 was cut short: the program closed after 1 of 3 keywords.");
  // Due again one interval from now, as after a run that ended: nothing is searched again.
  EXPECT_EQ(schedule_next_run(job()), clock.now() + minutes(60));
  for (int i = 0; i < 3; ++i) h.frame(*app);
  EXPECT_FALSE(app->running_schedule_id);
  EXPECT_EQ(requests("POST", "/v1/search"), searches);
  flush_config_saves();
  const AppConfig saved = load_config();
  EXPECT_FALSE(saved.schedule_run);
  ASSERT_EQ(saved.schedules.at(0).run_logs.size(), 1u);
  EXPECT_EQ(saved.schedules[0].run_logs[0].note, log.note);

  // The card tells it.
  app->active_tab = MainTab::Schedules;
  ImGui::GetIO().DisplaySize = ImVec2(1240, 2400);
  h.frame(*app);
  const std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "Cut short: the program closed after 1 of 3 keywords")) << text;
}

// A run killed while the server runs a QA check (a QA-only run, and a rank check that
// QA-checks its found videos): the next start records the run as cut short with what it had
// done, its note and status line counting the rows its log shows, sends no check again, and
// polls the open job until its report arrives, without the QA Checks tab.
TEST_F(ScheduleRun, ARunCutShortDuringAQaCheckSendsNoCheckAgainAndItsOpenJobBringsItsReport) {
  const std::string a = server::fake_video_id("x", 1), b = server::fake_video_id("x", 2);
  struct Case {
    const char* what;
    ScheduleKind kind;
    std::string lines;
    int gate_at;  // the worker's wait it is killed at (a check ends at its second poll)
    size_t checks;  // the checks sent by then
    std::string open_video;
    const char* reason;
    std::function<void(const SharedVector<ScheduleKeywordResult>&)> results;
  };
  const Case cases[] = {
      {"QA only", ScheduleKind::QaOnly, fmt::format("https://youtu.be/{}\nhttps://youtu.be/{}", a, b), 3, 2, b,
       "the program closed after 1 of 2 videos",
       [&](const SharedVector<ScheduleKeywordResult>& r) {
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(r[0].target_input, watch_address(a));
         EXPECT_EQ(r[0].qa_passed, true);
       }},
      // Its pause between the keywords is a wait too. The second keyword was searched, and
      // counts: its row shows.
      {"rank check with QA", ScheduleKind::RankCheck, fmt::format("one | {}\ntwo | {}", watch("one", 2), watch("two", 1)),
       4, 2, server::fake_video_id("two", 1), "the program closed after 2 of 2 keywords",
       [](const SharedVector<ScheduleKeywordResult>& r) {
         ASSERT_EQ(r.size(), 2u);
         EXPECT_EQ(r[0].qa_passed, true);
         // Its check was still running.
         EXPECT_EQ(r[1].rank, 2u);
         EXPECT_FALSE(r[1].qa_passed);
         EXPECT_EQ(r[1].qa_summary, "QA cut short: the program closed during the check");
       }},
      {"rank check with QA, during the first of three keywords' check", ScheduleKind::RankCheck,
       fmt::format("one | {}\ntwo | {}\nthree", watch("one", 2), watch("two", 1)), 1, 1, server::fake_video_id("one", 2),
       "the program closed after 1 of 3 keywords",
       [](const SharedVector<ScheduleKeywordResult>& r) {
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(r[0].rank, 3u);
         EXPECT_FALSE(r[0].qa_passed);
         EXPECT_EQ(r[0].qa_summary, "QA cut short: the program closed during the check");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app->config.schedules.clear();
    app->config.qa_reports.clear();
    ScheduleJob& j = add("Videos", c.lines, c.kind);
    j.run_qa = true;
    j.next_run_rfc3339.reset();  // due now
    held = std::make_shared<test::Gate>();
    auto waits = std::make_shared<std::atomic<int>>(0);
    clock.on_sleep([this, held = held, waits, gate_at = c.gate_at] {
      const int n = ++*waits;
      if (n == 2) {
        std::lock_guard lk(server->state().mu);
        server->state().hold_qa_ms = 3'600'000;
      }
      if (n == gate_at) held->arrive_and_wait();
    });
    server->clear_recorded();
    h.frame(*app);
    ASSERT_EQ(app->running_schedule_id, "sched_1");
    ASSERT_TRUE(held->wait_arrived());
    const size_t rows = c.kind == ScheduleKind::QaOnly ? c.checks - 1 : c.checks;
    ASSERT_TRUE(pump_until([&] {
      return app->config.schedule_run && app->config.schedule_run->log.results.size() == rows &&
             app->config.pending_qa_jobs.size() == 1;
    }));
    const std::string open_job = app->config.pending_qa_jobs[0].job_id;
    ASSERT_EQ(requests("POST", "/v1/qa"), c.checks);
    const size_t searches = requests("POST", "/v1/search");

    kill_and_restart();
    h.frame(*app);
    EXPECT_FALSE(app->running_schedule_id);
    ASSERT_EQ(job().run_logs.size(), 1u);
    EXPECT_EQ(job().run_logs[0].note, fmt::format("Cut short: {}", c.reason));
    ASSERT_TRUE(app->status);
    EXPECT_EQ(app->status->text, fmt::format("Schedule \"Videos\" Run #1 was cut short: {}.", c.reason));
    c.results(job().run_logs[0].results);
    EXPECT_EQ(schedule_next_run(job()), clock.now() + minutes(60));

    // The start looked at the open job while the server still ran it; then it finishes.
    ASSERT_TRUE(pump_until([&] { return requests("GET", "/v1/qa-jobs/" + open_job) >= 1; }));
    {
      std::lock_guard lk(server->state().mu);
      server->state().hold_qa_ms = 0;
    }
    server->state().release_holds();
    ASSERT_TRUE(pump_until([&] { return app->qa_jobs_watched.empty(); }));
    EXPECT_TRUE(app->config.pending_qa_jobs.empty());
    EXPECT_TRUE(std::any_of(app->config.qa_reports.begin(), app->config.qa_reports.end(),
                            [&](const QaReport& r) { return r.video_id == c.open_video && r.id != 0; }));
    EXPECT_EQ(app->active_tab, MainTab::Search);
    for (int i = 0; i < 3; ++i) h.frame(*app);
    EXPECT_FALSE(app->running_schedule_id);
    EXPECT_EQ(requests("POST", "/v1/qa"), c.checks);  // no check sent again
    EXPECT_EQ(requests("POST", "/v1/search"), searches);
    end_killed_run();
  }
}

// A run cancelled by the user or by a sign-out leaves no log, and no mark that a later
// frame would take for a run cut short.
TEST_F(ScheduleRun, ACancelledRunLeavesNoMarkBehind) {
  struct Case {
    const char* what;
    std::function<void()> cancel;
  };
  const Case cases[] = {
      {"Cancel Active Run", [this] { app->schedule_cancel->store(true); }},
      {"a sign-out", [this] { sign_out(*app, *h.gui, std::string("Your session has ended.")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app->config.schedules.clear();
    add("Two", "one\ntwo");
    schedule_set_next_run(job(), clock.now());  // not due again in this test
    during_first_pause("sched_1", c.cancel);
    EXPECT_FALSE(app->config.schedule_run);
    if (app->config.auth_token.empty()) sign_in(kClient, client_password);
    h.frame(*app);
    EXPECT_TRUE(job().run_logs.empty());
    EXPECT_EQ(job().runs_completed, 0u);
    flush_config_saves();
    EXPECT_FALSE(load_config().schedule_run);
  }
}

TEST_F(ScheduleRun, ARunWhoseLastItemEndsAfterASignOutIsRecorded) {
  // The sign-out comes while the last item's QA check is polled; no boundary is left to see
  // the cancel it sets, so the run finishes, and is kept as any finished run.
  struct Case {
    const char* what;
    ScheduleKind kind;
    std::string lines;
    const char* status;
  };
  const Case cases[] = {
      {"QA only", ScheduleKind::QaOnly, "https://youtu.be/" + server::fake_video_id("x", 1),
       "Schedule \"Late\" Run #1 complete: QA passed 1/1 videos"},
      {"rank check with QA", ScheduleKind::RankCheck, "one | " + watch("one", 0),
       "Schedule \"Late\" Run #1 complete: 1/1 ranked \u00b7 QA passed 1/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (app->config.auth_token.empty()) sign_in(kClient, client_password);
    app->config.schedules.clear();
    app->config.qa_reports.clear();
    ScheduleJob& j = add("Late", c.lines, c.kind);
    j.run_qa = true;
    const std::string id = j.id;
    during_first_pause(id, [this] { sign_out(*app, *h.gui, std::string("Your session has ended.")); });
    ASSERT_TRUE(app->config.auth_token.empty());
    EXPECT_EQ(job().runs_completed, 1u);
    ASSERT_EQ(job().run_logs.size(), 1u);
    EXPECT_EQ(job().run_logs[0].results.at(0).qa_passed, true);
    EXPECT_EQ(schedule_next_run(job()), clock.now() + minutes(60));
    EXPECT_EQ(app->status->text, c.status);
    EXPECT_EQ(load_config().schedules.at(0).run_logs.size(), 1u);  // saved
    // The run's QA report came after the sign-out: it waits for the account as its pending
    // job, and comes with the account's next sign-in.
    EXPECT_TRUE(app->config.qa_reports.empty());
    ASSERT_EQ(app->config.pending_qa_jobs.size(), 1u);
    EXPECT_EQ(app->config.pending_qa_jobs[0].email, kClient);
    sign_in(kClient, client_password);
    ASSERT_TRUE(pump_until([&] { return app->config.pending_qa_jobs.empty(); }));
    EXPECT_EQ(app->config.qa_reports.size(), 1u);
  }
}

TEST_F(ScheduleRun, LimitsPausesAndDeletionsDuringARun) {
  ScheduleJob& j = add("Twice", "one");
  j.max_runs = 2;
  run_now("sched_1");
  EXPECT_TRUE(job().enabled);
  run_now("sched_1");
  EXPECT_FALSE(job().enabled);
  EXPECT_FALSE(job().next_run_rfc3339);
  EXPECT_EQ(schedule_status_text(job(), clock.now()), "Completed (2/2)");
  // Run Now still works for a job at its limit.
  run_now("sched_1");
  EXPECT_EQ(job().runs_completed, 3u);

  // Paused while it runs: stays paused with its old next run.
  ScheduleJob& k = add("Paused meanwhile", "one\ntwo");
  const auto old_next = k.next_run_rfc3339;
  during_first_pause("sched_2", [this] { toggle_schedule(*app, "sched_2"); });
  EXPECT_FALSE(job(1).enabled);
  EXPECT_EQ(job(1).next_run_rfc3339, old_next);
  EXPECT_EQ(job(1).runs_completed, 1u);

  // Deleted while it runs: the history stays, the log goes nowhere.
  add("Gone", "one\ntwo");
  const size_t history = app->config.history.size();
  during_first_pause("sched_3", [this] { delete_schedule(*app, "sched_3"); });
  EXPECT_EQ(app->config.schedules.size(), 3u);  // a running job's delete is refused
  std::erase_if(app->config.schedules, [](const ScheduleJob& x) { return x.id == "sched_3"; });
  during_first_pause("sched_2", [] {});
  EXPECT_EQ(app->config.history.size(), history + 4);
}

TEST_F(ScheduleRun, ARunWhoseJobWasDeletedKeepsOnlyItsHistory) {
  add("Gone", "one\ntwo");
  test::Gate gate;
  clock.on_sleep([&gate] { gate.arrive_and_wait(); });
  start_schedule_run(*app, *h.gui, "sched_1", "Manual");
  ASSERT_TRUE(gate.wait_arrived());
  app->config.schedules.clear();
  gate.open();
  finish_run();
  clock.on_sleep({});
  EXPECT_TRUE(app->config.schedules.empty());
  EXPECT_EQ(app->config.history.size(), 2u);
  EXPECT_EQ(app->status->text, "Schedule \"Schedule\" Run #1 complete: 0/2 keywords ranked");
}

TEST_F(ScheduleRun, TheStartRefusesWhatCannotRun) {
  add("No keywords", "# only a note");
  add("No links", "best mic", ScheduleKind::QaOnly);
  add("Fine", "one\ntwo");
  start_schedule_run(*app, *h.gui, "sched_1", "Manual");
  EXPECT_EQ(app->error, "Schedule \"No keywords\" has no keywords to check.");
  start_schedule_run(*app, *h.gui, "sched_2", "Manual");
  EXPECT_EQ(app->error, "Schedule \"No links\" has no video links to check.");
  app->error.reset();
  start_schedule_run(*app, *h.gui, "sched_404", "Manual");
  EXPECT_FALSE(app->running_schedule_id);
  EXPECT_FALSE(app->error);

  start_schedule_run(*app, *h.gui, "sched_3", "Manual");
  EXPECT_EQ(app->running_schedule_id, "sched_3");
  EXPECT_EQ(app->schedule_progress_total, 2u);
  EXPECT_EQ(app->schedule_progress_text, "one");
  start_schedule_run(*app, *h.gui, "sched_3", "Manual");
  EXPECT_EQ(app->status->text, "A scheduled rank check is already running.");
  // Progress of another run is not this one's.
  ScheduleProgress other{"sched_1", 5, 9, "elsewhere"};
  apply_schedule_progress(*app, other);
  EXPECT_EQ(app->schedule_progress_total, 2u);
  finish_run();
  EXPECT_EQ(app->schedule_progress_total, 0u);
  EXPECT_TRUE(app->schedule_progress_text.empty());

  // The run number stops at the largest count.
  job(2).runs_completed = UINT32_MAX;
  run_now("sched_3");
  EXPECT_EQ(job(2).runs_completed, UINT32_MAX);
  EXPECT_EQ(job(2).run_logs[0].run_number, UINT32_MAX);
}

}  // namespace
}  // namespace vm
