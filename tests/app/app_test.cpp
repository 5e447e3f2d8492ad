#include "app/app.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <thread>

#include "cloud/device.h"
#include "harness.h"
#include "layout.h"
#include "press.h"
#include "../config/sample_config.h"

namespace vm {
namespace {

class CreateApp : public ::testing::Test {
 protected:
  void SetUp() override { reset_app_hooks(); }
  void write_config(const AppConfig& c) {
    std::string text;
    write_config_pretty_json(c, text);
    std::filesystem::create_directories(home.file().parent_path());
    std::ofstream(home.file()) << text;
  }
  test::ConfigHome home;
  test::Headless h;
};

TEST_F(CreateApp, MissingFileGivesDefaultsWithANewSavedDeviceId) {
  auto app = create_app(*h.gui);
  EXPECT_TRUE(is_valid_device_id(app->config.device_id));
  EXPECT_TRUE(app->config.device_id.starts_with("vl-"));
  EXPECT_EQ(app->config.device_id.size(), 35u);
  ASSERT_TRUE(std::filesystem::exists(home.file()));
  EXPECT_EQ(load_config().device_id, app->config.device_id);
  EXPECT_FALSE(app->config.api_url.empty());
  EXPECT_EQ(app->active_tab, MainTab::Search);
  EXPECT_EQ(app->sort_order, SortOrder::Relevance);
  EXPECT_EQ(app->research_country_code, "US");
  EXPECT_EQ(app->research_top_count, 20u);
  EXPECT_FALSE(app->batch_cancel->load());
  EXPECT_NE(app->batch_cancel, app->schedule_cancel);
}

TEST_F(CreateApp, KeepsAValidDeviceIdAndFillsTheFormsFromTheFile) {
  AppConfig c = app_config_default();
  c.device_id = "abcdefgh-1234567";  // 16 allowed characters, no prefix needed
  c.last_email = "me@example.com";
  c.proxy_country = "Germany";
  c.request_mode = RequestMode::Browser;
  c.include_shorts = false;
  c.scroll_count = 7;
  c.dark_mode = false;
  write_config(c);
  auto app = create_app(*h.gui);
  EXPECT_EQ(app->config.device_id, "abcdefgh-1234567");
  EXPECT_EQ(app->sign_in_email, "me@example.com");
  EXPECT_EQ(app->schedule_editor.proxy_country, "Germany");
  EXPECT_EQ(app->schedule_editor.request_mode, RequestMode::Browser);
  EXPECT_FALSE(app->schedule_editor.include_shorts);
  EXPECT_EQ(app->schedule_editor.scroll_count, 7);
  EXPECT_TRUE(app->schedule_editor.id.starts_with("sched_"));
  EXPECT_FALSE(app->config.dark_mode);
}

// A file that could not be read is set aside, and the banner says once where it went.
TEST_F(CreateApp, AnUnreadableFileIsReportedInTheBannerWithItsNewName) {
  std::filesystem::create_directories(home.file().parent_path());
  std::ofstream(home.file()) << "{\"auth_token\": \"t\",";
  auto app = create_app(*h.gui);
  std::filesystem::path aside;
  for (auto& e : std::filesystem::directory_iterator(home.file().parent_path()))
    if (e.path().filename().string().starts_with("config.json.unreadable-")) aside = e.path();
  ASSERT_FALSE(aside.empty());
  ASSERT_TRUE(app->error.has_value());
  EXPECT_EQ(*app->error, config_set_aside_text(aside));
  EXPECT_NE(app->error->find("could not be read"), std::string::npos);
  EXPECT_NE(app->error->find(aside.string()), std::string::npos);
  // Signed out, the sign-in screen shows it above its card; dismissed, it goes.
  ASSERT_FALSE(signed_in(*app));
  EXPECT_TRUE(test::has(h.frame_text(*app), "Your settings file could not be read"));
  // Signed in, the Search tab shows it.
  app->config.auth_token = "t";
  EXPECT_TRUE(test::has(h.frame_text(*app), "Your settings file could not be read"));

  // The next start finds a good file and says nothing.
  auto again = create_app(*h.gui);
  EXPECT_FALSE(again->error.has_value());
}

// What the program reads while its window opens moves nothing: a start whose window never
// opens cannot tell the user, so the unreadable file stays until one that can.
TEST_F(CreateApp, TheStartReadLeavesAnUnreadableFileForCreateApp) {
  std::filesystem::create_directories(home.file().parent_path());
  std::ofstream(home.file()) << "[1,";
  AppStart start = load_app_start();
  EXPECT_EQ(start.config.outcome, ConfigReadOutcome::Unreadable);
  EXPECT_TRUE(start.dark_logo && start.light_logo);
  EXPECT_TRUE(std::filesystem::exists(home.file()));
  auto app = create_app(*h.gui, std::move(start));
  ASSERT_TRUE(app->error.has_value());
  EXPECT_NE(app->error->find("could not be read"), std::string::npos);
  bool set_aside = false;
  for (auto& e : std::filesystem::directory_iterator(home.file().parent_path()))
    set_aside |= e.path().filename().string().starts_with("config.json.unreadable-");
  EXPECT_TRUE(set_aside);
}

// Reads of the file try again without sleeping; the waits are counted.
struct InstantRereads {
  int waits = 0;
  InstantRereads() {
    ConfigFileWaits w = default_config_file_waits();
    w.read.between.assign(3, std::chrono::milliseconds(100));
    w.read.wait = [this](std::chrono::milliseconds) { ++waits; };
    set_config_file_waits(std::move(w));
  }
  ~InstantRereads() { set_config_file_waits(default_config_file_waits()); }
};

// Frames until the read of the file on its worker has come back and been applied.
void frames_until_read(test::Headless& h, App& app) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (app.config_rereading && std::chrono::steady_clock::now() < end) {
    h.frame(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(app.config_rereading);
}

// A settings file that cannot be opened (a folder in its place here; on Windows, mostly a
// backup, sync or antivirus tool holding it) is never set aside or saved over. The start
// reads once, tries again on a worker, then says so in a banner of its own, on the sign-in
// screen too; Retry reads it again once it is free, and the program then has its content
// with what changed meanwhile on top.
TEST_F(CreateApp, AFileThatCannotBeOpenedHoldsEverySaveUntilRetryReadsIt) {
  InstantRereads rereads;
  std::filesystem::create_directories(home.file());
  AppStart start = load_app_start();
  EXPECT_EQ(start.config.outcome, ConfigReadOutcome::CannotOpen);
  EXPECT_EQ(rereads.waits, 0);  // the window is not held up
  auto app = create_app(*h.gui, std::move(start));
  ASSERT_TRUE(app->config_held);
  EXPECT_TRUE(app->config_held->cannot_open);
  EXPECT_TRUE(app->config_rereading);
  EXPECT_FALSE(app->error);
  EXPECT_FALSE(signed_in(*app));
  frames_until_read(h, *app);
  EXPECT_EQ(rereads.waits, 3);
  ASSERT_TRUE(app->config_held);
  const std::string shown = h.frame_text(*app);
  EXPECT_TRUE(test::has(shown, "Settings not saved:")) << shown;
  EXPECT_TRUE(test::has(shown, config_held_text(*app->config_held))) << shown;
  EXPECT_NE(config_held_text(*app->config_held).find("Nothing will be saved"), std::string::npos);

  // What changes meanwhile is not written over it.
  app->config.dark_mode = false;
  save_app_config(*app);
  commit_app_config_save(*app);
  flush_config_saves();
  EXPECT_TRUE(std::filesystem::is_directory(home.file()));

  // The file is free again; the user presses Retry.
  AppConfig stored = app_config_default();
  stored.auth_token = "stored-token";
  stored.api_url = "http://127.0.0.1:9";
  stored.device_id = "vl-00000000000000000000000000abcdef";
  stored.last_email = "me@example.com";
  HistoryEntry entry;
  entry.query = "kept";
  stored.history.push_back(entry);
  std::filesystem::remove(home.file());
  write_config(stored);
  test::Pointer press(h, *app);
  ASSERT_TRUE(press.click("Retry", {"velmora_messages"}));
  frames_until_read(h, *app);
  EXPECT_FALSE(app->config_held);
  EXPECT_TRUE(signed_in(*app));
  EXPECT_EQ(app->config.auth_token, "stored-token");
  EXPECT_EQ(app->config.history.size(), 1u);
  EXPECT_FALSE(app->config.dark_mode);  // the change made while held, on top of the file's record
  EXPECT_EQ(app->sign_in_email, "me@example.com");
  ASSERT_NE(device_identity(), nullptr);
  EXPECT_EQ(device_identity()->device_id, stored.device_id);
  EXPECT_FALSE(config_saves_held());
  EXPECT_EQ(load_config(), app->config);  // saved again
}

// A sign-in made while the file was held belongs to the computer id it signed in with:
// Retry keeps the two together, whatever id the file holds, so the account never counts
// this computer twice.
TEST_F(CreateApp, ASignInMadeWhileTheFileWasHeldKeepsItsComputerIdThroughRetry) {
  InstantRereads rereads;
  std::filesystem::create_directories(home.file());
  auto app = create_app(*h.gui, load_app_start());
  frames_until_read(h, *app);
  ASSERT_TRUE(app->config_held);
  // The id this process uses, as the program's start sets it from the record it has.
  const std::string signed_in_with = app->config.device_id;
  replace_device_identity(DeviceIdentity{signed_in_with, device_name_from_env()});
  // What a sign-in leaves: the token, for this computer's id.
  app->config.auth_token = "new-sign-in-token";
  app->config.last_email = "new@example.com";

  AppConfig stored = app_config_default();
  stored.device_id = "vl-00000000000000000000000000abcdef";
  stored.auth_token = "old-token";
  stored.dark_mode = false;
  std::filesystem::remove(home.file());
  write_config(stored);
  test::Pointer pointer(h, *app);
  ASSERT_TRUE(pointer.click("Retry"));
  frames_until_read(h, *app);
  ASSERT_FALSE(app->config_held);
  EXPECT_EQ(app->config.auth_token, "new-sign-in-token");
  EXPECT_EQ(app->config.device_id, signed_in_with);
  EXPECT_EQ(device_identity()->device_id, signed_in_with);
  EXPECT_FALSE(app->config.dark_mode);  // the rest is the file's
  flush_config_saves();
  const AppConfig saved = load_config();
  EXPECT_EQ(saved.auth_token, "new-sign-in-token");
  EXPECT_EQ(saved.device_id, signed_in_with);
}

// Frames until a save's outcome has come back from the writer thread and been applied.
void frames_until_saved(test::Headless& h, App& app, bool failed) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  h.frame(app);
  while (app.save_failure.has_value() != failed && std::chrono::steady_clock::now() < end) {
    flush_config_saves();
    h.frame(app);
  }
  ASSERT_EQ(app.save_failure.has_value(), failed);
}

// A save that fails stays pending: the banner says so and offers Retry, and it is tried
// again by Retry, by the timer while the failure lasts, and with the next change (a close
// of the window asks about it: closing_test).
TEST_F(CreateApp, AFailedSaveStaysPendingUntilItIsWritten) {
  auto app = create_app(*h.gui);
  app->config.auth_token = "token";  // the main window, with the banner above the tab
  app->config.api_url = "http://127.0.0.1:9";
  h.frame(*app);
  // A folder in the file's place: no rename can replace it.
  auto block = [&] {
    std::filesystem::remove(home.file());
    std::filesystem::create_directories(home.file() / "in-the-way");
  };
  auto unblock = [&] { std::filesystem::remove_all(home.file()); };
  auto change = [&](const std::string& query) {
    HistoryEntry e;
    e.query = query;
    push_history_entry(app->config, e);
    save_app_config(*app);
  };

  struct Case {
    const char* how;
    std::function<void()> retry;
  };
  const Case cases[] = {
      {"Retry pressed", [&] { ASSERT_TRUE(test::Pointer(h, *app).click("Retry")); }},
      {"the timer", [&] { app->save_failure->retry_at = SteadyClock::now(); }},
      {"the next change", [&] { change("the next change"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    block();
    change(std::string("kept through ") + c.how);
    frames_until_saved(h, *app, true);
    const std::string shown = h.frame_text(*app);
    EXPECT_TRUE(test::has(shown, "Settings not saved:")) << shown;
    EXPECT_TRUE(test::has(shown, app->save_failure->text)) << shown;
    EXPECT_TRUE(test::has(shown, "Retry")) << shown;
    EXPECT_FALSE(app->error);  // not the error banner, which has only Dismiss
    // Nothing tries again before its time.
    h.frame(*app);
    flush_config_saves();
    EXPECT_TRUE(std::filesystem::is_directory(home.file()));

    unblock();
    c.retry();
    frames_until_saved(h, *app, false);
    flush_config_saves();
    EXPECT_EQ(load_config().history, app->config.history);
    EXPECT_FALSE(test::has(h.frame_text(*app), "Settings not saved:"));
  }
}

// A paused job (nothing runs it meanwhile) of `runs` runs of four keyword results each.
ScheduleJob job_with_runs(uint32_t runs) {
  ScheduleJob job = test::schedule_with_runs(1, runs, 4);
  job.enabled = false;
  return job;
}

// A save that had to leave the oldest schedule results out of the file says so in the
// banner, and the record leaves them out too, so screen and file agree.
TEST_F(CreateApp, ASaveThatLeavesOldResultsOutTellsTheUser) {
  test::ScopedLimit limit(64 << 10);
  auto app = create_app(*h.gui);
  app->config.schedules.push_back(job_with_runs(60));
  ASSERT_GT(config_text(app->config).size(), 64u << 10);
  save_app_config(*app);
  commit_app_config_save(*app);
  auto m = test::wait_message(*app);
  ASSERT_TRUE(m);
  ASSERT_TRUE(std::holds_alternative<ConfigTrimmed>(*m));
  const std::string told = config_trim_text(std::get<ConfigTrimmed>(*m).trim);
  apply_message(*app, *h.gui, *m);
  ASSERT_TRUE(app->error);
  EXPECT_EQ(*app->error, told);
  const auto& logs = app->config.schedules[0].run_logs;
  EXPECT_EQ(logs.size(), 60u);
  EXPECT_EQ(logs.front().results.size(), 4u);
  EXPECT_TRUE(logs.back().results.empty());
  EXPECT_EQ(load_config(), app->config);
  EXPECT_TRUE(test::has(h.frame_text(*app), "The settings file reached its size limit"));
}


// What a save left out is told until the user dismisses it: a window closed before the word
// reached its banner tells it at the next start, and so does every start after one that showed
// it without its Dismiss pressed. Dismissed, it is gone from the file and from every start after.
TEST_F(CreateApp, WhatASaveLeftOutIsToldAtEveryStartUntilDismissed) {
  test::ScopedLimit limit(64 << 10);
  {
    auto app = create_app(*h.gui);
    app->config.schedules.push_back(job_with_runs(60));
    ASSERT_GT(config_text(app->config).size(), 64u << 10);
    save_app_config(*app);  // outside a frame: handed to the writer at once
    flush_config_saves();
    // The window closes before the writer's word reaches it.
  }
  const std::optional<std::string> notice = load_config().trim_notice;
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("The settings file reached its size limit of 64 MB, so the keyword results of the "))
      << *notice;

  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    auto app = create_app(*h.gui);
    app->config.auth_token = "token";  // the main window
    app->config.api_url = "http://127.0.0.1:9";
    const std::string shown = h.frame_text(*app);
    EXPECT_TRUE(test::has(shown, "Error:" + *notice)) << shown;
    for (int i = 0; i < 3; ++i) h.frame(*app);  // seen for frames, never dismissed
  }

  auto app = create_app(*h.gui);
  app->config.auth_token = "token";
  app->config.api_url = "http://127.0.0.1:9";
  app->active_tab = MainTab::Settings;
  test::LayoutWatch watch(h, *app);
  test::Pointer press(h, *app);
  // The banner floats over the tab: nothing moves when it goes.
  EXPECT_TRUE(watch.holds([&] { ASSERT_TRUE(press.click("Dismiss", {"velmora_messages"})); }));
  EXPECT_FALSE(app->error);
  EXPECT_FALSE(app->config.trim_notice);
  EXPECT_FALSE(test::has(h.frame_text(*app), "size limit"));
  flush_config_saves();
  const AppConfig file = load_config();
  EXPECT_FALSE(file.trim_notice);
  EXPECT_EQ(file.schedules, app->config.schedules);  // nothing else changed
  app.reset();
  EXPECT_FALSE(create_app(*h.gui)->error);
}

// Another error dismissed leaves the notice waiting: only its own Dismiss is its seeing.
TEST_F(CreateApp, DismissingAnotherErrorLeavesTheNoticeForTheNextStart) {
  AppConfig stored = app_config_default();
  stored.trim_notice = "The settings file reached its size limit of 64 MB, so all 200 stored QA reports were removed.";
  write_config(stored);
  auto app = create_app(*h.gui);
  ASSERT_EQ(app->error, stored.trim_notice);
  app->error = "Search failed";  // another message took the banner
  ASSERT_TRUE(test::Pointer(h, *app).click("Dismiss"));
  EXPECT_FALSE(app->error);
  EXPECT_EQ(app->config.trim_notice, stored.trim_notice);
  flush_config_saves();
  EXPECT_EQ(load_config().trim_notice, stored.trim_notice);
}

// A banner showing the notice, and a later save that leaves more out without a banner of its
// own (one that tells the status line): the banner shows the record's notice, both joined, so
// its Dismiss clears it from the record, the file and every start after.
TEST_F(CreateApp, DismissAfterASecondTrimClearsTheJoinedNotice) {
  AppConfig stored = app_config_default();
  stored.trim_notice = "The settings file reached its size limit of 64 MB, so all 200 stored QA reports were removed.";
  write_config(stored);
  test::ScopedLimit limit(64 << 10);
  {
    auto app = create_app(*h.gui);
    ASSERT_EQ(app->error, stored.trim_notice);
    h.frame(*app);
    app->config.schedules.push_back(job_with_runs(60));
    save_app_config(*app, SaveNotice::StatusLine);
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (app->config.trim_notice == stored.trim_notice && std::chrono::steady_clock::now() < end) {
      flush_config_saves();
      h.frame(*app);
    }
    ASSERT_NE(app->config.trim_notice, stored.trim_notice);
    ASSERT_TRUE(app->config.trim_notice);
    EXPECT_EQ(app->error, app->config.trim_notice);
    EXPECT_TRUE(test::has(h.frame_text(*app), "Error:" + *app->config.trim_notice));
    ASSERT_TRUE(test::Pointer(h, *app).click("Dismiss"));
    EXPECT_FALSE(app->error);
    EXPECT_FALSE(app->config.trim_notice);
    flush_config_saves();
    EXPECT_FALSE(load_config().trim_notice);
  }
  EXPECT_FALSE(create_app(*h.gui)->error);
}

// A save refused because the settings alone would pass what a file may hold: the banner says
// what takes the room and offers no Retry, the timer does not try it again (it cannot help),
// and the change that makes it smaller is saved and ends the banner.
TEST_F(CreateApp, ASaveTooLargeForTheFileSaysWhatIsLargeAndOffersNoRetry) {
  test::ScopedLimit limit(64 << 10);
  auto app = create_app(*h.gui);
  app->config.auth_token = "token";
  app->config.api_url = "http://127.0.0.1:9";
  h.frame(*app);
  ScheduleJob job = new_schedule_job();
  job.name = "Every mic";
  for (int i = 0; i < 7000; ++i) job.keywords_text += fmt::format("usb mic {}\n", i);
  app->config.schedules.push_back(job);
  save_app_config(*app);
  frames_until_saved(h, *app, true);
  ASSERT_TRUE(app->save_failure->too_large);
  const std::string shown = h.frame_text(*app);
  EXPECT_TRUE(test::has(shown, "Settings not saved:")) << shown;
  EXPECT_TRUE(test::has(shown, "the keyword list of the schedule \"Every mic\" takes")) << shown;
  EXPECT_FALSE(test::has(shown, "Retry")) << shown;
  EXPECT_FALSE(test::Pointer(h, *app).click("Retry"));

  // Its time comes and goes: nothing is tried again.
  const uint64_t copies = config_copies_queued();
  app->save_failure->retry_at = SteadyClock::now();
  h.frame(*app);
  h.frame(*app);
  EXPECT_EQ(config_copies_queued(), copies);

  app->config.schedules[0].keywords_text = "usb mic";
  save_app_config(*app);
  frames_until_saved(h, *app, false);
  EXPECT_FALSE(test::has(h.frame_text(*app), "Settings not saved:"));
  flush_config_saves();
  EXPECT_EQ(load_config().schedules.at(0).keywords_text, "usb mic");
}

TEST_F(CreateApp, LoadsBothLogosAsNamedTextures) {
  auto app = create_app(*h.gui);
  ASSERT_TRUE(app->dark_logo);
  ASSERT_TRUE(app->light_logo);
  EXPECT_EQ((*app->dark_logo)->name(), "logo_dark");
  EXPECT_EQ((*app->light_logo)->name(), "logo_light");
  EXPECT_EQ((*app->light_logo)->height(), 120u);
}

TEST_F(CreateApp, WithAStoredTokenTheAccountRefreshStartsBeforeTheFirstFrame) {
  httplib::Server server;
  std::string seen_auth;
  server.Get("/v1/me", [&](const httplib::Request& req, httplib::Response& res) {
    seen_auth = req.get_header_value("Authorization");
    res.set_content(R"({"user":{"email":"me@example.com","role":"admin"},"cloud_ready":true})", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  auto running = std::make_unique<test::ServerThread<httplib::Server>>(server);
  AppConfig c = app_config_default();
  c.api_url = "http://127.0.0.1:" + std::to_string(port) + "/";
  c.auth_token = "stored-token";
  write_config(c);

  auto app = create_app(*h.gui);
  auto m = test::wait_message(*app);
  running.reset();
  ASSERT_TRUE(m);
  ASSERT_TRUE(std::holds_alternative<AccountLoaded>(*m));
  EXPECT_EQ(seen_auth, "Bearer stored-token");
  apply_message(*app, *h.gui, *m);
  ASSERT_TRUE(app->account);
  EXPECT_EQ(app->account->user.role, "admin");
  EXPECT_GT(h.wakes, 0);  // the worker asked for a frame
}

TEST_F(CreateApp, WithoutATokenNothingIsStarted) {
  auto app = create_app(*h.gui);
  EXPECT_FALSE(test::wait_message(*app, std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace vm
