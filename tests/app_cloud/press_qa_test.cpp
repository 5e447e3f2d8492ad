// The QA Checks tab and the QA controls elsewhere pressed as a user does: a list row selects
// its report, the header clears the list, the report's buttons open, fetch and re-run; the
// target box starts a check; the automatic check and the click-through switch work both ways.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>

#include "app_cloud/app_cloud.h"
#include "app_cloud/qa_screenshot.h"
#include "app_cloud/qa_tab.h"
#include "app_cloud/qa_view.h"
#include "fake.h"
#include "platform/explorer.h"
#include "platform/open_url.h"
#include "platform/paths.h"
#include "stand_in_press.h"
#include "youtube/url.h"

namespace vm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Where;

QaReport report(int64_t id, std::string video_id, std::string query) {
  QaReport r;
  r.id = id;
  r.video_id = std::move(video_id);
  r.title = fmt::format("Checked video {}", id);
  r.query = std::move(query);
  r.rank = 4;
  r.opened_from = "search";
  r.passed = true;
  r.created_at = "2025-03-14T10:26:53Z";
  r.source = "youtube";
  return r;
}

class QaPress : public test::StandInPress {
 protected:
  void SetUp() override {
    StandInPress::SetUp();
    install_app_cloud();
    sign_in(kClient, client_password);
    app->config.provider = Provider::Cloud;
    auto record = [this](const std::string& s) -> Status<> {
      std::lock_guard lk(mu);
      opened.push_back(s);
      return ok_status();
    };
    set_url_launcher(record);
    set_explorer_launcher(record);
  }
  void TearDown() override {
    set_url_launcher(nullptr);
    set_explorer_launcher({});
    StandInPress::TearDown();
  }
  std::string last_opened() {
    std::lock_guard lk(mu);
    return opened.empty() ? std::string() : opened.back();
  }

  // A report with a screenshot that the stand-in holds, as a check made earlier left it.
  void report_on_the_server(QaReport& r) {
    CloudConn client{server->base_url(), app->config.auth_token};
    auto made = cloud_request_json(client, HttpMethod::Post, "/v1/qa",
                                   json{{"video_id", "abcdefghijk"}, {"query", "best shoes"}, {"rank", 7}}, 60);
    ASSERT_TRUE(made.ok());
    const json& made_report = made->contains("report") ? (*made)["report"] : *made;
    r = report(made_report.value("id", int64_t(0)), "abcdefghijk", "best shoes");
    ASSERT_GE(r.id, 1);
    r.has_screenshot = true;
  }

  std::mutex mu;
  std::vector<std::string> opened;
};

TEST_F(QaPress, TheListAndTheReportsButtons) {
  QaReport stored = report(0, "abcdefghijk", "lofi beats");  // a report without a server id
  QaReport on_server = report(0, "bcdefghijkl", "study music");
  on_server.has_screenshot = true;
  app->config.qa_reports = {stored, on_server};
  app->active_tab = MainTab::QaChecks;
  h.frame(*app);

  // A row selects its report for the detail.
  ASSERT_TRUE(pointer->click("\"study music\" · #4", Where{"qa_list", {}, 0, 0}));
  EXPECT_EQ(app->selected_qa_report, 1u);
  ASSERT_TRUE(pointer->click("\"lofi beats\" · #4", Where{"qa_list", {}, 0, 0}));
  EXPECT_EQ(app->selected_qa_report, 0u);

  ASSERT_TRUE(pointer->click("Open on YouTube"));
  EXPECT_EQ(last_opened(), watch_address("abcdefghijk"));

  server->clear_recorded();
  qa_checks_end_at_once();
  ASSERT_TRUE(pointer->click("Re-run QA"));
  const json sent = body(request("POST", "/v1/qa"));
  EXPECT_EQ(sent.value("video_id", ""), "abcdefghijk");
  EXPECT_EQ(sent.value("query", ""), "lofi beats");
  EXPECT_EQ(sent.value("rank", 0), 4);
  ASSERT_TRUE(qa_checks_done());
  h.frame(*app);

  ASSERT_TRUE(pointer->click("Clear List"));
  EXPECT_TRUE(app->config.qa_reports.empty());
  flush_config_saves();
  EXPECT_TRUE(load_config().qa_reports.empty());
}

