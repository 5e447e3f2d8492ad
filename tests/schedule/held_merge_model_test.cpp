// Random runs of what a user does while the settings file cannot be opened (another program
// holds it), and of what that other program writes to the file meanwhile, each ended by
// Retry. The outcome is checked against a small model of what the user expects: every
// action's effect there, every file entry not touched there, nothing twice, nothing of
// another account shown, the session as the user last left it (a sign-out stays one).
// The replies of the server are the workers' messages, made here and sent through the
// window's channel as the workers send them: nothing goes to a server but a sign-out's
// best-effort notice, on loopback.
//
// A run that fails names its seed; VELMORA_HELD_MERGE_SEED=<seed> runs that one alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../app/harness.h"
#include "../platform/scratch.h"
#include "app/pump.h"
#include "app/session.h"
#include "instant_reads.h"
#include "platform/threads.h"
#include "schedule/schedule.h"
#include "schedule/tab.h"

namespace vm::held_merge_model {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAccounts[] = {"client@example.test", "admin@example.test", "Other@Example.test"};
constexpr uint64_t kFirstSeed = 20250301;
constexpr int kRuns = 300;
constexpr int kMaxSteps = 14;

// What the user expects of the window's side, kept as the actions are made.
struct Mine {
  bool signed_in = false;
  std::string token;
  std::string email;  // the last account signed in here
  bool session_moved = false;
  bool dark = true, shorts = true;  // the settings as the user left them
  std::string country;
  std::vector<std::string> history;  // queries of new entries, newest first
  struct Schedule {
    std::string id, name;
    bool enabled = true;
    uint32_t runs = 0;
  };
  std::vector<Schedule> schedules;  // newest first
  std::vector<int64_t> reports;     // ids, newest first
  std::vector<std::string> pending;  // job ids, oldest first
};

HistoryEntry history_entry(std::string query) {
  HistoryEntry e;
  e.timestamp = "2025-03-01 09:00:00";
  e.query = std::move(query);
  e.proxy_country = "Local";
  return e;
}

QaReport report(int64_t id, const std::string& email) {
  QaReport r;
  r.id = id;
  r.video_id = "abcdefghijk";
  r.title = "report " + std::to_string(id);
  r.query = "query of " + email;
  r.user_email = email;
  return r;
}

ScheduleJob file_schedule(int n) {
  ScheduleJob j = new_schedule_job();
  j.id = "sched_file_" + std::to_string(n);
  j.name = "File schedule " + std::to_string(n);
  j.keywords_text = "file keyword";
  j.enabled = false;
  return j;
}

// The file as an earlier run of the admin left it.
AppConfig earlier_file() {
  AppConfig c = app_config_default();
  c.api_url = "http://127.0.0.1:8";  // nothing listens there
  c.auth_token = "file-token-0";
  c.device_id = "vl-00000000000000000000000000f11e00";
  c.last_email = kAccounts[1];
  c.proxy_country = "Germany";
  c.qa_watch_seconds = 90;
  c.load_thumbnails = false;
  push_history_entry(c, history_entry("file query 1"));
  push_history_entry(c, history_entry("file query 2"));
  c.schedules = {file_schedule(1), file_schedule(2)};
  push_qa_report(c, report(1, kAccounts[1]));
  push_qa_report(c, report(2, kAccounts[1]));
  c.pending_qa_jobs.push_back(PendingQaJob{"file_job_1", "abcdefghijk", kAccounts[1]});
  return c;
}

std::string schedule_text(const ScheduleJob& j) {
  AppConfig c = app_config_default();
  c.schedules = {j};
  std::string text;
  write_config_pretty_json(c, text);
  return text.substr(text.find("\"schedules\""));
}

std::vector<std::string> queries(const AppConfig& c) {
  std::vector<std::string> out;
  for (const HistoryEntry& e : c.history) out.push_back(e.query);
  return out;
}

class HeldMergeModel : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_app_hooks();
    install_schedules();
  }
  void TearDown() override { reset_app_hooks(); }

  void pump() { poll_worker_messages(*app, *h.gui); }
  // Pumps until the condition holds; the bound only ends a stuck run.
  bool pump_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
      pump();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // A worker's message of the current session, as the worker sends it.
  void reply(AppMessage m) {
    app->link(*h.gui).post(std::move(m));
    pump();
  }

  void run(uint64_t seed);

  test::ConfigHome home;
  test::Headless h;
  test::ScopedEnv api{"VELMORA_API_URL", std::string("http://127.0.0.1:9")};
  test::InstantConfigReads instant_reads;
  std::unique_ptr<App> app;
};

