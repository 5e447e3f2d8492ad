// The pump's QA steps: reports stored with the summary on the status line, the selected
// report of the QA Checks tab followed by its id, screenshot textures let go, and a report
// fetched by id that tells the stored copy where its file now lies.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/pump.h"
#include "harness.h"

namespace vm {
namespace {

class QaPump : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_app_hooks();
    app = create_app(*h.gui);
    app->config.api_url = "http://127.0.0.1:9";  // nothing here may reach a server
    app->config.auth_token = "tok";
  }
  // Applied as a frame applies it, with the save it asks for made at the frame's end.
  void send(AppMessage m) {
    app->sender.send(std::move(m));
    poll_worker_messages(*app, *h.gui);
    commit_app_config_save(*app);
  }
  static QaReport report(int64_t id, std::string video_id, bool passed = true) {
    QaReport r;
    r.id = id;
    r.video_id = std::move(video_id);
    r.passed = passed;
    r.checks = {{"play", "Play", "pass", ""}, {"like", "Like", "warn", ""}};
    return r;
  }
  std::vector<int64_t> ids() const {
    std::vector<int64_t> out;
    for (const QaReport& r : app->config.qa_reports) out.push_back(r.id);
    return out;
  }

  test::ConfigHome home;
  test::Headless h;
  std::unique_ptr<App> app;
};

TEST_F(QaPump, AFinishedCheckIsStoredWithItsSummaryOnTheStatusLine) {
  app->qa_in_flight.insert("vidAAAAAAAA");
  app->qa_progress["vidAAAAAAAA"] = "Opening the video";
  send(QaCheckFinished{"vidAAAAAAAA", std::nullopt, report(3, "vidAAAAAAAA")});
  EXPECT_TRUE(app->qa_in_flight.empty());
  EXPECT_TRUE(app->qa_progress.empty());
  EXPECT_EQ(ids(), std::vector<int64_t>{3});
  EXPECT_EQ(app->status->text, "vidAAAAAAAA: QA passed \u00b7 1 checks ok, 1 warning(s)");
  EXPECT_EQ(load_config().qa_reports.size(), 1u);

  send(QaCheckFinished{"vidBBBBBBBB", std::nullopt, report(4, "vidBBBBBBBB", false)});
  EXPECT_EQ(app->status->text, "vidBBBBBBBB: QA failed \u00b7 0 failed, 1 ok");
}

TEST_F(QaPump, TheSelectedReportStaysSelectedAsReportsArrive) {
  // Stored newest first: ids 5 4 3 2 1; the report with id 3 is selected.
  struct Case {
    const char* name;
    MainTab tab;
    QaReport incoming;
    std::vector<int64_t> after;
    std::optional<size_t> selected;
  };
  const Case cases[] = {
      {"a new report in front", MainTab::Search, report(9, "v"), {9, 5, 4, 3, 2, 1}, 3},
      {"a new copy of an earlier one", MainTab::Search, report(5, "v"), {5, 4, 3, 2, 1}, 2},
      {"a new copy of the selected one", MainTab::History, report(3, "v"), {3, 5, 4, 2, 1}, 0},
      {"a report without an id", MainTab::Search, report(0, "v"), {0, 5, 4, 3, 2, 1}, 3},
      {"on the QA Checks tab: the newest", MainTab::QaChecks, report(9, "v"), {9, 5, 4, 3, 2, 1}, 0},
  };
  for (const Case& c : cases) {
    app->config.qa_reports.clear();
    for (int64_t id = 5; id >= 1; --id) app->config.qa_reports.push_back(report(id, "v"));
    app->selected_qa_report = 2;
    app->active_tab = c.tab;
    send(QaCheckFinished{"v", std::nullopt, c.incoming});
    EXPECT_EQ(ids(), c.after) << c.name;
    EXPECT_EQ(app->selected_qa_report, c.selected) << c.name;
  }
  // The same through a schedule's report; a selection pushed off the end is let go.
  app->active_tab = MainTab::Search;
  app->config.qa_reports.clear();
  for (int64_t id = 200; id >= 1; --id) app->config.qa_reports.push_back(report(id, "v"));
  app->selected_qa_report = 199;
  send(ScheduledQaReport{report(500, "v")});
  EXPECT_EQ(app->config.qa_reports.size(), 200u);
  EXPECT_FALSE(app->selected_qa_report);
  app->selected_qa_report = 10;
  send(ScheduledQaReport{report(501, "v")});
  EXPECT_EQ(app->selected_qa_report, 11u);
}

