/*
 * Tests for the app's message pump. A message goes in through the app's sender, and
 * poll_worker_messages applies it to the App state. The tests then check fields, the status line,
 * the error banner and the configuration file. Saving happens in steps: a change asks for a save,
 * commit_app_config_save queues one copy of the settings, flush_config_saves waits for the disk,
 * and load_config reads the file back. The tests also fix which failures count as refusals that
 * sign the user out, and how thumbnail requests are planned.
 */
#include "app/pump.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "app/session.h"
#include "harness.h"

namespace vm {
namespace {

// An App as create_app leaves it, signed in, with its configuration in a private folder.
class Pump : public ::testing::Test {
 protected:
  // Hooks are reset before the app is built, so an applier registered by an earlier test, such as
  // ARegisteredApplierReplacesTheDefault, does not stay in place.
  void SetUp() override {
    reset_app_hooks();
    app = create_app(*h.gui);
    // Nothing here may reach a server: sign-outs tell a closed loopback port.
    app->config.api_url = "http://127.0.0.1:9";
    // A non-empty token makes the app start signed in; later tests check whether it is kept as
    // "tok", replaced or cleared.
    app->config.auth_token = "tok";
  }
  // Polls once right after sending, so the message is applied before the next assertion. The save
  // it may ask for is not committed here; saved() does that.
  void send(AppMessage m) {
    app->sender.send(std::move(m));
    poll_worker_messages(*app, *h.gui);
  }
  // The file once the save the applied messages asked for is made, as at a frame's end.
  AppConfig saved() {
    // Commits the pending save first, so the file read back reflects the messages applied so far.
    commit_app_config_save(*app);
    return load_config();
  }

