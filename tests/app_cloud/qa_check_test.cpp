// QA checks: the order a check sends, the starter's rules, and whole checks against the
// stand-in server, from "Run QA" on a result through the worker, the screenshot file and
// the pump to the stored report, the configuration file and the QA Checks tab; the
// failures the server and the job can end in; a report opened by its id.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <filesystem>

#include "app/image.h"
#include "app/search_tab.h"
#include "app/session.h"
#include "app_cloud/app_cloud.h"
#include "app_cloud/qa_check.h"
#include "app_cloud/qa_screenshot.h"
#include "app_cloud/sign_in.h"
#include "fake.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "stand_in_app.h"
#include "../app/press.h"
#include "youtube/url.h"

namespace vm {
namespace {

namespace fs = std::filesystem;
using test::has;

// Each case sets the keyword, whether the source is Google, and whether click-through is wished.
// build_qa_request must give a search page only for a non-blank YouTube keyword, and click_through
// only when that page exists and the wish is on. For example, the second case has a page but no
// wish, so click is false.
TEST(QaOrder, TheRequestFollowsKeywordSourceAndClickThrough) {
  struct Case {
    std::string keyword;
    bool google;
    bool click_wish;
    bool has_page;
    bool click;
  };
  const Case cases[] = {
      {"lofi beats", false, true, true, true},
      {"lofi beats", false, false, true, false},
      {"   \t ", false, true, false, false},  // a keyword of spaces opens the video directly
      {"", false, true, false, false},
      {"lofi beats", true, true, false, false},  // Google: never a results page
  };
  // Every other field is fixed across cases, so only search_url, click_through and source vary.
  // The query is passed on unchanged even when it is blank.
  for (const Case& c : cases) {
    QaCheckOrder o;
    o.video_id = "dQw4w9WgXcQ";
    o.keyword = c.keyword;
    o.google = c.google;
    o.click_through = c.click_wish;
    o.sort = SortOrder::UploadDate;
    o.proxy_country = "Germany";
    o.rank = 7;
    o.watch = true;
    o.watch_seconds = 3;  // as given: the caller clamps
    const QaRequest r = build_qa_request(o);
    // has_page is compared with whether search_url is non-empty, so a blank keyword or a Google
    // source must leave the URL empty rather than build one with an empty query.
    EXPECT_EQ(!r.search_url.empty(), c.has_page) << c.keyword;
    if (c.has_page) {
      // The URL must equal what build_search_url gives for the order's sort with any upload time,
      // so the QA page is the one a search with that sort would load.
      EXPECT_EQ(r.search_url, build_search_url(c.keyword, SortOrder::UploadDate, UploadFilter::AnyTime));
    }
    EXPECT_EQ(r.click_through, c.click);
    EXPECT_EQ(r.query, c.keyword);
    EXPECT_EQ(r.source, c.google ? "google" : "youtube");
    // The proxy country name "Germany" is sent as the code "DE".
    EXPECT_EQ(r.country, "DE");
    EXPECT_EQ(r.rank, 7u);
    EXPECT_EQ(r.watch_seconds, 3u);
    EXPECT_TRUE(r.watch);
  }
  // A default order with the country "Auto" is sent as "ANY".
  QaCheckOrder any;
  any.proxy_country = "Auto";
  EXPECT_EQ(build_qa_request(any).country, "ANY");
}

// With full-video watching the setting sends 0 whatever the seconds. Otherwise the seconds are
// held to a range: 3 and 0 rise to 5, 4000 falls to 900, and 60 passes unchanged.
TEST(QaOrder, TheWatchSettingIsHeldToItsRange) {
  struct Case {
    bool full;
    uint32_t seconds;
    uint32_t sent;
  };
  for (const Case& c : {Case{true, 60, 0}, Case{false, 3, 5}, Case{false, 4000, 900}, Case{false, 60, 60},
                        Case{false, 0, 5}, Case{true, 0, 0}}) {
    AppConfig config;
    config.qa_watch_full = c.full;
    config.qa_watch_seconds = c.seconds;
    EXPECT_EQ(qa_watch_seconds_setting(config), c.sent) << c.full << " " << c.seconds;
  }
}

// Only statuses spelled exactly "pass" and "warn" are counted. Tracing the first summary: a and b
// pass, c warns, d's "Pass" counts as neither, and e fails, giving 2 ok and 1 warning.
TEST(QaSummary, CountsExactStatusWords) {
  QaReport r;
  r.checks = {{"a", "", "pass", ""}, {"b", "", "pass", ""}, {"c", "", "warn", ""}, {"d", "", "Pass", ""},
              {"e", "", "fail", ""}};
  r.passed = true;
  EXPECT_EQ(qa_summary_text(r), "QA passed \u00b7 2 checks ok, 1 warning(s)");
  // Removing e and then c leaves a, b and d. With no warnings left, the warning part is dropped
  // from the text.
  r.checks.pop_back();
  r.checks.erase(r.checks.begin() + 2);
  EXPECT_EQ(qa_summary_text(r), "QA passed \u00b7 2 checks ok");
  // With passed false the text switches to failed and ok counts. It says 0 failed because "fail"
  // was removed, so the counts come from the checks, not from the flag.
  r.passed = false;
  EXPECT_EQ(qa_summary_text(r), "QA failed \u00b7 0 failed, 2 ok");
  // count_checks_with_status is case-sensitive as well, so "Pass" matches only d.
  EXPECT_EQ(count_checks_with_status(r.checks, "Pass"), 1u);
}

// The stand-in, a signed-in client and a fast QA job.
class QaStandIn : public test::StandInApp {
 protected:
  // Sign-in goes through the app's own path and the pump. conn is then built from the new token so
  // check() can call the server directly on the test thread. set_running_polls(0) gives no running
  // stages unless a test asks for them.
  void SetUp() override {
    StandInApp::SetUp();
    install_app_cloud();
    app->sign_in_email = kClient;
    app->sign_in_password = client_password;
    start_sign_in(*app, *h.gui);
    ASSERT_TRUE(pump_until([&] { return !app->sign_in_busy; }));
    // A missing token would break every later step, so the sign-in error is printed to show why.
    ASSERT_FALSE(app->config.auth_token.empty()) << app->sign_in_error.value_or("");
    conn = CloudConn{server->base_url(), app->config.auth_token};
    set_running_polls(0);
  }
  // The lock guards server state that the server's own thread also reads.
  void set_running_polls(int n) {
    std::lock_guard lk(server->state().mu);
    server->state().qa_running_polls = n;
  }
  // Queues JSON members that the server applies to a coming QA report.
  void patch(nlohmann::json members) { server->push_qa_report_patch(server::QaReportPatch{std::move(members), 1}); }
  // Makes a request to the given path answer with this status, adding the error text and the raw
  // body only when each is given.
  void fault(std::string path, int status, std::optional<std::string> error, std::optional<std::string> body = {}) {
    server::Fault f;
    f.path = std::move(path);
    f.status = status;
    if (error) f.error = *error;
    f.body = std::move(body);
    server->push_fault(f);
  }
  // A check on this thread without the pauses between polls.
  CloudResult<QaReport> check(std::string video_id = "dQw4w9WgXcQ", std::string keyword = "lofi beats") {
    QaCheckOrder o;
    o.video_id = std::move(video_id);
    o.keyword = std::move(keyword);
    o.rank = 4;
    return run_qa_check(conn, o, QaJobTiming{{}, [](auto) {}});
  }
  // A folder that does not exist counts as zero files, so directory_iterator is never built on a
  // missing path.
  size_t files_in_folder() {
    std::error_code ec;
    if (!fs::is_directory(qa_screenshots_dir(), ec)) return 0;
    return size_t(std::distance(fs::directory_iterator(qa_screenshots_dir()), fs::directory_iterator()));
  }
  // Waits for the started checks to end (each takes one pause of 2 s at the stand-in).
  bool checks_end() {
    // qa_in_flight empties as each check's result is pumped in, so an empty set means every
    // started check has ended.
    return pump_until([&] { return app->qa_in_flight.empty(); }, std::chrono::seconds(30));
  }
  // Each pass drains worker messages into the app before testing done, so done sees the state
  // after those messages. The 5 ms sleep keeps the loop from spinning, and it returns false once
  // the limit passes.
  bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      poll_worker_messages(*app, *h.gui);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Only the first active window whose name starts with the prefix is searched. The mouse is moved
  // off-screen and one frame drawn so leftover hover state does not change the look. The search
  // covers at most 500 px from the window's top.
  std::optional<ImVec2> find_button(const char* window_prefix, ImGuiID id) {
    ImGuiWindow* w = nullptr;
    for (ImGuiWindow* x : ImGui::GetCurrentContext()->Windows)
      if (std::string_view(x->Name).starts_with(window_prefix) && x->Active && !w) w = x;  // the parent first
    if (!w) return std::nullopt;
    ImGui::GetIO().MousePos = ImVec2(-100, -100);  // no hover left over from before
    h.frame(*app);
    return h.find_id(*app, id, w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + std::min(w->Size.y, 500.f)),
                     ImVec2(8, 5));
  }
  // Rebuilds an ImGui ID the way pushed IDs stack: starting from the first matching window's ID,
  // each path part is hashed in with ImHashStr. It returns 0 when no window matches.
  static ImGuiID id_in(const char* window_prefix, std::initializer_list<std::string_view> path) {
    for (ImGuiWindow* x : ImGui::GetCurrentContext()->Windows) {
      if (!std::string_view(x->Name).starts_with(window_prefix)) continue;
      ImGuiID id = x->ID;
      for (std::string_view part : path) id = ImHashStr(part.data(), part.size(), id);
      return id;
    }
    return 0;
  }