// A finished check whose report holds 800,000 checks (2.4 MB, under the reply cap): the
// stored report keeps the checks a report holds and the status line says what was left out;
// a theme change made afterwards is saved, and both are there after a restart.
TEST_F(QaPress, AReportOfManyChecksKeepsItsCountAndLaterChangesAreSaved) {
  app->config.qa_reports = {report(0, "abcdefghijk", "lofi beats")};
  app->active_tab = MainTab::QaChecks;
  h.frame(*app);
  std::string checks = "[";
  for (int i = 0; i < 800000; ++i) checks += i ? ",{}" : "{}";
  checks += "]";
  server::Fault done;
  done.path = "/v1/qa-jobs/";
  done.status = 200;
  done.body = R"({"status":"done","report":{"id":4242,"video_id":"abcdefghijk","query":"lofi beats","checks":)" + checks +
              "}}";
  server->push_fault(std::move(done));
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Re-run QA"));
  ASSERT_TRUE(request("POST", "/v1/qa"));
  ASSERT_TRUE(qa_checks_done());
  ASSERT_EQ(app->config.qa_reports.size(), 2u);
  EXPECT_EQ(app->config.qa_reports[0].id, 4242);
  EXPECT_EQ(app->config.qa_reports[0].checks.size(), kQaChecks.max_items);
  ASSERT_TRUE(app->status);
  EXPECT_TRUE(app->status->text.ends_with(". The server sent 800,000 checks; the first 50 are listed."))
      << app->status->text;

  const bool dark = app->config.dark_mode;
  ASSERT_TRUE(pointer->click(dark ? "Light" : "Dark", Where{"velmora_header", {}, 0, 0}));
  EXPECT_EQ(app->config.dark_mode, !dark);
  h.frame(*app);
  flush_config_saves();
  poll_worker_messages(*app, *h.gui);
  EXPECT_FALSE(app->save_failure);
  const AppConfig restarted = load_config();
  EXPECT_EQ(restarted.dark_mode, !dark);
  ASSERT_EQ(restarted.qa_reports.size(), 2u);
  EXPECT_EQ(restarted.qa_reports[0].id, 4242);
}

TEST_F(QaPress, TheGoogleShortsCheckSendsTheKeywordAndVideo) {
  app->active_tab = MainTab::QaChecks;
  EXPECT_TRUE(pointer->disabled("Run Check"));
  ASSERT_TRUE(pointer->type("best local seo expert", "lawn care hayward"));
  ASSERT_TRUE(pointer->type("https://www.youtube.com/shorts/...", "https://www.youtube.com/shorts/abcdefghijk"));
  server->clear_recorded();
  qa_checks_end_at_once();
  ASSERT_TRUE(pointer->click("Run Check"));
  const json sent = body(request("POST", "/v1/qa"));
  EXPECT_EQ(sent.value("video_id", ""), "abcdefghijk");
  EXPECT_EQ(sent.value("query", ""), "lawn care hayward");
  EXPECT_EQ(sent.value("source", ""), "google");
  ASSERT_TRUE(qa_checks_done());
}

TEST_F(QaPress, DownloadScreenshotFetchesTheReport) {
  QaReport r;
  ASSERT_NO_FATAL_FAILURE(report_on_the_server(r));
  app->config.qa_reports = {r};
  app->active_tab = MainTab::QaChecks;
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Download Screenshot"));
  EXPECT_TRUE(request("GET", fmt::format("/v1/qa/{}", r.id)));
  ASSERT_TRUE(pump_until([&] { return !app->qa_report_loading; }));
}