TEST_F(QaPump, AnArrivingReportLetsGoOfTheTextureOfItsPath) {
  const ColorImage px{1, 1, {1, 2, 3, 255}};
  auto& slots = app->qa_screenshot_textures.slots;
  slots["/x/a.png"] = ShotSlot{ShotState::Ready, {1, 1}, h.gui->register_texture("qa_/x/a.png", px), {}};
  slots["/x/b.png"] = ShotSlot{ShotState::NotShown, {}, {}, {}};  // a file that did not load
  slots["/x/c.png"] = ShotSlot{ShotState::Ready, {1, 1}, h.gui->register_texture("qa_/x/c.png", px), {}};
  QaReport a = report(1, "v");
  a.screenshot_path = "/x/a.png";
  QaReport b = report(2, "v");
  b.screenshot_path = "/x/b.png";
  send(QaCheckFinished{"v", std::nullopt, a});
  send(ScheduledQaReport{b});
  EXPECT_EQ(slots.size(), 1u);
  EXPECT_TRUE(slots.count("/x/c.png"));
}

TEST_F(QaPump, AReportFetchedByIdIsOpenedAndTellsTheStoredCopyItsFile) {
  QaReport stored = report(7, "vidAAAAAAAA");
  stored.has_screenshot = true;
  app->config.qa_reports = {report(8, "other"), stored};
  app->qa_report_loading = true;
  QaReport fetched = stored;
  fetched.screenshot_path = "/conf/qa_screenshots/vidAAAAAAAA_20250314_102653_7.png";
  send(QaReportLoaded{fetched});
  EXPECT_FALSE(app->qa_report_loading);
  ASSERT_TRUE(app->opened_qa_report);
  EXPECT_EQ(app->opened_qa_report->screenshot_path, fetched.screenshot_path);
  EXPECT_EQ(ids(), (std::vector<int64_t>{8, 7}));  // not added again
  EXPECT_EQ(app->config.qa_reports[1].screenshot_path, fetched.screenshot_path);
  EXPECT_EQ(app->config.qa_reports[0].screenshot_path, "");
  EXPECT_EQ(load_config().qa_reports[1].screenshot_path, fetched.screenshot_path);
  EXPECT_FALSE(app->status);

  app->qa_report_loading = true;
  send(QaReportLoaded{Err{CloudError{"QA report not found.", 404, false}}});
  EXPECT_FALSE(app->qa_report_loading);
  EXPECT_EQ(app->error, "QA report not found.");
  EXPECT_EQ(app->opened_qa_report->id, 7);  // the older one stays
}

// "Download Screenshot" whose copy brings no file it could save says so in the banner; a
// report opened only to be viewed (the Admin tab's "View") does not.
TEST_F(QaPump, ADownloadWhoseCopyHasNoUsableScreenshotSaysItFailed) {
  QaReport stored = report(7, "vidAAAAAAAA");
  stored.has_screenshot = true;
  app->config.qa_reports = {stored};
  struct Case {
    const char* name;
    std::string path;
    std::string screenshot_error;
    bool for_screenshot;
    std::optional<std::string> banner;
  };
  const std::string unreadable = "The screenshot could not be read: it is not a PNG picture.";
  const Case cases[] = {
      {"unreadable copy", "", unreadable, true, "Download Screenshot failed: " + unreadable},
      {"no screenshot in the copy", "", "", true, "Download Screenshot failed: the server's copy has no screenshot."},
      {"opened to view", "", unreadable, false, std::nullopt},
      {"saved", "/conf/qa_screenshots/vidAAAAAAAA_20250314_102653_7.png", "", true, std::nullopt},
  };
  for (const Case& c : cases) {
    app->error.reset();
    app->qa_report_loading = true;
    QaReport fetched = stored;
    fetched.screenshot_path = c.path;
    fetched.screenshot_error = c.screenshot_error;
    send(QaReportLoaded{fetched, c.for_screenshot});
    EXPECT_FALSE(app->qa_report_loading) << c.name;
    EXPECT_EQ(app->error, c.banner) << c.name;
    ASSERT_TRUE(app->opened_qa_report) << c.name;
    EXPECT_EQ(app->opened_qa_report->screenshot_error, c.screenshot_error) << c.name;
  }
}

}  // namespace
}  // namespace vm