  CloudConn conn;
};

// Follows a whole check: a Cloud search, Run QA on the third row, pumping until the job ends, then
// the sent body, the stored report and its file, the configuration file and the QA Checks tab.
TEST_F(QaStandIn, RunQaOnAResultEndsAsAStoredReportWithItsScreenshot) {
  set_running_polls(1);  // one stage first, then the report
  app->config.provider = Provider::Cloud;
  app->query = "lofi beats";
  start_search(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return !app->search_busy; }));
  // The server's search answer has 20 results; any other count means the search failed, and the
  // error is printed.
  ASSERT_EQ(app->results.size(), 20u) << app->error.value_or("");
  const VideoResult row = app->results[2];
  server->clear_recorded();

  // "Run QA" on the third row.
  test::Pointer press(h, *app);
  const std::string third = "ID: " + row.video_id;
  // The button is looked up inside the results scroll region, in the row labelled with this
  // video's ID, so this row's Run QA is pressed and no other row's.
  ASSERT_TRUE(press.click("Run QA", {"youtube_results_scroll", third}));
  ASSERT_TRUE(app->qa_in_flight.count(row.video_id));
  EXPECT_TRUE(has(h.frame_text(*app), "QA running"));
  EXPECT_EQ(tab_label(*app, MainTab::QaChecks), "QA Checks (1 running)");

  // stage_seen is or-ed on every pass because qa_progress holds an entry only while the job runs
  // and is cleared when it ends.
  bool stage_seen = false;
  ASSERT_TRUE(pump_until([&] {
    stage_seen |= app->qa_progress.count(row.video_id) > 0;
    return app->qa_in_flight.empty();
  }, std::chrono::seconds(30)));
  EXPECT_TRUE(stage_seen);
  EXPECT_TRUE(app->qa_progress.empty());
  ASSERT_FALSE(app->error) << *app->error;

  // What went to the server.
  const auto recorded = server->recorded();
  // Only the start request to /v1/qa carries the order's body; the polls go to other paths.
  auto start = std::find_if(recorded.begin(), recorded.end(), [](auto& r) { return r.path == "/v1/qa"; });
  ASSERT_NE(start, recorded.end());
  const auto body = nlohmann::json::parse(start->body);
  EXPECT_EQ(body["video_id"], row.video_id);
  // Row index 2 is sent as rank 3, so the rank is one-based.
  EXPECT_EQ(body["rank"], 3);
  EXPECT_EQ(body["query"], "lofi beats");
  EXPECT_EQ(body["title"], row.title);
  // No sort, country or watch setting was changed, so the defaults are sent: Relevance sort,
  // country US, watching off, and 60 seconds.
  EXPECT_EQ(body["search_url"], build_search_url("lofi beats", SortOrder::Relevance, UploadFilter::AnyTime));
  EXPECT_EQ(body["click_through"], true);
  EXPECT_EQ(body["country"], "US");
  EXPECT_EQ(body["source"], "youtube");
  EXPECT_EQ(body["watch"], false);
  EXPECT_EQ(body["watch_seconds"], 60);
  EXPECT_EQ(body["async"], true);

  // The report, its file and the status line.
  ASSERT_EQ(app->config.qa_reports.size(), 1u);
  const QaReport& r = app->config.qa_reports[0];
  EXPECT_EQ(r.video_id, row.video_id);
  EXPECT_EQ(r.opened_from, "search");
  // Once the picture is written to a file, its base64 text is dropped from the report and only the
  // path is kept. That path must lie in the app's own screenshot folder.
  EXPECT_TRUE(r.screenshot.empty());
  ASSERT_TRUE(is_own_screenshot_path(r.screenshot_path)) << r.screenshot_path;
  auto png = read_file(path_from_utf8(r.screenshot_path));
  ASSERT_TRUE(png.ok());
  const auto size = read_image_size(std::span(reinterpret_cast<const uint8_t*>(png->data()), png->size()));
  ASSERT_TRUE(size);
  // The written PNG's header must read 640 by 360.
  EXPECT_EQ(*size, (ImageSize{640, 360}));
  EXPECT_EQ(app->status->text, fmt::format("{}: {}", row.video_id, qa_summary_text(r)));

  // The configuration file keeps it, path and all, without the picture's text.
  flush_config_saves();
  auto text = read_file(home.file());
  ASSERT_TRUE(text.ok());
  // The saved JSON must have no "screenshot" key at all, while the loaded report still equals the
  // one in memory, path included.
  EXPECT_EQ(text->find("\"screenshot\":"), std::string::npos);
  const AppConfig stored = load_config();
  ASSERT_EQ(stored.qa_reports.size(), 1u);
  EXPECT_EQ(stored.qa_reports[0], r);

  // The row shows its verdict; the QA Checks tab shows the report with its picture.
  EXPECT_TRUE(has(h.frame_text(*app), r.passed ? "QA PASS" : "QA FAIL"));
  // Textures are counted before the tab opens. Settling the screenshots creates exactly one, and a
  // later frame must not create another.
  const int textures = h.textures->created;
  app->active_tab = MainTab::QaChecks;
  const std::string tab = h.frame_text(*app);
  EXPECT_TRUE(has(tab, "1 report"));
  // Checks the singular wording.
  EXPECT_FALSE(has(tab, "1 reports"));
  EXPECT_TRUE(has(tab, r.title));
  EXPECT_TRUE(has(tab, "Clicked from search"));
  EXPECT_TRUE(has(tab, "Video player"));
  ASSERT_TRUE(test::settle_screenshots(*app, h));
  EXPECT_EQ(h.textures->created, textures + 1);
  h.frame(*app);
  EXPECT_EQ(h.textures->created, textures + 1);  // decoded once
  // Screenshot slots are keyed by the report's screenshot path.
  const ShotSlot& shot = app->qa_screenshot_textures.slots.at(r.screenshot_path);
  ASSERT_EQ(shot.state, ShotState::Ready);
  EXPECT_EQ(shot.texture->width(), 640u);
}