TEST_F(QaPress, AReportWhoseScreenshotFileIsGoneSaysSoAndOffersTheServersCopy) {
  QaReport r;
  ASSERT_NO_FATAL_FAILURE(report_on_the_server(r));
  // Saved once, then deleted outside the program.
  r.screenshot_path = path_to_utf8(qa_screenshots_dir() / qa_screenshot_file_name(r.video_id, "20250314_102653", r.id));
  app->config.qa_reports = {r};
  app->active_tab = MainTab::QaChecks;
  std::string text = h.frame_text(*app);
  EXPECT_TRUE(test::has(text, screenshot_gone_text(r))) << text;
  EXPECT_TRUE(test::has(text, "Download Screenshot gets the server's copy again."));
  const Where actions{{}, "Open on YouTube", 0, 0};  // the report's row of actions
  EXPECT_FALSE(pointer->shown("Open Screenshot", actions));  // it could only fail
  const auto title = test::Headless::text_top(r.title);

  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Download Screenshot"));
  EXPECT_TRUE(request("GET", fmt::format("/v1/qa/{}", r.id)));
  ASSERT_TRUE(pump_until([&] { return !app->qa_report_loading; }));
  const std::string path = app->config.qa_reports.at(0).screenshot_path;
  EXPECT_NE(path, r.screenshot_path);
  EXPECT_TRUE(fs::exists(path_from_utf8(path)));
  const int textures = h.textures->created;
  ASSERT_TRUE(test::settle_screenshots(*app, h));
  EXPECT_EQ(h.textures->created, textures + 1);  // the picture is shown
  text = h.frame_text(*app);
  EXPECT_FALSE(test::has(text, "is gone")) << text;
  EXPECT_TRUE(pointer->shown("Open Screenshot", actions));
  EXPECT_EQ(test::Headless::text_top(r.title), title);  // the report stays where it was
  EXPECT_EQ(app->config.qa_reports.size(), 1u);
}

TEST_F(QaPress, TheTargetBoxStartsACheckAndTheSwitchesWorkBothWays) {
  const std::string id = server::fake_video_id("lofi beats", 2);
  auto search = [&] {
    app->active_tab = MainTab::Search;
    app->query = "lofi beats";
    app->target_input = id;
    server->clear_recorded();
    ASSERT_TRUE(pointer->click("Search & Find"));
    ASSERT_TRUE(pump_until([&] { return !app->search_busy; }));
    h.frame(*app);
  };
  auto toggle_in_settings = [&](const char* label) {
    app->active_tab = MainTab::Settings;
    ASSERT_TRUE(pointer->toggle(label));
  };
  const char* auto_qa = "Run a QA check automatically when Search & Finder finds the target";
  const char* click_through = "Open the video by clicking it on the search results page (like a real viewer)";
  app->config.auto_qa = false;

  // Off: a found target starts no check; the box's button does.
  search();
  EXPECT_EQ(count("POST", "/v1/qa"), 0u);
  qa_checks_end_at_once();
  ASSERT_TRUE(pointer->click("Run QA Check"));
  json sent = body(request("POST", "/v1/qa"));
  EXPECT_EQ(sent.value("video_id", ""), id);
  EXPECT_EQ(sent.value("rank", 0), 3);
  EXPECT_EQ(sent.value("click_through", !app->config.qa_click_through), app->config.qa_click_through);
  ASSERT_TRUE(qa_checks_done());

  // On: the next found target starts one by itself, with click-through as switched.
  toggle_in_settings(auto_qa);
  ASSERT_TRUE(app->config.auto_qa);
  const bool through = app->config.qa_click_through;
  toggle_in_settings(click_through);
  qa_checks_end_at_once();
  search();
  sent = body(request("POST", "/v1/qa"));
  EXPECT_EQ(sent.value("video_id", ""), id);
  EXPECT_EQ(sent.value("click_through", through), !through);
  ASSERT_TRUE(qa_checks_done());

  // Off again: no check.
  toggle_in_settings(auto_qa);
  search();
  ASSERT_TRUE(pump_until([&] { return !app->search_busy; }));
  EXPECT_EQ(count("POST", "/v1/qa"), 0u);
}

}  // namespace
}  // namespace vm
