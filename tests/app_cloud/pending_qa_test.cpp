// QA checks the server took are never lost: a sign-out while one runs, a batch cut short by
// a sign-out, and a check that ran past its deadline all bring their reports later, after
// the next sign-in, a restart, or when the QA Checks tab opens or is refreshed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "app_cloud/app_cloud.h"
#include "fake.h"
#include "platform/files.h"
#include "stand_in_press.h"

namespace vm {
namespace {

using test::Where;

class PendingQa : public test::StandInPress {
 protected:
  void SetUp() override {
    StandInPress::SetUp();
    sign_in_to_cloud();
    app->config.qa_reports = {stored_report()};
    qa_checks_end_at_once();  // the hold alone keeps a job running
    hold_qa_jobs();
  }
  static QaReport stored_report() {
    QaReport r;
    r.video_id = "abcdefghijk";
    r.title = "Checked before";
    r.query = "lofi beats";
    r.rank = 4;
    r.passed = true;
    return r;
  }
  // The stand-in's jobs keep running until released.
  void hold_qa_jobs() {
    std::lock_guard lk(server->state().mu);
    server->state().hold_qa_ms = 3'600'000;
  }
  void release_qa_jobs() {
    {
      std::lock_guard lk(server->state().mu);
      server->state().hold_qa_ms = 0;
    }
    server->state().release_holds();
  }
  size_t pending() const { return app->config.pending_qa_jobs.size(); }
  // A search typed and pressed in the Search tab, waited for to its end.
  void search(const std::string& query, const std::string& target) {
    app->active_tab = MainTab::Search;
    h.frame(*app);
    ASSERT_TRUE(pointer->type(app->query.empty() ? kQueryHint : app->query, query));
    if (!target.empty()) {
      ASSERT_TRUE(pointer->type(app->target_input.empty() ? kTargetHint : app->target_input, target));
    }
    ASSERT_TRUE(pointer->click("Search & Find"));
    ASSERT_TRUE(pump_until([&] { return !app->search_busy; }));
    ASSERT_FALSE(app->results.empty()) << app->error.value_or("");
  }
  static constexpr const char* kQueryHint = "lofi hip hop radio, best budget phone 2025...";
  static constexpr const char* kTargetHint = "Paste a YouTube link";
  // A report of the video from the server (the one stored before has no id).
  bool has_report_of(std::string_view video_id) const {
    for (const QaReport& r : app->config.qa_reports)
      if (r.video_id == video_id && r.id != 0) return true;
    return false;
  }
};

// Re-run QA, then sign out at once: the job the server took is kept in the settings file,
// and its report reaches the list after the next sign-in.
TEST_F(PendingQa, ASignOutWhileACheckRunsBringsItsReportAfterTheNextSignIn) {
  app->active_tab = MainTab::QaChecks;
  ASSERT_TRUE(pointer->click("Re-run QA"));
  ASSERT_TRUE(pump_until([&] { return pending() == 1; }));
  ASSERT_TRUE(pointer->click("Sign Out"));
  EXPECT_TRUE(app->qa_in_flight.empty());
  // The worker's next poll is refused; the job stays pending, in the file too.
  ASSERT_TRUE(pump_until([&] { return app->qa_jobs_watched.empty(); }));
  flush_config_saves();
  ASSERT_EQ(load_config().pending_qa_jobs.size(), 1u);
  EXPECT_EQ(load_config().pending_qa_jobs[0].video_id, "abcdefghijk");
  EXPECT_EQ(load_config().pending_qa_jobs[0].email, kClient);

  release_qa_jobs();
  sign_in(kClient, client_password);
  ASSERT_TRUE(pump_until([&] { return pending() == 0; }));
  EXPECT_TRUE(has_report_of("abcdefghijk"));
  flush_config_saves();
  EXPECT_TRUE(load_config().pending_qa_jobs.empty());
}

// A batch cut short by a sign-out: the rows the server took wait for their reports instead
// of ending in the session's refusal, and the reports complete them after the next sign-in.
TEST_F(PendingQa, ABatchCutShortBySignOutGetsTheReportsOfTheChecksTheServerTook) {
  app->batch_qa_links =
      "https://youtu.be/abcdefghijk\nhttps://youtu.be/bcdefghijkl\nhttps://youtu.be/cdefghijklm\n";
  app->active_tab = MainTab::Batch;
  ASSERT_TRUE(pointer->click("Run Batch QA"));
  ASSERT_TRUE(pump_until([&] { return pending() == 2; }));
  ASSERT_TRUE(pointer->click("Sign Out"));
  ASSERT_TRUE(pump_until([&] { return !app->batch_qa_running; }));
  ASSERT_EQ(app->batch_qa_rows.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    const auto* failed = std::get_if<BatchQaFailed>(&app->batch_qa_rows[i].state);
    ASSERT_TRUE(failed) << i;
    EXPECT_EQ(failed->text,
              "Signed out before the check finished. Its report will appear in the QA Checks tab after you sign in.");
    EXPECT_FALSE(app->batch_qa_rows[i].open_job.empty());
  }
  EXPECT_TRUE(std::holds_alternative<BatchQaCancelled>(app->batch_qa_rows[2].state));  // never sent

  release_qa_jobs();
  sign_in(kClient, client_password);
  ASSERT_TRUE(pump_until([&] { return pending() == 0; }));
  for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(std::holds_alternative<BatchQaDone>(app->batch_qa_rows[i].state)) << i;
  EXPECT_TRUE(has_report_of("abcdefghijk"));
  EXPECT_TRUE(has_report_of("bcdefghijkl"));
}

// A job found still running at start or after a sign-in is polled on until its report
// arrives: the report does not wait for the QA Checks tab, and the check is not sent again.
TEST_F(PendingQa, AJobFoundRunningAtStartOrAfterASignInIsPolledUntilItsReportArrives) {
  struct Case {
    const char* name;
    std::function<void()> find;
  };
  const Case cases[] = {
      {"a restart", [&] {
         flush_config_saves();
         app = create_app(*h.gui);
         pointer = std::make_unique<test::Pointer>(h, *app);
       }},
      {"a sign-in", [&] {
         ASSERT_TRUE(pointer->click("Sign Out"));
         sign_in(kClient, client_password);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check gives up at its deadline, which the clock jumps past after its first poll;
    // the server runs the job on.
    hold_qa_jobs();
    auto calls = std::make_shared<std::atomic<int>>(0);
    app->qa_job_timing.now = [calls] {
      return std::chrono::steady_clock::time_point{} + std::chrono::hours(calls->fetch_add(1) == 0 ? 0 : 1);
    };
    app->config.qa_reports = {stored_report()};
    app->active_tab = MainTab::QaChecks;
    h.frame(*app);
    server->clear_recorded();
    ASSERT_TRUE(pointer->click("Re-run QA"));
    ASSERT_TRUE(pump_until([&] { return app->qa_in_flight.empty(); }));
    ASSERT_EQ(pending(), 1u);
    const std::string job = app->config.pending_qa_jobs[0].job_id;
    app->error.reset();
    app->qa_job_timing.now = nullptr;
    app->active_tab = MainTab::Search;
    h.frame(*app);
    const size_t looks = count("GET", "/v1/qa-jobs/" + job);
    c.find();
    // Looked at while the server still runs it; then it finishes.
    ASSERT_TRUE(pump_until([&] { return count("GET", "/v1/qa-jobs/" + job) > looks; }));
    release_qa_jobs();
    ASSERT_TRUE(pump_until([&] { return app->qa_jobs_watched.empty(); }));
    EXPECT_EQ(pending(), 0u);
    EXPECT_TRUE(has_report_of("abcdefghijk"));
    EXPECT_NE(app->active_tab, MainTab::QaChecks);
    EXPECT_EQ(count("POST", "/v1/qa"), 1u);
  }
}

// Past its deadline a check's report is fetched later as the window promises: when the QA
// Checks tab opens, on its "Refresh", and after a restart.
TEST_F(PendingQa, AReportPastTheDeadlineComesWhenTheTabOpensIsRefreshedOrAfterARestart) {
  // The clock jumps past the deadline after the first poll.
  auto calls = std::make_shared<std::atomic<int>>(0);
  app->qa_job_timing.now = [calls] {
    return std::chrono::steady_clock::time_point{} + std::chrono::hours(calls->fetch_add(1) == 0 ? 0 : 1);
  };
  struct Case {
    const char* name;
    std::function<void()> fetch;
  };
  const Case cases[] = {
      {"the tab opens", [&] { ASSERT_TRUE(pointer->click("QA Checks")); }},
      {"Refresh", nullptr},  // below: opened while the server still runs it
      {"a restart", [&] {
         flush_config_saves();
         app = create_app(*h.gui);
         pointer = std::make_unique<test::Pointer>(h, *app);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hold_qa_jobs();
    *calls = 0;
    app->config.qa_reports = {stored_report()};
    app->active_tab = MainTab::QaChecks;
    h.frame(*app);
    ASSERT_TRUE(pointer->click("Re-run QA"));
    ASSERT_TRUE(pump_until([&] { return app->qa_in_flight.empty(); }));
    EXPECT_EQ(app->error.value_or(""), "QA check for abcdefghijk failed: " + std::string(kQaDeadlineText));
    ASSERT_EQ(pending(), 1u);
    if (!c.fetch) {
      // Opened while the server still runs it: it stays to come.
      ASSERT_TRUE(pointer->click("Search"));
      ASSERT_TRUE(pointer->click("QA Checks"));
      ASSERT_TRUE(pump_until([&] { return app->qa_jobs_watched.empty(); }));
      EXPECT_EQ(pending(), 1u);
      EXPECT_TRUE(pointer->shown("1 to come"));
      release_qa_jobs();
      ASSERT_TRUE(pointer->click("Refresh"));
    } else {
      app->active_tab = MainTab::Search;
      h.frame(*app);
      release_qa_jobs();
      c.fetch();
    }
    ASSERT_TRUE(pump_until([&] { return pending() == 0; }));
    EXPECT_TRUE(has_report_of("abcdefghijk"));
    app->error.reset();
  }
}

// A report belongs to the account that asked for it. Its account signs out while the check
// runs (the server misses the sign-out, so the old session polls on) and the other account
// signs in before the report comes: the other account is shown nothing of it, and it waits
// as the first account's pending job, fetched when that account next signs in. Both ways round.
TEST_F(PendingQa, AReportThatComesAfterItsAccountSignedOutWaitsForThatAccount) {
  struct Account {
    const char* email;
    const std::string& password;
  };
  const Account client{kClient, client_password}, admin{kAdmin, admin_password};
  struct Case {
    Account owner, other;
  };
  const Case cases[] = {{client, admin}, {admin, client}};
  const std::string target = "https://www.youtube.com/watch?v=" + server::fake_video_id("lofi beats", 4);
  auto shows_report = [&] {
    app->active_tab = MainTab::QaChecks;
    return test::has(h.frame_text(*app), "qa race explained");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner.email);
    if (!same_email(app->config.last_email, c.owner.email) || !signed_in(*app)) {
      ASSERT_TRUE(pointer->click("Sign Out"));
      sign_in(c.owner.email, c.owner.password);
    }
    hold_qa_jobs();
    server->push_qa_report_patch(server::QaReportPatch{nlohmann::json{{"title", "qa race explained"}}, 1});
    // The target found, the automatic QA check starts.
    search("lofi beats", target);
    ASSERT_TRUE(pump_until([&] { return pending() == 1; }));
    const PendingQaJob job = app->config.pending_qa_jobs[0];
    EXPECT_EQ(job.email, c.owner.email);

    server->push_fault(server::Fault{.path = "/v1/auth/logout", .status = 500});
    ASSERT_TRUE(pointer->click("Sign Out"));
    sign_in(c.other.email, c.other.password);
    release_qa_jobs();
    // The old session's poll brings the report; filed, it ends the job's watch.
    ASSERT_TRUE(pump_until([&] { return app->qa_jobs_watched.empty(); }));
    for (const QaReport& r : app->config.qa_reports) EXPECT_NE(r.title, "qa race explained");
    EXPECT_FALSE(shows_report());
    EXPECT_FALSE(pointer->shown("1 to come"));
    EXPECT_FALSE(app->status && test::has(app->status->text, job.video_id));
    // Kept as the first account's pending job, in the file too.
    ASSERT_EQ(app->config.pending_qa_jobs, std::vector<PendingQaJob>{job});
    flush_config_saves();
    EXPECT_EQ(load_config().pending_qa_jobs, std::vector<PendingQaJob>{job});

    ASSERT_TRUE(pointer->click("Sign Out"));
    sign_in(c.owner.email, c.owner.password);
    ASSERT_TRUE(pump_until([&] { return pending() == 0; }));
    ASSERT_FALSE(app->config.qa_reports.empty());
    EXPECT_EQ(app->config.qa_reports[0].title, "qa race explained");
    EXPECT_EQ(app->config.qa_reports[0].user_email, c.owner.email);
    EXPECT_TRUE(shows_report());
  }
}

// A reply whose job id is longer than any id is refused: nothing of it is kept, so six
// presses leave the settings file as small as it was and a later search survives a restart.
TEST_F(PendingQa, AJobIdLongerThanAnIdIsRefusedAndTheFileStaysSmall) {
  const std::string long_id(10u << 20, 'j');
  server->push_fault(server::Fault{.path = "/v1/qa", .status = 200,
                                   .body = nlohmann::json{{"job_id", long_id}}.dump(), .times = 6});
  app->active_tab = MainTab::QaChecks;
  for (int press = 0; press < 6; ++press) {
    SCOPED_TRACE(press);
    h.frame(*app);
    ASSERT_TRUE(pointer->click("Re-run QA"));
    ASSERT_TRUE(qa_checks_done());
    EXPECT_EQ(app->error.value_or(""), "QA check for abcdefghijk failed: " + std::string(kQaJobIdTooLongText));
    EXPECT_EQ(pending(), 0u);
  }
  EXPECT_EQ(count("GET", "/v1/qa-jobs/"), 0u);  // never polled
  flush_config_saves();
  const auto size = file_size_of(config_file_path());
  ASSERT_TRUE(size);
  EXPECT_LT(*size, 64u << 10);

  search("after the long ids", "");
  flush_config_saves();
  app = create_app(*h.gui);
  ASSERT_FALSE(app->config.history.empty());
  EXPECT_EQ(app->config.history.front().query, "after the long ids");
}

// A settings file that holds a job whose id is longer than any id (written before ids were
// held): read with the id held, the job is let go at start without a poll and never shows
// as to come.
TEST_F(PendingQa, AJobWhoseIdIsTooLongIsLetGoWithoutAPoll) {
  app->config.pending_qa_jobs = {{std::string(10u << 20, 'j'), "abcdefghijk", kClient}};
  flush_config_saves();  // no queued save of the window lands after this one
  ASSERT_TRUE(save_config(app->config));
  server->clear_recorded();
  app = create_app(*h.gui);
  pointer = std::make_unique<test::Pointer>(h, *app);
  EXPECT_EQ(pending(), 0u);
  app->active_tab = MainTab::QaChecks;
  h.frame(*app);
  EXPECT_FALSE(pointer->shown("1 to come"));
  EXPECT_EQ(count("GET", "/v1/qa-jobs/"), 0u);
  flush_config_saves();
  EXPECT_TRUE(load_config().pending_qa_jobs.empty());
}

}  // namespace
}  // namespace vm