// Each case makes one request path fail in one way, and run_qa_check must return the server's text
// and status unchanged. The last CloudError member is true only in the 401 case. A job_id of ""
// yields the app's own message with status 0.
TEST_F(QaStandIn, TheJobsFailuresComeBackAsTheyAre) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    CloudError expected;
  };
  const Case cases[] = {
      {"job error",
       [&] {
         fault("/v1/qa-jobs/", 200, std::nullopt,
               R"({"status":"error","error":"The cloud browser crashed.","error_status":502})");
       },
       CloudError{"The cloud browser crashed.", 502, false}},
      {"poll refused", [&] { fault("/v1/qa-jobs/", 401, "Session expired. Please sign in again."); },
       CloudError{"Session expired. Please sign in again.", 401, true}},
      {"job gone", [&] { fault("/v1/qa-jobs/", 404, "QA job not found."); }, CloudError{"QA job not found.", 404, false}},
      {"start refused", [&] { fault("/v1/qa", 429, "Today's QA limit (20) is used up."); },
       CloudError{"Today's QA limit (20) is used up.", 429, false}},
      {"no job", [&] { fault("/v1/qa", 200, std::nullopt, R"({"job_id":""})"); },
       CloudError{"The server didn't start the QA check.", 0, false}},
  };
  for (const Case& c : cases) {
    c.arrange();
    auto r = check();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name;
  }
  // No failed check may leave a screenshot file behind.
  EXPECT_EQ(files_in_folder(), 0u);
}