  // Members are built in declaration order and destroyed in reverse, so the config home outlives
  // the GUI and the app.
  test::ConfigHome home;
  test::Headless h;
  // Built in SetUp, once the hooks are reset.
  std::unique_ptr<App> app;
};

TEST_F(Pump, AFailedQueuedSaveReachesTheBannerOnTheNextFrame) {
  // A plain file at the config folder's path makes creating that folder fail.
  std::filesystem::remove_all(home.dir() / "Velmora");
  std::ofstream(home.dir() / "Velmora") << "a file where the folder should be";
  save_app_config(*app);
  commit_app_config_save(*app);
  // commit only queues the write, so no failure can be known yet.
  EXPECT_FALSE(app->save_failure);  // the caller never waits for the disk
  // The failure is recorded only after the queued write has run, and it reaches the App only on
  // the next poll.
  flush_config_saves();
  poll_worker_messages(*app, *h.gui);
  ASSERT_TRUE(app->save_failure);
  // The text is the app's prefix followed by the system's error text for an existing path.
  EXPECT_EQ(app->save_failure->text, "Could not create config directory: File exists");
}

// However many changes the messages of a frame make, the record is copied for the disk
// once, at the frame's end: a finished 100-keyword run adds 100 History entries.
TEST_F(Pump, AFrameCopiesTheSettingsForTheDiskOnceWhateverItsMessagesChange) {
  // A first frame and flush settle any save from startup, so the baseline below counts only this
  // test's copies.
  h.frame(*app);
  flush_config_saves();
  const uint64_t before = config_copies_queued();
  for (int i = 0; i < 100; ++i) {
    HistoryEntry e;
    e.query = "keyword " + std::to_string(i);
    SearchResponse r;
    r.query = e.query;
    app->search_busy = true;
    // These are only queued; none is applied until the next frame.
    app->sender.send(Posted<AppMessage>(AppMessage(SearchFinished{Result<SearchResponse>(std::move(r))})));
  }
  // This frame applies all 100 messages and copies the settings once, when it ends.
  h.frame(*app);
  EXPECT_EQ(config_copies_queued() - before, 1u);
  flush_config_saves();
  EXPECT_EQ(load_config().history.size(), 100u);
  // History is newest first, so the last one sent, "keyword 99", is at the front.
  EXPECT_EQ(load_config().history.front().query, "keyword 99");
}

// The token defaults to a non-empty value. Passing "" gives an empty token rather than no token,
// which SignInFinished treats as a missing session.
Me account(std::string email, std::optional<std::string> token = "new-token", bool cloud_ready = true) {
  Me me;
  me.token = std::move(token);
  me.user.email = std::move(email);
  me.user.role = "user";
  me.cloud_ready = cloud_ready;
  return me;
}

QaReport report(int64_t id, std::string video_id, bool passed = false) {
  QaReport r;
  r.id = id;
  r.video_id = std::move(video_id);
  r.passed = passed;
  return r;
}

// The third field is true exactly when the status is 401.
CloudError refusal(uint16_t status, std::string message) {
  return CloudError{std::move(message), status, status == 401};
}

TEST_F(Pump, AppliesEveryMessageOfAFrameInSendingOrder) {
  app->running_schedule_id = "s1";
  // Ten progress messages are queued before a single poll.
  for (size_t i = 0; i < 10; ++i) app->sender.send(ScheduleProgress{"s1", i, 10, "query " + std::to_string(i)});
  poll_worker_messages(*app, *h.gui);
  // Index 9 and "query 9" show that every message was applied and the last one sent won.
  EXPECT_EQ(app->schedule_progress_index, 9u);
  EXPECT_EQ(app->schedule_progress_text, "query 9");
  // The one poll drained the whole queue.
  EXPECT_FALSE(app->receiver.try_recv());
}

TEST_F(Pump, ARegisteredApplierReplacesTheDefault) {
  std::vector<size_t> seen;
  // The lambda only records the index, so the default handling of BatchRowStarted does not run.
  app_hooks().set_applier<BatchRowStarted>([&](App&, GuiContext&, BatchRowStarted& m) { seen.push_back(m.index); });
  send(BatchRowStarted{3});
  send(BatchRowStarted{4});
  EXPECT_EQ(seen, (std::vector<size_t>{3, 4}));
}

// 401 and 402 are always refusals. 403 is a refusal only when the message contains "suspended" in
// lower case. 500 and a status of 0 (no reply) never are.
TEST(RefusalRule, ServerFailures) {
  struct Case {
    CloudError error;
    bool refusal;
  };
  const Case cases[] = {
      {refusal(401, "anything"), true},
      {refusal(402, "Payment required"), true},
      {refusal(403, "Your account is suspended."), true},
      {refusal(403, "Account Suspended"), false},  // the word is matched as written
      {refusal(403, "Forbidden"), false},
      {refusal(500, "suspended"), false},
      {CloudError{"Can't reach the Velmora server", 0, false}, false},
  };
  // The message and status identify the failing row.
  for (const auto& c : cases) EXPECT_EQ(is_refusal(c.error), c.refusal) << c.error.message << " " << c.error.status;
}

TEST(RefusalRule, SearchFailureTexts) {
  const std::pair<const char*, bool> cases[] = {
      {"Please sign in to use Velmora Cloud.", true},
      {"please sign in to use Velmora Cloud.", false},
      {"Session expired: sign in again.", true},
      {"Your account is suspended.", true},
      {"Your subscription ended on 2025-01-01.", true},
      {"YouTube returned HTTP 429", false},
      {"", false},
  };
  // Matching is case-sensitive: the lower-case "please" and the empty text are not refusals.
  for (const auto& [text, want] : cases) EXPECT_EQ(is_refusal_text(text), want) << text;
}

// A refusal signs the user out from any reply, here a QA report list from the admin view.
TEST_F(Pump, ARefusalSignsOutAndKeepsWhatTheUserOwns) {
  HistoryEntry kept;
  kept.query = "kept";
  app->config.history.push_back(kept);
  app->account = account("a@b.c");
  app->admin_loaded = true;
  app->active_tab = MainTab::Admin;
  app->status = StatusLine{"old status", SteadyClock::now()};
  // A 401 is a refusal, so its message goes to the sign-in screen instead of the banner.
  send(AdminQaReportsLoaded{Err{refusal(401, "Session expired. Please sign in again.")}, {}});
  EXPECT_TRUE(app->config.auth_token.empty());
  EXPECT_FALSE(app->account);
  EXPECT_EQ(app->sign_in_error, "Session expired. Please sign in again.");
  EXPECT_FALSE(app->admin_loaded);
  EXPECT_EQ(app->active_tab, MainTab::Search);
  // Both cancel flags are set as part of signing out.
  EXPECT_TRUE(app->batch_cancel->load());
  EXPECT_TRUE(app->schedule_cancel->load());
  // The status line is left as it was, and no banner is raised.
  EXPECT_EQ(app->status->text, "old status");
  EXPECT_FALSE(app->error);
  // The cleared token reaches the file while history is kept.
  const AppConfig file = saved();
  EXPECT_TRUE(file.auth_token.empty());
  ASSERT_EQ(file.history.size(), 1u);
}

TEST_F(Pump, OtherServerFailuresGoToTheBanner) {
  app->research_busy = true;
  // A 403 without "suspended" is not a refusal, so it only clears the busy flag and sets the
  // banner.
  send(ResearchFinished{Err{refusal(403, "Research is not enabled for this plan.")}});
  EXPECT_FALSE(app->research_busy);
  EXPECT_EQ(app->error, "Research is not enabled for this plan.");
  EXPECT_EQ(app->config.auth_token, "tok");
}

TEST_F(Pump, SignInStoresTheSessionAndSwitchesAnUnreadyCloudToDirect) {
  app->config.auth_token.clear();
  // The stored e-mail differs from the server's only in letter case.
  app->config.last_email = "Someone@Example.com";
  app->config.qa_reports.push_back(report(7, "v"));
  app->config.provider = Provider::Cloud;
  app->sign_in_busy = true;
  app->sign_in_password = "secret";
  send(SignInFinished{account("someone@example.com", "t1", false)});
  EXPECT_FALSE(app->sign_in_busy);
  EXPECT_EQ(app->config.auth_token, "t1");
  // last_email takes the server's form of the address.
  EXPECT_EQ(app->config.last_email, "someone@example.com");
  EXPECT_EQ(app->config.qa_reports.size(), 1u);  // same e-mail in other letter case
  // cloud_ready is false, so the Cloud provider is switched to Direct.
  EXPECT_EQ(app->config.provider, Provider::Direct);
  EXPECT_TRUE(app->sign_in_password.empty());
  EXPECT_EQ(app->status->text, "Signed in as someone@example.com");
  ASSERT_TRUE(app->account);
  EXPECT_EQ(saved().auth_token, "t1");

  // Another account starts with no stored reports.
  send(SignInFinished{account("other@example.com", "t2")});
  // A different address drops the reports stored for the previous one.
  EXPECT_TRUE(app->config.qa_reports.empty());
}

TEST_F(Pump, SignInWithoutASessionOrWithAFailureStaysSignedOut) {
  app->config.auth_token.clear();
  // An empty token counts as a failed sign-in with its own message.
  send(SignInFinished{account("a@b.c", "")});
  EXPECT_EQ(app->sign_in_error, "The server didn't return a session. Try again.");
  EXPECT_TRUE(app->config.auth_token.empty());
  send(SignInFinished{Err{refusal(401, "Wrong email or password.")}});
  EXPECT_EQ(app->sign_in_error, "Wrong email or password.");
  EXPECT_FALSE(app->account);
}

TEST_F(Pump, AccountRefreshKeepsTheOldAccountOnAnOrdinaryFailure) {
  // A refresh takes the account but never the token in the reply.
  send(AccountLoaded{account("a@b.c", "ignored")});
  ASSERT_TRUE(app->account);
  EXPECT_EQ(app->config.auth_token, "tok");  // a token in the reply is not taken
  // A 500 is neither a refusal nor shown in the banner, so the old account stays.
  send(AccountLoaded{Err{refusal(500, "Server returned HTTP 500 Internal Server Error")}});
  EXPECT_TRUE(app->account);
  EXPECT_FALSE(app->error);
  // 402 is a refusal, so the refresh signs the user out.
  send(AccountLoaded{Err{refusal(402, "Your subscription ended.")}});
  EXPECT_FALSE(app->account);
  EXPECT_EQ(app->sign_in_error, "Your subscription ended.");
}

TEST_F(Pump, ForgotPasswordShowsANoticeOrTheFailure) {
  app->sign_in_busy = true;
  // An empty success reply yields the notice text, expected here exactly, including its leading
  // space.
  send(ForgotPasswordFinished{std::string("")});
  EXPECT_EQ(app->sign_in_notice, " Check your inbox (and spam), then come back and sign in.");
  // A status of 0 is no refusal, but this flow shows its failure on the sign-in screen.
  send(ForgotPasswordFinished{Err{refusal(0, "The Velmora server took too long to respond. Try again.")}});
  EXPECT_EQ(app->sign_in_error, "The Velmora server took too long to respond. Try again.");
  EXPECT_FALSE(app->sign_in_busy);
}

TEST_F(Pump, PasswordChangeReplacesTheTokenOnlyWhenOneCame) {
  app->current_password = "a";
  app->new_password = "b";
  // An empty token in the reply keeps the current one, though the password fields are cleared.
  send(PasswordChanged{std::string("")});
  EXPECT_EQ(app->config.auth_token, "tok");
  EXPECT_TRUE(app->new_password.empty());
  EXPECT_EQ(app->status->text, "Password changed. Other devices were signed out.");
  send(PasswordChanged{std::string("tok2")});
  EXPECT_EQ(app->config.auth_token, "tok2");
  EXPECT_EQ(saved().auth_token, "tok2");
}

TEST_F(Pump, QaProgressCountsOnlyForChecksInFlight) {
  // Progress for a video not in qa_in_flight is dropped.
  send(QaProgress{"vid00000001", "Opening video"});
  EXPECT_TRUE(app->qa_progress.empty());
  app->qa_in_flight.insert("vid00000001");
  send(QaProgress{"vid00000001", "Opening video"});
  // A later step replaces the earlier text for the same video.
  send(QaProgress{"vid00000001", "Checking buttons"});
  EXPECT_EQ(app->qa_progress.at("vid00000001"), "Checking buttons");
}

TEST_F(Pump, FinishedQaCheckIsStoredOnceById) {
  app->qa_in_flight.insert("v1");
  app->config.qa_reports.push_back(report(5, "old"));
  BatchDone found;
  found.found = true;
  found.matched_video_id = "v1";
  // Three rows make the row index 2 in the next message valid.
  app->batch_rows.assign(3, BatchRow{"q", "", found});
  // Id 5 matches the stored report, so it is replaced, not added; the row index also files the
  // report under row 2.
  send(QaCheckFinished{"v1", size_t(2), report(5, "v1", true)});
  EXPECT_TRUE(app->qa_in_flight.empty());
  ASSERT_EQ(app->config.qa_reports.size(), 1u);
  EXPECT_EQ(app->config.qa_reports[0].video_id, "v1");
  EXPECT_EQ(app->batch_row_qa_reports.at(2).video_id, "v1");

  app->qa_in_flight.insert("v2");
  // The failure text is prefixed with the video id, and the id leaves qa_in_flight.
  send(QaCheckFinished{"v2", std::nullopt, Err{refusal(502, "Browser crashed")}});
  EXPECT_EQ(app->error, "QA check for v2 failed: Browser crashed");
  EXPECT_TRUE(app->qa_in_flight.empty());
}

TEST_F(Pump, ResearchEntersTheHistoryOnceAndKeywordsWarn) {
  ResearchReport r;
  r.id = 11;
  r.query = "lofi beats";
  r.country = "DE";
  r.stats.results = 20;
  r.stats.verdict = "Medium";
  app->research_busy = true;
  app->research_view = ResearchView::History;
  send(ResearchFinished{r, true});
  // Sending the same report twice still leaves one history entry.
  send(ResearchFinished{r, true});
  EXPECT_EQ(app->research_history.size(), 1u);
  EXPECT_EQ(app->research_query, "lofi beats");
  EXPECT_EQ(app->research_country_code, "DE");
  EXPECT_EQ(app->research_view, ResearchView::CompetitorAnalysis);
  // Built as "<results> ranking videos analyzed · <verdict>" after the product prefix.
  EXPECT_EQ(app->status->text, "Velmora Research: 20 ranking videos analyzed \u00b7 Medium");

  // A stored report opened by its id joins the list only when it is the user's own.
  app->config.last_email = "me@example.test";
  ResearchReport theirs = r;
  theirs.id = 12;
  theirs.user_email = "client@example.test";
  // false marks a stored report opened by id. Someone else's is shown but not added to the
  // history.
  send(ResearchFinished{theirs, false});
  EXPECT_EQ(app->research_history.size(), 1u);
  EXPECT_EQ(app->research_report->id, 12);  // shown all the same
  ResearchReport mine = r;
  mine.id = 13;
  // The owner is compared without letter case, and the report goes in front.
  mine.user_email = "Me@Example.test";
  send(ResearchFinished{mine, false});
  ASSERT_EQ(app->research_history.size(), 2u);
  EXPECT_EQ(app->research_history[0].id, 13);

  KeywordsResult k;
  k.volumes.resize(2);
  k.ideas.resize(3);
  k.warning = "Ideas are limited for this location.";
  send(KeywordsFinished{k});
  EXPECT_EQ(app->error, "Ideas are limited for this location.");
  // 2 volumes plus 3 ideas give "5 keywords"; the warning goes to the banner.
  EXPECT_EQ(app->status->text, "Keyword data loaded for 5 keywords");
  ASSERT_TRUE(app->keywords_result);
}

TEST_F(Pump, LoadedListsReplaceTheOldOnesAndFailuresKeepThem) {
  app->research_history.resize(3);
  // A loaded list replaces the three entries held before.
  send(ResearchHistoryLoaded{ListReply<ResearchReport>{std::vector<ResearchReport>(1), {}}});
  EXPECT_EQ(app->research_history.size(), 1u);
  // A failure keeps the last list and shows its message in the banner.
  send(ResearchHistoryLoaded{Err{refusal(500, "boom")}});
  EXPECT_EQ(app->research_history.size(), 1u);
  EXPECT_EQ(app->error, "boom");

  app->admin_busy = true;
  AdminOverview overview;
  overview.users = 4;
  send(AdminLoaded{std::make_pair(overview, ListReply<AdminUser>{std::vector<AdminUser>(4), {}})});
  EXPECT_FALSE(app->admin_busy);
  EXPECT_EQ(app->admin_users.size(), 4u);

  // Computers of a panel since closed are dropped, failures too.
  app->devices_client_id = "c1";
  // Devices for a client other than devices_client_id are dropped.
  send(DevicesLoaded{"c2", ListReply<Device>{std::vector<Device>(2), {}}});
  EXPECT_TRUE(app->client_devices.empty());
  send(DevicesLoaded{"c1", ListReply<Device>{std::vector<Device>(2), {}}});
  EXPECT_EQ(app->client_devices.size(), 2u);
}

// A reply whose lists came longer than their counts is taken as far as it was kept, and the
// status line says what was left out, after what it says of the reply anyway.
TEST_F(Pump, WhatARepliesListsLeftOutIsToldOnTheStatusLine) {
  // The type, the count the server sent and the count kept appear in the status text. The count
  // sent is written with thousands separators.
  const json::HeldLists reports{1, "reports", 1000000, 100};
  const std::string told = "The server sent 1,000,000 reports; the first 100 are listed.";
  app->devices_client_id = "c1";
  struct Case {
    const char* what;
    AppMessage message;
    std::function<size_t()> listed;
  } cases[] = {
      {"history", ResearchHistoryLoaded{ListReply<ResearchReport>{std::vector<ResearchReport>(100), reports}},
       [&] { return app->research_history.size(); }},
      {"clients' research", AdminResearchLoaded{ListReply<ResearchReport>{std::vector<ResearchReport>(100), reports}},
       [&] { return app->admin_research_reports.size(); }},
      {"clients' QA reports", AdminQaReportsLoaded{ListReply<QaReport>{std::vector<QaReport>(100), reports}},
       [&] { return app->admin_qa_reports.size(); }},
      {"clients", AdminLoaded{std::pair{AdminOverview{}, ListReply<AdminUser>{std::vector<AdminUser>(100), reports}}},
       [&] { return app->admin_users.size(); }},
      {"computers", DevicesLoaded{"c1", ListReply<Device>{std::vector<Device>(100), reports}},
       [&] { return app->client_devices.size(); }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared each time, so the text checked comes from this message alone.
    app->status.reset();
    send(std::move(c.message));
    EXPECT_EQ(c.listed(), 100u);
    ASSERT_TRUE(app->status);
    EXPECT_EQ(app->status->text, told);
  }

  // A list in full says nothing.
  app->status.reset();
  // A reply with no held note leaves the status empty.
  send(ResearchHistoryLoaded{ListReply<ResearchReport>{std::vector<ResearchReport>(3), {}}});
  EXPECT_FALSE(app->status);

  ResearchReport r;
  r.stats.results = 100;
  r.stats.verdict = "Worth a try";
  r.held = {2, "videos", 1000000, 100};
  // The held note follows the research summary, joined by ". ".
  send(ResearchFinished{r, true});
  EXPECT_EQ(app->status->text,
            "Velmora Research: 100 ranking videos analyzed \u00b7 Worth a try. The server sent 1,000,000 videos; the "
            "first 100 are listed.");
  KeywordsResult k;
  k.ideas.resize(100);
  k.held = {1, "keyword ideas", 3000000, 100};
  // 100 ideas and no volumes make "100 keywords".
  send(KeywordsFinished{k});
  EXPECT_EQ(app->status->text,
            "Keyword data loaded for 100 keywords. The server sent 3,000,000 keyword ideas; the first 100 are listed.");

  // A QA report filed by a scheduled or batch check is told the same as a single check's.
  app->status.reset();
  QaReport checked;
  checked.video_id = "abcdefghijk";
  checked.checks.resize(50);
  checked.held = {1, "checks", 800000, 50};
  send(ScheduledQaReport{checked, QaReportOwner{}});
  ASSERT_EQ(app->config.qa_reports.size(), 1u);
  ASSERT_TRUE(app->status);
  // The stored report's status is the video id, ": ", the QA summary and then the held note.
  EXPECT_EQ(app->status->text, qa_summary_text(checked).insert(0, "abcdefghijk: ") +
                                   ". The server sent 800,000 checks; the first 50 are listed.");
}

TEST_F(Pump, ScheduleMessagesOfAnotherRunAreIgnored) {
  app->running_schedule_id = "s1";
  // Progress for a schedule other than the running one changes nothing.
  send(ScheduleProgress{"s2", 4, 9, "elsewhere"});
  EXPECT_EQ(app->schedule_progress_total, 0u);
  // An end message for the running schedule clears it and puts its text on the status line.
  send(ScheduleRunEnded{"s1", "Schedule \"A\" run canceled."});
  EXPECT_FALSE(app->running_schedule_id);
  EXPECT_EQ(app->status->text, "Schedule \"A\" run canceled.");
}

TEST_F(Pump, AThumbnailBecomesANamedTextureReplacingTheOldOne) {
  ColorImage img{1, 1, {1, 2, 3, 255}};
  send(ThumbnailLoaded{"abcdefghijk", img});
  ASSERT_TRUE(app->thumbnails.slots.count("abcdefghijk"));
  // The texture name is "thumb_" followed by the video id.
  EXPECT_EQ(app->thumbnails.slots.at("abcdefghijk").texture->name(), "thumb_abcdefghijk");
  const int before = h.textures->destroyed;
  send(ThumbnailLoaded{"abcdefghijk", img});
  // Loading the same id again destroys the old texture and keeps one slot.
  EXPECT_EQ(h.textures->destroyed, before + 1);
  EXPECT_EQ(app->thumbnails.slots.size(), 1u);
}

std::vector<VideoResult> videos(size_t n) {
  std::vector<VideoResult> out(n);
  for (size_t i = 0; i < n; ++i) {
    // Ids run v1 to vn, each with a matching thumbnail URL.
    out[i].video_id = "v" + std::to_string(i + 1);
    out[i].thumbnail_url = "https://i.ytimg.com/vi/v" + std::to_string(i + 1) + "/hq720.jpg";
  }
  return out;
}

TEST_F(Pump, ThumbnailsAreAskedForAtMostOnceInUpToFourPieces) {
  struct Case {
    size_t results;
    size_t loaded;  // the first ones already have textures
    std::vector<size_t> pieces;
  };
  const Case cases[] = {
      {0, 0, {}}, {1, 0, {1}}, {5, 0, {2, 2, 1}}, {40, 0, {10, 10, 10, 10}}, {100, 10, {8, 8, 8, 6}}, {60, 0, {10, 10, 10, 10}},
  };
  for (const auto& c : cases) {
    app->thumbnails.slots.clear();
    app->thumbnails.requested.clear();
    app->results = videos(c.results);
    // The first c.loaded results get textures, so planning starts at results[c.loaded].
    for (size_t i = 0; i < c.loaded; ++i)
      app->thumbnails.slots[app->results[i].video_id].texture = h.gui->register_texture("t", ColorImage{1, 1, {0, 0, 0, 0}});
    // Planned ids are remembered as requested, so a second call for the same results returns
    // nothing.
    const auto pieces = plan_thumbnail_requests(*app);
    std::vector<size_t> sizes;
    for (const auto& p : pieces) sizes.push_back(p.size());
    EXPECT_EQ(sizes, c.pieces) << c.results << " results";
    if (!pieces.empty()) {
      EXPECT_EQ(pieces.front().front().video_id, app->results[c.loaded].video_id);
      EXPECT_EQ(pieces.front().front().url, app->results[c.loaded].thumbnail_url);
    }
    // The same results again ask for nothing.
    EXPECT_TRUE(plan_thumbnail_requests(*app).empty());
  }
}

TEST_F(Pump, BatchEndAndSimpleResultsClearTheirFlags) {
  app->batch_running = true;
  send(BatchFinished{});
  EXPECT_FALSE(app->batch_running);
  EXPECT_EQ(app->status->text, "Batch rank tracking complete!");

  app->own_key_busy = true;
  app->own_key_input = "sk-123";
  // A failed key keeps the typed input so it can be corrected; a success clears it.
  send(OwnKeyResult{Err{refusal(400, "That key was refused.")}});
  EXPECT_FALSE(app->own_key_busy);
  EXPECT_EQ(app->own_key_input, "sk-123");
  EXPECT_EQ(app->error, "That key was refused.");
  send(OwnKeyResult{std::string("Key saved.")});
  EXPECT_TRUE(app->own_key_input.empty());

  app->admin_busy = true;
  // An admin action that returns a temporary password leaves a notice holding the e-mail and that
  // password.
  send(AdminActionFinished{std::string("Password reset."), TempPasswordNotice{"c@d.e", "Tmp-123"}, {}});
  EXPECT_FALSE(app->admin_busy);
  ASSERT_TRUE(app->temp_password_notice);
  EXPECT_EQ(app->temp_password_notice->email, "c@d.e");
}

}  // namespace
}  // namespace vm