void HeldMergeModel::run(uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  std::vector<std::string> told;  // the steps made, for the failure's message

  // The start: the file cannot be opened (a folder in its place).
  fs::remove_all(home.file());
  fs::create_directories(home.file());
  AppStart start;
  start.config.outcome = ConfigReadOutcome::CannotOpen;
  start.config.reason = "in use";
  app = create_app(*h.gui, std::move(start));
  ASSERT_TRUE(pump_until([&] { return !app->config_rereading; }));
  ASSERT_TRUE(app->config_held);
  ASSERT_TRUE(app->config_held_base);
  const AppConfig base = app->config_held_base->config;
  const std::string my_device = app->config.device_id;

  AppConfig file = earlier_file();
  Mine mine;
  mine.dark = base.dark_mode;
  mine.shorts = base.include_shorts;
  mine.country = base.proxy_country;
  int n = 100;  // makes every name and id of the run its own (the earlier file's are below)

  auto sign_in = [&](const std::string& email) {
    Me me;
    me.token = "token-" + std::to_string(++n);
    me.user.email = email;
    me.cloud_ready = true;
    reply(SignInFinished{me});
    if (!same_email(email, mine.email)) mine.reports.clear();
    mine.signed_in = true;
    mine.token = *me.token;
    mine.email = email;
    mine.session_moved = true;
    told.push_back("sign in " + email);
  };
  auto sign_out_now = [&] {
    if (pick(2)) {
      vm::sign_out(*app, *h.gui);
      told.push_back("sign out");
    } else {
      vm::sign_out(*app, *h.gui, std::string("Your session has ended. Please sign in again."));
      told.push_back("signed out by a refusal");
    }
    mine.signed_in = false;
    mine.token.clear();
    mine.session_moved = true;
  };
  auto live_schedule = [&]() -> Mine::Schedule* {
    return mine.schedules.empty() ? nullptr : &mine.schedules[pick(mine.schedules.size())];
  };

  // What the user does in the window: each step says whether it could be made now.
  const std::vector<std::function<bool()>> user_steps = {
      [&] {  // the theme button
        app->config.dark_mode = !app->config.dark_mode;
        save_app_config(*app);
        mine.dark = !mine.dark;
        told.push_back("theme");
        return true;
      },
      [&] {  // a setting
        if (!mine.signed_in) return false;
        if (pick(2)) {
          app->config.include_shorts = !app->config.include_shorts;
          mine.shorts = !mine.shorts;
        } else {
          mine.country = pick(2) ? "France" : "UnitedStates";
          app->config.proxy_country = mine.country;
        }
        save_app_config(*app);
        told.push_back("setting");
        return true;
      },
      [&] {  // a search
        if (!mine.signed_in) return false;
        SearchResponse r;
        r.query = "my search " + std::to_string(++n);
        reply(SearchFinished{r});
        mine.history.insert(mine.history.begin(), r.query);
        told.push_back("search");
        return true;
      },
      [&] {  // a schedule made
        if (!mine.signed_in) return false;
        app->schedule_editor.name = "My schedule " + std::to_string(++n);
        app->schedule_editor.keywords_text = "my keyword";
        if (!save_schedule_editor(*app)) return false;
        mine.schedules.insert(mine.schedules.begin(),
                              Mine::Schedule{app->config.schedules.front().id, app->config.schedules.front().name});
        told.push_back("schedule made");
        return true;
      },
      [&] {  // a schedule edited
        Mine::Schedule* s = live_schedule();
        if (!mine.signed_in || !s) return false;
        edit_schedule(*app, s->id);
        s->name = "Renamed " + std::to_string(++n);
        app->schedule_editor.name = s->name;
        if (!save_schedule_editor(*app)) return false;
        told.push_back("schedule edited");
        return true;
      },
      [&] {  // a schedule paused or resumed
        Mine::Schedule* s = live_schedule();
        if (!mine.signed_in || !s) return false;
        toggle_schedule(*app, s->id);
        s->enabled = !s->enabled;
        told.push_back("schedule paused/resumed");
        return true;
      },
      [&] {  // a schedule deleted
        Mine::Schedule* s = live_schedule();
        if (!mine.signed_in || !s) return false;
        delete_schedule(*app, s->id);
        std::erase_if(mine.schedules, [id = s->id](const Mine::Schedule& x) { return x.id == id; });
        told.push_back("schedule deleted");
        return true;
      },
      [&] {  // a schedule run
        Mine::Schedule* s = live_schedule();
        if (!mine.signed_in || !s) return false;
        ScheduleRunFinished m;
        m.schedule_id = s->id;
        m.log.run_number = ++s->runs;
        m.log.started_at = m.log.completed_at = "2025-03-01 10:00:" + std::to_string(10 + s->runs);
        m.log.trigger = "Manual";
        m.history.push_back(history_entry("my run " + std::to_string(++n)));
        mine.history.insert(mine.history.begin(), m.history.back().query);
        reply(std::move(m));
        told.push_back("schedule run");
        return true;
      },
      [&] {  // a QA check: the server takes it, and its report comes now or stays to come
        if (!mine.signed_in) return false;
        const std::string job = "my_job_" + std::to_string(++n);
        app->unbound_link(*h.gui).post(QaJobTaken{job, "abcdefghijk", mine.email});
        pump();
        if (pick(4) == 0) {
          mine.pending.push_back(job);
          told.push_back("QA check left running");
          return true;
        }
        QaJobLooked looked{job, "abcdefghijk", report(100000 + n, mine.email), false, mine.email};
        app->unbound_link(*h.gui).post(std::move(looked));
        pump();
        mine.reports.insert(mine.reports.begin(), 100000 + n);
        told.push_back("QA report");
        return true;
      },
      [&] {  // a sign-in
        if (mine.signed_in) return false;
        sign_in(kAccounts[pick(std::size(kAccounts))]);
        return true;
      },
      [&] {  // a sign-out
        if (!mine.signed_in) return false;
        sign_out_now();
        return true;
      },
      [&] {  // another account: out, then in
        if (!mine.signed_in) return false;
        sign_out_now();
        std::vector<std::string> others;
        for (const char* a : kAccounts)
          if (!same_email(a, mine.email)) others.push_back(a);
        sign_in(others[pick(others.size())]);
        return true;
      },
  };
  // What the other program writes to the file meanwhile.
  const std::vector<std::function<void()>> file_steps = {
      [&] {
        push_history_entry(file, history_entry("file query " + std::to_string(++n)));
        told.push_back("file: history entry added");
      },
      [&] {
        if (file.history.empty()) return;
        auto& list = file.history.mutate();
        list.erase(list.begin() + std::ptrdiff_t(pick(list.size())));
        told.push_back("file: history entry removed");
      },
      [&] {
        file.schedules.push_back(file_schedule(++n));
        told.push_back("file: schedule added");
      },
      [&] {
        if (file.schedules.empty()) return;
        file.schedules.erase(file.schedules.begin() + std::ptrdiff_t(pick(file.schedules.size())));
        told.push_back("file: schedule removed");
      },
      [&] {
        if (file.schedules.empty()) return;
        file.schedules[pick(file.schedules.size())].name = "Changed in the file " + std::to_string(++n);
        told.push_back("file: schedule changed");
      },
      [&] {
        push_qa_report(file, report(++n, file.last_email));
        told.push_back("file: QA report of its account");
      },
      [&] {
        if (file.qa_reports.empty()) return;
        file.qa_reports.erase(file.qa_reports.begin() + std::ptrdiff_t(pick(file.qa_reports.size())));
        told.push_back("file: QA report removed");
      },
      [&] {
        file.qa_watch_seconds = uint32_t(10 + pick(100));
        file.dark_mode = !file.dark_mode;
        told.push_back("file: settings");
      },
      [&] {
        file.pending_qa_jobs.push_back(PendingQaJob{"file_job_" + std::to_string(++n), "abcdefghijk", file.last_email});
        told.push_back("file: QA check left running");
      },
      [&] {  // another account signed in there, by the same rule as here
        const std::string email = kAccounts[pick(std::size(kAccounts))];
        hand_record_to_account(file, email);
        file.auth_token = "file-token-" + std::to_string(++n);
        told.push_back("file: signed in as " + email);
      },
      [&] {
        file.auth_token.clear();
        told.push_back("file: signed out");
      },
  };

  const size_t steps = 1 + pick(kMaxSteps);
  for (size_t i = 0; i < steps; ++i) {
    if (pick(3) == 0) {
      file_steps[pick(file_steps.size())]();
    } else {
      while (!user_steps[pick(user_steps.size())]()) {
      }
    }
    if (HasFatalFailure()) return;
  }
  std::string trace = "steps:";
  for (const std::string& t : told) trace += "\n  " + t;
  SCOPED_TRACE(trace);

  // The file free again, with what the other program wrote; Retry.
  fs::remove_all(home.file());
  {
    std::string text;
    write_config_pretty_json(file, text);
    std::ofstream(home.file()) << text;
  }
  start_config_reread(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return !app->config_rereading; }));
  ASSERT_FALSE(app->config_held);
  ASSERT_TRUE(pump_until([&] { return app->account_loads == 0; }));
  const AppConfig& got = app->config;

  // The session: the user's, whole, when they signed in or out meanwhile; else the file's.
  const bool moved = mine.session_moved;
  const std::string account = moved ? mine.email : file.last_email;
  EXPECT_EQ(got.auth_token, moved ? mine.token : file.auth_token);
  EXPECT_EQ(got.last_email, account);
  EXPECT_EQ(got.device_id, moved ? my_device : file.device_id);
  EXPECT_EQ(got.api_url, moved ? base.api_url : file.api_url);
  EXPECT_EQ(signed_in(*app), !got.auth_token.empty());
  if (moved && mine.signed_in) {
    ASSERT_TRUE(app->account);
    EXPECT_EQ(app->account->user.email, mine.email);
  }
  if (!signed_in(*app)) {
    EXPECT_FALSE(app->account);
  }
  if (app->account) {
    EXPECT_TRUE(same_email(app->account->user.email, account));
  }

  // Settings: the user's where they changed them, else the file's.
  EXPECT_EQ(got.dark_mode, mine.dark != base.dark_mode ? mine.dark : file.dark_mode);
  EXPECT_EQ(got.include_shorts, mine.shorts != base.include_shorts ? mine.shorts : file.include_shorts);
  EXPECT_EQ(got.proxy_country, mine.country != base.proxy_country ? mine.country : file.proxy_country);
  EXPECT_EQ(got.qa_watch_seconds, file.qa_watch_seconds);

  // Lists: what the user added, first, then every entry of the file.
  std::vector<std::string> want_history = mine.history;
  for (const std::string& q : queries(file)) want_history.push_back(q);
  EXPECT_EQ(queries(got), want_history);

  ASSERT_EQ(got.schedules.size(), mine.schedules.size() + file.schedules.size());
  for (size_t i = 0; i < mine.schedules.size(); ++i) {
    const ScheduleJob& j = got.schedules[i];
    const Mine::Schedule& s = mine.schedules[i];
    EXPECT_EQ(j.id, s.id);
    EXPECT_EQ(j.name, s.name);
    EXPECT_EQ(j.enabled, s.enabled) << s.name;
    EXPECT_EQ(j.runs_completed, s.runs) << s.name;
    EXPECT_EQ(j.run_logs.size(), s.runs) << s.name;
  }
  for (size_t i = 0; i < file.schedules.size(); ++i) {
    const ScheduleJob& j = got.schedules[mine.schedules.size() + i];
    EXPECT_TRUE(j == file.schedules[i]) << schedule_text(j) << "\nwanted\n" << schedule_text(file.schedules[i]);
  }

  // QA reports: only the account's own, the user's new ones first.
  std::vector<int64_t> want_reports;
  if (same_email(mine.email, account)) want_reports = mine.reports;
  if (same_email(file.last_email, account))
    for (const QaReport& r : file.qa_reports) want_reports.push_back(r.id);
  std::vector<int64_t> got_reports;
  for (const QaReport& r : got.qa_reports) {
    got_reports.push_back(r.id);
    EXPECT_TRUE(same_email(r.user_email, account)) << r.title << " of " << r.user_email << " shown to " << account;
  }
  EXPECT_EQ(got_reports, want_reports);

  // Pending checks keep their accounts: the file's, then the user's still running.
  std::vector<std::string> want_pending, got_pending;
  for (const PendingQaJob& j : file.pending_qa_jobs) want_pending.push_back(j.job_id);
  want_pending.insert(want_pending.end(), mine.pending.begin(), mine.pending.end());
  for (const PendingQaJob& j : got.pending_qa_jobs) got_pending.push_back(j.job_id);
  EXPECT_EQ(got_pending, want_pending);

  // And the file has what the window has.
  flush_config_saves();
  EXPECT_EQ(load_config(), got);
}

TEST_F(HeldMergeModel, RandomRunsWhileTheFileIsHeldEndAsTheUserExpectsAtRetry) {
  std::vector<uint64_t> seeds;
  if (const char* fixed = std::getenv("VELMORA_HELD_MERGE_SEED")) {
    seeds.push_back(std::strtoull(fixed, nullptr, 10));
  } else {
    for (int i = 0; i < kRuns; ++i) seeds.push_back(kFirstSeed + uint64_t(i));
  }
  for (const uint64_t seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (replay: VELMORA_HELD_MERGE_SEED=" + std::to_string(seed) + ")");
    run(seed);
    app.reset();
    // The sign-outs' notices to the server end before the next run starts.
    ASSERT_TRUE(wait_for_detached_threads(std::chrono::seconds(90)));
    if (HasFailure()) return;  // the first failing seed is enough to go on
  }
}

}  // namespace
}  // namespace vm::held_merge_model