// Each case alters one report. The result's screenshot text is always cleared, a file is written
// only for a readable PNG, and the report's video_id or screenshot_path never chooses where the
// file goes.
TEST_F(QaStandIn, HostileOrBrokenReportsLeaveNoFileOutsideTheFolder) {
  struct Case {
    const char* name;
    nlohmann::json members;
    bool file;                  // a screenshot file of ours
    std::string error_prefix;   // of screenshot_error
  };
  const Case cases[] = {
      {"bad base64", {{"screenshot", "iVBOR%%%"}}, false, "Screenshot decode failed: "},
      {"no screenshot",
       {{"screenshot", nullptr}, {"has_screenshot", false}, {"screenshot_error", "The page did not load."}},
       false,
       "The page did not load."},
      {"hostile id", {{"video_id", "../../../../tmp/velmora-evil"}}, true, ""},
      {"hostile path without a picture", {{"screenshot", nullptr}, {"screenshot_path", "/etc/passwd"}}, false, ""},
      {"hostile path with a picture", {{"screenshot_path", "/etc/passwd"}}, true, ""},
      // Base64 of an HTML page: no file, and the report says why.
      {"not a picture",
       {{"screenshot", "PGh0bWw+PGJvZHk+NTAzPC9ib2R5PjwvaHRtbD4="}},
       false,
       "The screenshot could not be read: it is not a PNG picture."},
  };
  for (const Case& c : cases) {
    // The count is taken per case, since earlier cases may already have written files.
    const size_t before = files_in_folder();
    patch(c.members);
    auto r = check("abcdefghijk");
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message;
    EXPECT_TRUE(r->screenshot.empty()) << c.name;
    EXPECT_EQ(files_in_folder(), before + (c.file ? 1 : 0)) << c.name;
    if (c.file) {
      ASSERT_TRUE(is_own_screenshot_path(r->screenshot_path)) << c.name << ": " << r->screenshot_path;
      // The file name starts with the ordered video id plus "_", twelve characters in all, even
      // when the report names a hostile id.
      EXPECT_EQ(path_from_utf8(r->screenshot_path).filename().string().substr(0, 12), "abcdefghijk_") << c.name;
    } else {
      EXPECT_EQ(r->screenshot_path, "") << c.name;
    }
    // rfind(prefix, 0) == 0 tests that screenshot_error starts with the prefix; an empty prefix
    // always matches.
    EXPECT_EQ(r->screenshot_error.rfind(c.error_prefix, 0), 0u) << c.name << ": " << r->screenshot_error;
  }
  // Confirms the hostile id reached no path outside the folder.
  EXPECT_FALSE(fs::exists("/tmp/velmora-evil"));
}

