// The Schedules tab holds still under the pointer at the window's opening and smallest
// sizes: typing a target, editing a schedule and cancelling the edit, pausing and resuming,
// the editor's switches and a run's start and end move nothing above what the user pressed,
// nor the control itself.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <date/date.h>

#include "../app/tab_layout.h"
#include "../app/wheel.h"
#include "schedules_stand_in.h"
#include "fake_clock.h"
#include "schedule/run.h"
#include "schedule/schedule.h"
#include "schedule/tab.h"

namespace vm {
namespace {

using namespace std::chrono;
using test::Allow;
using test::LayoutWatch;
using test::Where;

constexpr const char* kArea = "schedules_main_scroll";
constexpr const char* kTargetHint = "https://youtu.be/VIDEO_ID";  // its hint's start

class SchedulesLayout : public test::SchedulesStandIn {
 protected:
  void SetUp() override {
    SchedulesStandIn::SetUp();
    layout = std::make_unique<test::TabLayout>(h, *app);
  }
  void TearDown() override {
    layout.reset();
    pump_until([&] { return !app->running_schedule_id; });
    SchedulesStandIn::TearDown();
  }
  // The window at that size, the tab's scroll area at its top.
  void at(ImVec2 size) {
    LayoutWatch::set_size(size);
    h.frame(*app);
    if (ImGuiWindow* w = test::Headless::window_like(kArea)) ImGui::SetScrollY(w, 0);
    h.frame(*app);
  }
  bool show(std::string_view text) { return test::wheel_until_shown(h, *app, kArea, text); }
  testing::AssertionResult holds(const std::function<void()>& change, Allow allow = {}) {
    return layout->holds(change, allow);
  }

