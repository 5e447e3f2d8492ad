// The Schedules tab pressed as a user does: the editor saves what was typed and picked, the
// import takes the Search tab's query, a card's buttons run, pause, resume, edit, export,
// delete and open, and a running schedule is cancelled.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <date/date.h>

#include <mutex>

#include "schedules_stand_in.h"
#include "app_cloud/app_cloud.h"
#include "app_cloud/batch_qa.h"
#include "app_cloud/video_lines.h"
#include "fake.h"
#include "fake_clock.h"
#include "platform/files.h"
#include "platform/open_url.h"
#include "schedule/export.h"
#include "schedule/schedule.h"
#include "schedule/tab.h"
#include "youtube/url.h"

namespace vm {
namespace {

using namespace std::chrono;
using nlohmann::json;
using test::Where;

// The first argument to pointer->type names a field by the text it shows while empty, so these
// three strings must match the hints the tab draws, or the type call fails.
constexpr const char* kName = "e.g. Launch Video US Ranks";
constexpr const char* kTarget = "https://youtu.be/VIDEO_ID or the video's title";
constexpr const char* kKeywords = "best usb microphone";

// The editor tests press widgets on the Schedules tab and then check either the saved config file
// or the App's in-memory state.
class SchedulesPress : public test::SchedulesStandIn {
 protected:
  void SetUp() override {
    SchedulesStandIn::SetUp();
    // One frame is drawn before each test so that its first press finds the tab's widgets already
    // laid out.
    h.frame(*app);
  }
  // Pending saves are flushed before the file is read, so the check sees what a press wrote to
  // disk, not only what sits in app->config.
  static AppConfig saved() {
    flush_config_saves();
    return load_config();
  }
  size_t searches() { return count("POST", "/v1/search"); }

};

TEST_F(SchedulesPress, TheEditorSavesWhatWasTypedAndPicked) {
  ASSERT_TRUE(pointer->type(kName, "Launch US"));
  ASSERT_TRUE(pointer->type(kTarget, "abcdefghijk"));
  ASSERT_TRUE(pointer->type(kKeywords, "lofi beats\nstudy music"));
  ASSERT_TRUE(pointer->toggle("Also QA-check each found video (subscribe / like / play + screenshot)"));
  // Picking six hours is stored as 6 × 60 = 360 interval minutes.
  ASSERT_TRUE(pointer->pick("Every 1 hour", "Every 6 hours"));
  ASSERT_TRUE(pointer->enter_number_right_of("Max Runs (0 = \u221e):", "5"));
  ASSERT_TRUE(pointer->pick("United States", "Germany", Where{{}, "Interval:", 0, 0}));
  ASSERT_TRUE(pointer->pick("Fast Request", "Full Browser (JS)", Where{{}, "Interval:", 0, 0}));
  ASSERT_TRUE(pointer->enter_number_right_of("Scrolls:", "2", Where{{}, "Interval:", 0, 0}));
  ASSERT_TRUE(pointer->toggle("Shorts", Where{{}, "Interval:", 0, 0}));
  ASSERT_TRUE(pointer->click("Save & Start Schedule"));

  const AppConfig c = saved();
  // If the save was refused, the failure message prints app->error, which tells why no schedule
  // was saved.
  ASSERT_EQ(c.schedules.size(), 1u) << app->error.value_or("");
  const ScheduleJob& j = c.schedules[0];
  EXPECT_EQ(j.name, "Launch US");
  EXPECT_EQ(j.target_input, "abcdefghijk");
  EXPECT_EQ(j.keywords_text, "lofi beats\nstudy music");
  EXPECT_TRUE(j.run_qa);
  EXPECT_EQ(j.interval_minutes, 360u);
  EXPECT_EQ(j.max_runs, 5u);
  EXPECT_EQ(j.proxy_country, "Germany");
  EXPECT_EQ(j.request_mode, RequestMode::Browser);
  EXPECT_EQ(j.scroll_count, 2);
  EXPECT_FALSE(j.include_shorts);
  EXPECT_EQ(j.kind, ScheduleKind::RankCheck);
}

TEST_F(SchedulesPress, AQaOnlyScheduleOnGoogleShorts) {
  ASSERT_TRUE(pointer->click("QA check only (open each video and check subscribe / like / play)"));
  ASSERT_TRUE(pointer->click("Google Short videos"));
  ASSERT_TRUE(pointer->type(kName, "Shorts QA"));
  // Lines without a keyword are refused as Batch QA refuses them, by either button, and
  // nothing is saved or started.
  app->config.batch_qa_source = QaSource::Google;
  // Each type call finds this field by what it displays, so the tracked text has to change with
  // every pass.
  std::string shown = "https://youtu.be/VIDEO_ID";  // the field's hint, then its first line
  for (const char* lines : {"https://youtu.be/abcdefghijk", "  | https://youtu.be/abcdefghijk",
                            "lawn care | https://youtu.be/abcdefghijk\nhttps://youtu.be/bcdefghijkl"}) {
    SCOPED_TRACE(lines);
    const std::optional<std::string> batch = batch_qa_refusal(*app, parse_video_lines(lines));
    // Each case must be one that Batch QA itself refuses; the loop then proves the schedule editor
    // gives the same message.
    ASSERT_TRUE(batch);
    ASSERT_TRUE(pointer->type(shown, lines));
    // Ending the edit commits the text, so the field shows only the first line of it, which the
    // next pass searches for.
    pointer->end_edit();
    shown = std::string(lines).substr(0, std::string(lines).find('\n'));
    // Requests are cleared here so the /v1/qa count below covers only this case's two presses.
    server->clear_recorded();
    for (const char* button : {"Save & Start Schedule", "Save & Run Immediately"}) {
      // The error is reset before each button, so a matching message proves this button set it.
      app->error.reset();
      ASSERT_TRUE(pointer->click(button));
      EXPECT_EQ(app->error.value_or(""), *batch) << button;
      EXPECT_TRUE(app->config.schedules.empty()) << button;
      EXPECT_FALSE(app->running_schedule_id) << button;
      EXPECT_EQ(app->schedule_editor.keywords_text, lines) << button;  // kept for mending
      EXPECT_EQ(app->schedule_editor.kind, ScheduleKind::QaOnly);
    }
    EXPECT_EQ(count("POST", "/v1/qa"), 0u);
  }
  // After every refusal, the config file still holds no schedule.
  EXPECT_TRUE(saved().schedules.empty());
  // A line that has a keyword before its link passes Batch QA's rule, so this save succeeds.
  ASSERT_TRUE(pointer->type(shown, "lawn care | https://youtu.be/abcdefghijk"));
  ASSERT_TRUE(pointer->click("Save & Start Schedule"));
  const AppConfig c = saved();
  ASSERT_EQ(c.schedules.size(), 1u) << app->error.value_or("");
  EXPECT_EQ(c.schedules[0].kind, ScheduleKind::QaOnly);
  EXPECT_EQ(c.schedules[0].qa_source, QaSource::Google);
  EXPECT_EQ(c.schedules[0].keywords_text, "lawn care | https://youtu.be/abcdefghijk");
}

TEST_F(SchedulesPress, ImportTakesTheSearchTabsQueryAndTarget) {
  app->query = "lofi beats";
  app->target_input = "abcdefghijk";
  // The import copies the Search tab's query into the keyword lines and its target into the target
  // field.
  ASSERT_TRUE(pointer->click("Import from Search Tab"));
  EXPECT_EQ(app->schedule_editor.keywords_text, "lofi beats");
  EXPECT_EQ(app->schedule_editor.target_input, "abcdefghijk");
}

TEST_F(SchedulesPress, SaveAndRunImmediatelyStartsRunOne) {
  ASSERT_TRUE(pointer->type(kName, "Now"));
  ASSERT_TRUE(pointer->type(kKeywords, "lofi beats"));
  // Requests are cleared so request() returns the search sent by this press and no earlier one.
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Save & Run Immediately"));
  ASSERT_EQ(app->config.schedules.size(), 1u);
  const json sent = body(request("POST", "/v1/search"));
  EXPECT_EQ(sent.value("url", ""), build_search_url("lofi beats", SortOrder::Relevance, UploadFilter::AnyTime));
  // The run has to finish before its log is counted; it ends when running_schedule_id is cleared.
  ASSERT_TRUE(pump_until([&] { return !app->running_schedule_id; }));
  EXPECT_EQ(app->config.schedules[0].run_logs.size(), 1u);
}

TEST_F(SchedulesPress, ACardsButtons) {
  add("Tracked", "lofi beats");
  const std::string id = app->config.schedules[0].id;
  // Each card button is found by the card's schedule name, which is why the later Delete looks
  // under "Renamed".
  const Where card{{}, "Tracked", 0, 0};

  // "Run Now": one search per keyword, a run logged.
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Run Now", card));
  EXPECT_EQ(body(request("POST", "/v1/search")).value("url", ""),
            build_search_url("lofi beats", SortOrder::Relevance, UploadFilter::AnyTime));
  ASSERT_TRUE(pump_until([&] { return !app->running_schedule_id; }));
  ASSERT_EQ(app->config.schedules[0].run_logs.size(), 1u);
  // A frame is drawn after the run, so the card is redrawn before its buttons are pressed.
  h.frame(*app);

  // (control, what must follow)
  test::FakeSaveDialog dialog(test::FakeSaveDialog::chosen(home.dir() / "schedule.csv"));
  // The cases run in order: Resume undoes Pause, and Edit comes last because Cancel Edit closes
  // the editor it opens.
  struct Case {
    const char* label;
    std::function<void()> check;
  } cases[] = {
      {"Pause", [&] { EXPECT_FALSE(saved().schedules.at(0).enabled); }},
      {"Resume", [&] { EXPECT_TRUE(saved().schedules.at(0).enabled); }},
      {"Export CSV",
       [&] {
         EXPECT_EQ(file_text(home.dir() / "schedule.csv"), schedule_csv(app->config.schedules.at(0)));
       }},
      {"Edit",
       [&] {
         EXPECT_EQ(app->editing_schedule_id, id);
         EXPECT_EQ(app->schedule_editor.name, "Tracked");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(pointer->click(c.label, card));
    c.check();
  }
  ASSERT_TRUE(pointer->click("Cancel Edit"));
  EXPECT_FALSE(app->editing_schedule_id);

  // Edited and updated.
  ASSERT_TRUE(pointer->click("Edit", card));
  // The name field is found beside its "Schedule Name:" label, where it now shows "Tracked".
  ASSERT_TRUE(pointer->type("Tracked", "Renamed", false, Where{{}, "Schedule Name:", 0, 0}));
  ASSERT_TRUE(pointer->click("Update Schedule"));
  EXPECT_EQ(saved().schedules.at(0).name, "Renamed");

  ASSERT_TRUE(pointer->click("Delete", Where{{}, "Renamed", 0, 0}));
  EXPECT_TRUE(app->config.schedules.empty());
  // The delete reaches both the in-memory list and the saved file.
  EXPECT_TRUE(saved().schedules.empty());
}

TEST_F(SchedulesPress, CancelActiveRunStopsIt) {
  add("Running", "one");
  // Only the flag the worker reads: the run's side is the run tests'.
  app->running_schedule_id = app->config.schedules[0].id;
  ASSERT_TRUE(pointer->click("Cancel Active Run"));
  // Cancel Active Run only sets the shared flag that the worker checks.
  EXPECT_TRUE(app->schedule_cancel->load());
  // Run Now stays disabled while any run id is set.
  EXPECT_TRUE(pointer->disabled("Run Now"));
  // No worker was started, so nothing would clear the id; it is cleared by hand.
  app->running_schedule_id.reset();
}

}  // namespace
}  // namespace vm