// A 403 refusing the start shows on the banner with the video id and keeps the session. A job that
// ends in an error with error_status 403 clears the token and puts its text on the sign-in screen
// instead. Neither case stores a report.
TEST_F(QaStandIn, AFailedCheckShowsItsTextOrSignsOutOnARefusal) {
  app->qa_in_flight.clear();
  fault("/v1/qa", 403, "This video is private.");
  start_qa_check(*app, *h.gui, QaCheckStart{"dQw4w9WgXcQ", 1, "t", "lofi", SortOrder::Relevance, UploadFilter::AnyTime,
                                            std::nullopt, QaSource::Youtube});
  ASSERT_TRUE(checks_end());
  EXPECT_EQ(app->error, "QA check for dQw4w9WgXcQ failed: This video is private.");
  EXPECT_FALSE(app->config.auth_token.empty());
  EXPECT_TRUE(app->config.qa_reports.empty());

  fault("/v1/qa-jobs/", 200, std::nullopt,
        R"({"status":"error","error":"Your account is suspended. Contact your administrator.","error_status":403})");
  start_qa_check(*app, *h.gui, QaCheckStart{"dQw4w9WgXcQ", 1, "t", "lofi", SortOrder::Relevance, UploadFilter::AnyTime,
                                            std::nullopt, QaSource::Youtube});
  ASSERT_TRUE(checks_end());
  EXPECT_TRUE(app->config.auth_token.empty());
  EXPECT_EQ(app->sign_in_error, "Your account is suspended. Contact your administrator.");
}

