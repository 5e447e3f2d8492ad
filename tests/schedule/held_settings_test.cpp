// Everything done while the settings file could not be read (another program held it at the
// start) survives the banner's Retry once the file is free: each kind of change, made with the
// window's own controls, lands on top of the file's record, and the file's earlier content
// all stays, in the window and in the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "../app_cloud/stand_in_press.h"
#include "../platform/scratch.h"
#include "instant_reads.h"
#include "app_cloud/app_cloud.h"
#include "cloud/device.h"
#include "schedule/schedule.h"

namespace vm {
namespace {

namespace fs = std::filesystem;
using test::Where;

// The file as an earlier run wrote it: entries of every kind and settings of its own.
AppConfig earlier_file() {
  AppConfig c = app_config_default();
  c.auth_token = "stored-token";
  c.api_url = "http://127.0.0.1:9";  // nothing listens there: its account load goes nowhere
  c.device_id = "vl-00000000000000000000000000abcdef";
  c.last_email = "me@example.com";
  c.proxy_country = "Germany";
  c.qa_watch_seconds = 90;
  c.load_thumbnails = false;  // thumbnails would go to YouTube
  for (const char* query : {"file query 1", "file query 2"}) {
    HistoryEntry e;
    e.timestamp = "2025-03-01 09:00:00";
    e.query = query;
    e.proxy_country = "Local";
    c.history.push_back(e);
  }
  ScheduleJob job = new_schedule_job();
  job.id = "sched_file";
  job.name = "From the file";
  job.keywords_text = "file keyword";
  job.enabled = false;  // not due while the test runs
  job.runs_completed = 1;
  ScheduleRunLog log;
  log.run_number = 1;
  log.started_at = log.completed_at = "2025-03-01 09:00:00";
  log.trigger = "Manual";
  log.results.push_back(ScheduleKeywordResult{.query = "file keyword", .found = true, .rank = 3});
  job.run_logs.push_back(log);
  c.schedules.push_back(job);
  QaReport report;
  report.id = 4242;
  report.video_id = "zyxwvutsrqp";
  report.title = "Checked in an earlier run";
  c.qa_reports.push_back(report);
  c.pending_qa_jobs.push_back(PendingQaJob{"job_file", "zyxwvutsrqp", "me@example.com"});
  return c;
}

template <class List, class Item>
bool holds(const List& list, const Item& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The file's content in the record after Retry: all of it, but for its account's QA reports,
// which stay only when the record belongs to that account still.
void expect_earlier_content(const AppConfig& c, const AppConfig& file = earlier_file()) {
  for (const HistoryEntry& e : file.history) EXPECT_TRUE(holds(c.history, e)) << e.query;
  for (const ScheduleJob& j : file.schedules) EXPECT_TRUE(holds(c.schedules, j)) << j.name;
  const bool same_account = same_email(c.last_email, file.last_email);
  for (const QaReport& r : file.qa_reports) EXPECT_EQ(holds(c.qa_reports, r), same_account) << r.title;
  for (const PendingQaJob& j : file.pending_qa_jobs) EXPECT_TRUE(holds(c.pending_qa_jobs, j)) << j.job_id;
  EXPECT_EQ(c.proxy_country, file.proxy_country);
  EXPECT_EQ(c.qa_watch_seconds, file.qa_watch_seconds);
}

const ScheduleJob* schedule_named(const AppConfig& c, std::string_view name) {
  for (const ScheduleJob& j : c.schedules)
    if (j.name == name) return &j;
  return nullptr;
}

class HeldSettingsFile : public test::StandInPress {
 protected:
  void SetUp() override {
    StandInPress::SetUp();
    install_app_cloud();
    install_schedules();
    // Each start below is a computer of its own (the defaults carry no id).
    change_account(kClient, [](server::Account& a) { a.max_devices = -1; });
    instant_reads.emplace();
  }
  void TearDown() override {
    instant_reads.reset();
    StandInPress::TearDown();
    reset_app_hooks();
  }

  // A start while another program holds the file (a folder in its place here): the window has
  // the defaults and holds every save back.
  void start_held() {
    flush_config_saves();  // no earlier save lands in the folder's place
    fs::remove_all(home.file());
    fs::create_directories(home.file());
    pointer.reset();
    app = create_app(*h.gui, load_app_start());
    app->qa_job_timing.sleep = [pauses = qa_pauses](auto d) { pauses->pause(d); };
    pointer = std::make_unique<test::Pointer>(h, *app);
    frames_until_read();
    ASSERT_TRUE(app->config_held);
  }
  // Signed in to the stand-in, its address typed in the card's server field.
  void sign_in_meanwhile() {
    app->config.api_url = server->base_url();
    sign_in(kClient, client_password);
    h.frame(*app);
  }
  void frames_until_read() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    h.frame(*app);
    while (app->config_rereading && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      h.frame(*app);
    }
    ASSERT_FALSE(app->config_rereading);
  }
  // The file as another program leaves it, in place of whatever was there.
  void write_file(const AppConfig& file) {
    flush_config_saves();
    fs::remove_all(home.file());
    std::string text;
    write_config_pretty_json(file, text);
    std::ofstream(home.file()) << text;
  }
  // The file free again, with its earlier content; the banner's Retry pressed.
  void retry_once_free(const AppConfig& file = earlier_file()) {
    write_file(file);
    ASSERT_TRUE(pointer->click("Retry", Where{"velmora_messages"}));
    frames_until_read();
    ASSERT_FALSE(app->config_held);
    h.frame(*app);
    flush_config_saves();
  }
  // The file an earlier run of the admin left on this computer: the admin's token, and a QA
  // report and a check still running of the admin's own.
  AppConfig admin_file() {
    sign_in(kAdmin, admin_password);
    AppConfig c = earlier_file();
    c.api_url = server->base_url();
    c.auth_token = app->config.auth_token;
    c.device_id = app->config.device_id;
    c.last_email = kAdmin;
    QaReport& r = c.qa_reports.front();
    r.title = "ADMIN ONLY REPORT";
    r.query = "admin only query";
    r.user_email = kAdmin;
    c.pending_qa_jobs.front().email = kAdmin;
    return c;
  }
  size_t account_loads_sent() { return count("GET", "/v1/me"); }
  std::optional<test::InstantConfigReads> instant_reads;
  void make_schedule(const std::string& name) {
    app->active_tab = MainTab::Schedules;
    h.frame(*app);
    ASSERT_TRUE(pointer->type(app->schedule_editor.name.empty() ? "e.g. Launch Video US Ranks" : app->schedule_editor.name, name));
    if (app->schedule_editor.keywords_text.empty()) {
      ASSERT_TRUE(pointer->type("best usb microphone", "held keyword"));
    }
    ASSERT_TRUE(pointer->click("Save & Start Schedule"));
    ASSERT_TRUE(schedule_named(app->config, name));
  }
};

TEST_F(HeldSettingsFile, EachChangeMadeMeanwhileSurvivesRetryWithTheFilesContent) {
  std::string signed_in_with;  // the computer id the sign-in was made with
  struct Case {
    const char* what;
    bool sign_in;
    std::function<void()> change;
    std::function<void(const AppConfig&)> kept;
  };
  const Case cases[] = {
      {"the Light theme chosen on the sign-in screen", false,
       [&] { ASSERT_TRUE(pointer->click("Light Theme")); },
       [&](const AppConfig& c) {
         EXPECT_FALSE(c.dark_mode);
         EXPECT_EQ(c.auth_token, "stored-token");  // no sign-in meanwhile: the file's stays
         EXPECT_EQ(c.device_id, earlier_file().device_id);
       }},
      {"a sign-in", true, [&] { signed_in_with = app->config.device_id; },
       [&](const AppConfig& c) {
         EXPECT_EQ(c.auth_token, app->config.auth_token);
         EXPECT_NE(c.auth_token, "stored-token");
         EXPECT_EQ(c.last_email, kClient);
         EXPECT_EQ(c.device_id, signed_in_with);
         EXPECT_EQ(c.api_url, server->base_url());
       }},
      {"a search", true,
       [&] {
         app->active_tab = MainTab::Search;
         h.frame(*app);
         ASSERT_TRUE(pointer->type("lofi hip hop radio, best budget phone 2025...", "while-held query"));
         ASSERT_TRUE(pointer->click("Search & Find"));
         ASSERT_TRUE(pump_until([&] { return !app->search_busy; }));
         ASSERT_FALSE(app->config.history.empty()) << app->error.value_or("");
       },
       [&](const AppConfig& c) {
         ASSERT_FALSE(c.history.empty());
         EXPECT_EQ(c.history[0].query, "while-held query");
       }},
      {"a schedule made", true,
       [&] {
         make_schedule("Made while held");
         EXPECT_TRUE(pointer->shown("Schedule saved!"));
       },
       [&](const AppConfig& c) {
         const ScheduleJob* j = schedule_named(c, "Made while held");
         ASSERT_TRUE(j);
         EXPECT_TRUE(j->enabled);
         EXPECT_EQ(c.schedules.front().name, "Made while held");  // where the editor puts a new one
       }},
      {"a schedule made, then paused", true,
       [&] {
         make_schedule("Paused while held");
         ASSERT_TRUE(pointer->click("Pause", Where{{}, "Paused while held", 0, 0}));
       },
       [&](const AppConfig& c) {
         const ScheduleJob* j = schedule_named(c, "Paused while held");
         ASSERT_TRUE(j);
         EXPECT_FALSE(j->enabled);
       }},
      {"two schedules made, one deleted", true,
       [&] {
         make_schedule("Gone");
         make_schedule("Kept");
         ASSERT_TRUE(pointer->click("Delete", Where{{}, "Gone", 0, 0}));
         ASSERT_FALSE(schedule_named(app->config, "Gone"));
       },
       [&](const AppConfig& c) {
         EXPECT_TRUE(schedule_named(c, "Kept"));
         EXPECT_FALSE(schedule_named(c, "Gone"));
       }},
      {"a setting changed", true,
       [&] {
         app->active_tab = MainTab::Settings;
         h.frame(*app);
         ASSERT_TRUE(pointer->toggle("Include YouTube Shorts in parsed results and rankings"));
         ASSERT_FALSE(app->config.include_shorts);
       },
       [&](const AppConfig& c) { EXPECT_FALSE(c.include_shorts); }},
      {"a QA report stored", true,
       [&] {
         app->active_tab = MainTab::QaChecks;
         h.frame(*app);
         ASSERT_TRUE(pointer->type("best local seo expert", "lawn care hayward"));
         ASSERT_TRUE(pointer->type("https://www.youtube.com/shorts/...", "https://www.youtube.com/shorts/abcdefghijk"));
         qa_checks_end_at_once();
         ASSERT_TRUE(pointer->click("Run Check"));
         ASSERT_TRUE(qa_checks_done());
         ASSERT_FALSE(app->config.qa_reports.empty());
       },
       [&](const AppConfig& c) {
         ASSERT_FALSE(c.qa_reports.empty());
         EXPECT_EQ(c.qa_reports.front().query, "lawn care hayward");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_held();
    if (c.sign_in) sign_in_meanwhile();
    c.change();
    retry_once_free();
    {
      SCOPED_TRACE("the window");
      c.kept(app->config);
      expect_earlier_content(app->config);
    }
    {
      SCOPED_TRACE("the file");
      const AppConfig saved = load_config();
      c.kept(saved);
      expect_earlier_content(saved);
    }
  }
}

// A sign-in made while the file was held hands the record to its account just as a sign-in
// with the file readable does: at Retry the client sees none of the admin's reports, in the
// window or in the file, and the rest of the file stays.
TEST_F(HeldSettingsFile, ASignInMadeMeanwhileGetsNoneOfTheFilesAccountAtRetry) {
  const AppConfig admins = admin_file();
  start_held();
  sign_in_meanwhile();
  retry_once_free(admins);
  ASSERT_TRUE(signed_in(*app));
  ASSERT_TRUE(app->account);
  EXPECT_EQ(app->account->user.email, kClient);
  EXPECT_EQ(app->config.last_email, kClient);
  ASSERT_TRUE(pointer->click("QA Checks"));
  const std::string shown = h.frame_text(*app);
  EXPECT_TRUE(test::has(shown, "QA Checks")) << shown;
  for (const char* admins_own : {"ADMIN ONLY REPORT", "admin only query", kAdmin})
    EXPECT_FALSE(test::has(shown, admins_own)) << admins_own << " shown:\n" << shown;
  for (const AppConfig& c : {app->config, load_config()}) {
    EXPECT_EQ(c.last_email, kClient);
    EXPECT_TRUE(c.qa_reports.empty());
    expect_earlier_content(c, admins);  // the admin's check still running stays the admin's
  }
  const AppConfig held = app->config;

  // The same file readable, the same sign-in (the admin signed out first): the same record.
  write_file(admins);
  pointer.reset();
  app = create_app(*h.gui, load_app_start());
  pointer = std::make_unique<test::Pointer>(h, *app);
  ASSERT_FALSE(app->config_held);
  ASSERT_TRUE(pump_until([&] { return app->account.has_value(); }));
  ASSERT_EQ(app->account->user.email, kAdmin);
  ASSERT_TRUE(pointer->click("Sign Out"));
  sign_in(kClient, client_password);
  EXPECT_EQ(app->config.qa_reports, held.qa_reports);
  EXPECT_EQ(app->config.last_email, held.last_email);
}

// The session is one value: a sign-out made while the file was held stays a sign-out at
// Retry, whatever session the file holds. The window shows the sign-in card, asks the server
// for no account, and the file keeps no token.
TEST_F(HeldSettingsFile, ASignOutMadeMeanwhileStaysASignOutAtRetry) {
  const AppConfig admins = admin_file();
  // The program's own server is the stand-in: the one the file names, and the defaults'.
  test::ScopedEnv api{"VELMORA_API_URL", server->base_url()};
  start_held();
  ASSERT_EQ(app->config.api_url, admins.api_url);
  sign_in_meanwhile();
  ASSERT_TRUE(pointer->click("Sign Out"));
  ASSERT_FALSE(signed_in(*app));
  ASSERT_TRUE(request("POST", "/v1/auth/logout"));
  const size_t loads = account_loads_sent();
  retry_once_free(admins);
  ASSERT_TRUE(pump_until([&] { return app->account_loads == 0; }));
  const std::string shown = h.frame_text(*app);
  EXPECT_FALSE(signed_in(*app));
  EXPECT_FALSE(app->account);
  EXPECT_TRUE(app->admin_users.empty());
  EXPECT_EQ(app->active_tab, MainTab::Search);
  EXPECT_EQ(account_loads_sent(), loads);
  EXPECT_TRUE(test::has(shown, "Forgot password?")) << shown;
  for (const char* not_there : {"Sign Out", "Admin", "ADMIN ONLY REPORT"})
    EXPECT_FALSE(test::has(shown, not_there)) << not_there << " shown:\n" << shown;
  for (const AppConfig& c : {app->config, load_config()}) {
    EXPECT_TRUE(c.auth_token.empty());
    EXPECT_EQ(c.last_email, kClient);
    EXPECT_EQ(c.api_url, server->base_url());
    expect_earlier_content(c, admins);
  }
}

// The server's address typed on the sign-in card in another form (as the tester did: the
// defaults' address with a "/" after it) names the same server: at Retry the file's sign-in
// and computer id stay, and the window is signed in with them. Another server typed there
// takes neither.
TEST_F(HeldSettingsFile, AnAddressTypedForTheSameServerKeepsTheFilesSignInAtRetry) {
  const AppConfig admins = admin_file();
  const std::string base = server->base_url();
  std::string capitals = base;
  for (char& ch : capitals)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  struct Case {
    const char* what;
    std::optional<std::string> defaults;  // the program's own server, that of the defaults
    std::string typed;
    bool kept;
  };
  const Case cases[] = {
      {"the defaults' address with a \"/\" after it", base, base + "/", true},
      {"the defaults' address in capitals and blanks", base, "  " + capitals + "// ", true},
      {"the file's server in another form, the defaults naming another", std::nullopt, base + "/", true},
      {"another server", base, "http://127.0.0.1:9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedEnv api{"VELMORA_API_URL", c.defaults};
    start_held();
    const std::string held_id = app->config.device_id;
    ASSERT_NE(held_id, admins.device_id);
    ASSERT_TRUE(pointer->click("Server..."));
    ASSERT_TRUE(pointer->type(app->config.api_url, c.typed));
    pointer->end_edit();
    ASSERT_EQ(app->config.api_url, c.typed);
    retry_once_free(admins);
    for (const AppConfig& saved : {app->config, load_config()}) {
      if (c.kept) {
        EXPECT_EQ(saved.auth_token, admins.auth_token);
        EXPECT_EQ(saved.device_id, admins.device_id);
        EXPECT_EQ(saved.api_url, admins.api_url);
      } else {
        EXPECT_TRUE(saved.auth_token.empty());
        EXPECT_EQ(saved.device_id, held_id);
        EXPECT_EQ(saved.api_url, c.typed);
      }
      expect_earlier_content(saved, admins);
    }
    ASSERT_TRUE(device_identity());
    EXPECT_EQ(device_identity()->device_id, c.kept ? admins.device_id : held_id);
    if (c.kept) {
      ASSERT_TRUE(pump_until([&] { return app->account.has_value(); }));
      EXPECT_EQ(app->account->user.email, kAdmin);
    } else {
      EXPECT_FALSE(signed_in(*app));
    }
  }
}

}  // namespace
}  // namespace vm