  std::unique_ptr<test::TabLayout> layout;
};

TEST_F(SchedulesLayout, TypingATargetMovesNothing) {
  for (ImVec2 size : test::kWindowSizes) {
    SCOPED_TRACE(test::size_name(size));
    reset_schedule_editor(*app);
    at(size);
    // A video id, a title, then nothing: its pill comes, changes and goes.
    std::string shown = kTargetHint;  // what the field shows: its hint while empty
    for (const char* typed : {"abcdefghijk", "my launch video title", ""}) {
      SCOPED_TRACE(typed);
      EXPECT_TRUE(holds([&] { EXPECT_TRUE(pointer->type(shown, typed)); }));
      EXPECT_EQ(app->schedule_editor.target_input, typed);
      shown = *typed ? typed : kTargetHint;
    }
  }
}

TEST_F(SchedulesLayout, EditAndCancelEditMoveNothingAboveThem) {
  add("Tracked", "lofi beats\nstudy music");
  app->query = "usb mic";  // the import button shows beside the editor's title
  for (ImVec2 size : test::kWindowSizes) {
    SCOPED_TRACE(test::size_name(size));
    at(size);
    ASSERT_TRUE(show("Delete"));
    EXPECT_TRUE(holds([&] { EXPECT_TRUE(pointer->click("Edit", Where{kArea, "Tracked", 0, 0})); },
                             Allow::below_pressed(*pointer)));
    EXPECT_EQ(app->editing_schedule_id, app->config.schedules[0].id);
    at(size);
    EXPECT_TRUE(holds([&] { EXPECT_TRUE(pointer->click("Cancel Edit")); }, Allow::below_pressed(*pointer)));
    EXPECT_FALSE(app->editing_schedule_id);
  }
}

TEST_F(SchedulesLayout, PauseAndResumeKeepTheCardsButtons) {
  add("Tracked", "lofi beats");
  for (ImVec2 size : test::kWindowSizes) {
    SCOPED_TRACE(test::size_name(size));
    at(size);
    ASSERT_TRUE(show("Delete"));
    EXPECT_TRUE(holds([&] { EXPECT_TRUE(pointer->click("Pause", Where{kArea, "Tracked", 0, 0})); },
                             Allow::below_pressed(*pointer)));
    EXPECT_FALSE(app->config.schedules[0].enabled);
    EXPECT_TRUE(holds([&] { EXPECT_TRUE(pointer->click("Resume", Where{kArea, "Tracked", 0, 0})); },
                             Allow::below_pressed(*pointer)));
    EXPECT_TRUE(app->config.schedules[0].enabled);
  }
}

TEST_F(SchedulesLayout, TheEditorsSwitchesMoveOnlyWhatFollowsThem) {
  for (ImVec2 size : test::kWindowSizes) {
    SCOPED_TRACE(test::size_name(size));
    reset_schedule_editor(*app);
    at(size);
    const char* qa = "Also QA-check each found video (subscribe / like / play + screenshot)";
    EXPECT_TRUE(holds([&] { EXPECT_TRUE(pointer->toggle(qa)); }, Allow::below_pressed(*pointer)));
    EXPECT_TRUE(app->schedule_editor.run_qa);
    EXPECT_TRUE(holds([&] { EXPECT_TRUE(pointer->toggle("Watch video")); }, Allow::below_pressed(*pointer)));
    EXPECT_TRUE(app->schedule_editor.watch);
    EXPECT_TRUE(holds([&] { EXPECT_TRUE(pointer->toggle("Whole video")); }, Allow::below_pressed(*pointer)));
    EXPECT_EQ(app->schedule_editor.watch_seconds, 0u);
    EXPECT_TRUE(holds([&] { EXPECT_TRUE(pointer->toggle("Whole video")); }, Allow::below_pressed(*pointer)));
    EXPECT_TRUE(holds([&] { EXPECT_TRUE(pointer->toggle(qa)); }, Allow::below_pressed(*pointer)));
    EXPECT_FALSE(app->schedule_editor.run_qa);

    // The request mode: the scrolls come with the browser.
    ASSERT_TRUE(show("Save & Start Schedule"));
    const test::Layout before = layout->settle();
    EXPECT_TRUE(holds([&] { EXPECT_TRUE(pointer->pick("Fast Request", "Full Browser (JS)")); },
                             test::TabLayout::below_id(before, kArea, "##sched_mode_cb")));
    EXPECT_EQ(app->schedule_editor.request_mode, RequestMode::Browser);
    EXPECT_TRUE(holds([&] { EXPECT_TRUE(pointer->pick("Full Browser (JS)", "Fast Request")); },
                             test::TabLayout::below_id(before, kArea, "##sched_mode_cb")));

    at(size);
    EXPECT_TRUE(holds(
        [&] { EXPECT_TRUE(pointer->click("QA check only (open each video and check subscribe / like / play)")); },
        Allow::below_pressed(*pointer)));
    EXPECT_EQ(app->schedule_editor.kind, ScheduleKind::QaOnly);
  }
}

TEST_F(SchedulesLayout, ARunsStartAndEndMoveNothingAboveTheCard) {
  add("First", "lofi beats\nstudy music");
  add("Second", "rain sounds");
  for (ImVec2 size : test::kWindowSizes) {
    SCOPED_TRACE(test::size_name(size));
    at(size);
    ASSERT_TRUE(show("Second"));
    // Run Now: the heading shows the run and the card its state; what follows the button
    // may move when the run's results come.
    EXPECT_TRUE(holds(
        [&] {
          EXPECT_TRUE(pointer->click("Run Now", Where{kArea, "Second", 0, 0}));
          ASSERT_TRUE(pump_until([&] { return !app->running_schedule_id; }));
        },
        Allow::below_pressed(*pointer)));
    // A later run, started by the timer, changes nothing in place while it runs and ends.
    const test::Layout before = layout->settle();
    start_schedule_run(*app, *h.gui, app->config.schedules[1].id, "Scheduled");
    ASSERT_TRUE(app->running_schedule_id);
    for (int i = 0; i < 3; ++i) h.frame(*app);
    ASSERT_TRUE(pump_until([&] { return !app->running_schedule_id; }));
    for (int i = 0; i < 6; ++i) h.frame(*app);
    EXPECT_TRUE(layout->held_since(before));
  }
}

}  // namespace
}  // namespace vm