// The starter refuses, sets the banner and starts nothing when the cloud browser isn't ready or no
// token is held. A second start for a running video does nothing, but a batch row's start for the
// same video runs beside it, so two starts reach the server.
TEST_F(QaStandIn, TheStarterRefusesWithoutSessionOrCloudAndOnceAVideoRuns) {
  const QaCheckStart s{"dQw4w9WgXcQ", 1, "t", "", SortOrder::Relevance, UploadFilter::AnyTime, std::nullopt,
                       QaSource::Youtube};
  ASSERT_TRUE(app->account);
  app->account->cloud_ready = false;
  start_qa_check(*app, *h.gui, s);
  EXPECT_EQ(app->error, "QA checks aren't available yet \u2014 the server's cloud browser isn't configured.");
  EXPECT_TRUE(app->qa_in_flight.empty());
  app->account->cloud_ready = true;
  app->error.reset();

  server->clear_recorded();
  start_qa_check(*app, *h.gui, s);
  start_qa_check(*app, *h.gui, s);  // the same video again: nothing
  QaCheckStart row = s;
  row.batch_row = 4;
  BatchDone found;
  found.found = true;
  found.matched_video_id = s.video_id;
  // Five rows are made so index 4 exists, each marked as having found the same video.
  app->batch_rows.assign(5, BatchRow{"q", "", found});
  start_qa_check(*app, *h.gui, row);  // a batch row may check it beside
  ASSERT_TRUE(checks_end());
  ASSERT_TRUE(pump_until([&] { return app->config.qa_reports.size() == 2; }));
  size_t starts = 0;
  for (auto& r : server->recorded()) starts += r.path == "/v1/qa";
  EXPECT_EQ(starts, 2u);
  // The batch row's report is kept under its row index.
  EXPECT_TRUE(app->batch_row_qa_reports.count(4));
  EXPECT_FALSE(app->error);

  const std::string token = app->config.auth_token;
  app->config.auth_token.clear();
  start_qa_check(*app, *h.gui, s);
  EXPECT_EQ(app->error, "Sign in to run QA checks.");
  EXPECT_TRUE(app->qa_in_flight.empty());
}

// Sets up a stored report with no path whose server copy names a foreign path. Download Screenshot
// loads it by id, writes the picture into the app's folder, and updates the stored report in
// place, both in memory and in the file.
TEST_F(QaStandIn, AReportOpenedByIdIsSavedAgainAndShownWhereItIsStored) {
  // The server's stored copy names a path that is not ours.
  patch({{"screenshot_path", "/etc/passwd"}});
  auto first = check("abcdefghijk");
  ASSERT_TRUE(first.ok());
  // As stored here, its file is gone.
  QaReport stored = *first;
  stored.screenshot_path.clear();
  app->config.qa_reports = {stored};
  app->active_tab = MainTab::QaChecks;
  std::string text = h.frame_text(*app);
  ASSERT_TRUE(has(text, "Download Screenshot")) << text;

  // The button's ID is hashed from the report's scope name, so the click lands on this report's
  // button.
  auto at = find_button("velmora_central/qa_detail",
                        id_in("velmora_central/qa_detail",
                              {fmt::format("qa_report_{}_{}", stored.id, stored.video_id), "Download Screenshot"}));
  ASSERT_TRUE(at);
  h.click(*app, *at);
  ASSERT_TRUE(app->qa_report_loading);
  ASSERT_TRUE(pump_until([&] { return !app->qa_report_loading; }));
  ASSERT_TRUE(app->opened_qa_report);
  const QaReport& opened = *app->opened_qa_report;
  EXPECT_EQ(opened.id, stored.id);
  EXPECT_TRUE(opened.screenshot.empty());
  ASSERT_TRUE(is_own_screenshot_path(opened.screenshot_path)) << opened.screenshot_path;
  ASSERT_EQ(app->config.qa_reports.size(), 1u);  // not added again
  EXPECT_EQ(app->config.qa_reports[0].screenshot_path, opened.screenshot_path);
  // The new path is also saved to the configuration file.
  EXPECT_EQ(load_config().qa_reports[0].screenshot_path, opened.screenshot_path);
  const int textures = h.textures->created;
  text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "Open Screenshot"));
  ASSERT_TRUE(test::settle_screenshots(*app, h));
  EXPECT_EQ(h.textures->created, textures + 1);

  // An id the server does not know: the banner.
  load_qa_report(*app, *h.gui, 987654);
  ASSERT_TRUE(pump_until([&] { return !app->qa_report_loading; }));
  EXPECT_EQ(app->error, "QA report not found.");
}

// "Download Screenshot" of a report whose server copy is no picture: the banner says so.
TEST_F(QaStandIn, ADownloadThatBringsNoPictureSaysItFailed) {
  patch({{"screenshot", "PGh0bWw+PGJvZHk+NTAzPC9ib2R5PjwvaHRtbD4="}});  // an HTML page
  auto first = check("abcdefghijk");
  ASSERT_TRUE(first.ok());
  // The unreadable picture left no path, yet has_screenshot stays true, which is why the tab still
  // offers Download Screenshot.
  ASSERT_EQ(first->screenshot_path, "");
  ASSERT_TRUE(first->has_screenshot);
  app->config.qa_reports = {*first};
  app->active_tab = MainTab::QaChecks;
  ASSERT_TRUE(has(h.frame_text(*app), "Download Screenshot"));
  auto at = find_button("velmora_central/qa_detail",
                        id_in("velmora_central/qa_detail",
                              {fmt::format("qa_report_{}_{}", first->id, first->video_id), "Download Screenshot"}));
  ASSERT_TRUE(at);
  h.click(*app, *at);
  ASSERT_TRUE(app->qa_report_loading);
  ASSERT_TRUE(pump_until([&] { return !app->qa_report_loading; }));
  EXPECT_EQ(app->error,
            "Download Screenshot failed: The screenshot could not be read: it is not a PNG picture.");
  EXPECT_TRUE(has(h.frame_text(*app), "Download Screenshot failed"));
  // The failed download writes no file either.
  EXPECT_EQ(files_in_folder(), 0u);
}

}  // namespace
}  // namespace vm
