// What the window's frame does on every tab at the opening and the smallest window size:
// an error that shows or goes, a tab label that changes with work in flight, the schedule
// pill that comes, changes and goes, and a click on a tab move no control of the tab strip
// or of the tab's body.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "../app/layout.h"
#include "signed_in_admin.h"
#include "app/session.h"
#include "app/shell.h"
#include "app_admin/admin.h"
#include "app_admin/app_admin.h"
#include "app_cloud/app_cloud.h"
#include "app_research/app_research.h"
#include "schedule/schedule.h"

namespace vm {
namespace {

using test::Allow;
using test::LayoutWatch;
using test::Pointer;

// A server's error as it comes, held to a few hundred characters.
const std::string kLongError =
    "The server did not answer: Couldn't connect to server (the address may be wrong, the computer may be offline, or "
    "a firewall may block the program). " +
    std::string(180, 'x');

class ShellLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_app_hooks();
    install_app_cloud();
    install_app_research();
    install_schedules();
    install_app_admin();
    app = create_app(*h.gui);
    app->config.api_url = "http://127.0.0.1:9";  // nothing here reaches a server
    app->config.load_thumbnails = false;
    test::show_signed_in_admin(*app);
    app->research_history_requested = true;
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
  }
  void TearDown() override { LayoutWatch::set_size(test::kOpeningSize); }

  std::string where(MainTab tab, ImVec2 size) { return tab_label(*app, tab) + " at " + test::size_name(size); }

  test::ConfigHome home;
  test::Headless h;
  std::unique_ptr<App> app;
};

TEST_F(ShellLayout, AnErrorShowsAndGoesWithoutMovingAnythingOnAnyTab) {
  LayoutWatch watch(h, *app);
  Pointer press(h, *app);
  for (ImVec2 size : test::kWindowSizes) {
    LayoutWatch::set_size(size);
    for (MainTab tab : visible_tabs(*app)) {
      app->active_tab = tab;
      app->error.reset();
      EXPECT_TRUE(watch.holds([&] { app->error = kLongError; })) << where(tab, size);
      if (tab == MainTab::History) continue;  // no banner there
      // Readable whole or, when cut, whole on hover; dismissed with its button.
      const std::string text = h.frame_text(*app);
      EXPECT_TRUE(test::has(text, "Error:")) << where(tab, size);
      // The layer is as tall as its banner: nothing of it is cut off.
      ImGuiWindow* layer = ImGui::FindWindowByName("velmora_messages");
      ASSERT_TRUE(layer);
      EXPECT_LE(layer->ContentSize.y, layer->Size.y + 0.5f) << where(tab, size);
      EXPECT_TRUE(test::has(text, "The server did not answer")) << where(tab, size);
      EXPECT_TRUE(watch.holds([&] { EXPECT_TRUE(press.click("Dismiss")); })) << where(tab, size);
      EXPECT_FALSE(app->error) << where(tab, size);
      // Another error replacing the first one moves nothing either.
      app->error = "Search failed: no results.";
      EXPECT_TRUE(watch.holds([&] { app->error = kLongError; })) << where(tab, size);
      app->error.reset();
      // The settings banner, alone and with an error above it, comes and goes the same way.
      EXPECT_TRUE(watch.holds([&] {
        app->config_held = ConfigSavesHeld{true, "Permission denied"};
      })) << where(tab, size);
      EXPECT_TRUE(watch.holds([&] { app->error = kLongError; })) << where(tab, size);
      EXPECT_TRUE(watch.holds([&] {
        app->error.reset();
        app->config_held.reset();
      })) << where(tab, size);
    }
  }
}

TEST_F(ShellLayout, TheTabStripHoldsWhileLabelsAndThePillChange) {
  LayoutWatch watch(h, *app);
  for (ImVec2 size : test::kWindowSizes) {
    LayoutWatch::set_size(size);
    for (MainTab tab : visible_tabs(*app)) {
      app->active_tab = tab;
      app->qa_in_flight.clear();
      app->config.schedules.clear();
      app->running_schedule_id.reset();
      // A QA check starts, then a second one: the QA tab's label grows.
      EXPECT_TRUE(watch.holds([&] { app->qa_in_flight.insert("aaaaaaaaaaa"); })) << where(tab, size);
      EXPECT_TRUE(watch.holds([&] { app->qa_in_flight.insert("bbbbbbbbbbb"); })) << where(tab, size);
      // A schedule is enabled: the Schedules label and the pill come.
      EXPECT_TRUE(watch.holds([&] {
        ScheduleJob j = new_schedule_job();
        j.enabled = true;
        j.next_run_rfc3339 = format_rfc3339_local(std::chrono::system_clock::now() + std::chrono::hours(30));
        app->config.schedules.push_back(j);
      })) << where(tab, size);
      // It runs: the pill says so.
      EXPECT_TRUE(watch.holds([&] {
        app->running_schedule_id = app->config.schedules.front().id;
        app->schedule_progress_index = 11;
        app->schedule_progress_total = 12;
      })) << where(tab, size);
      // It ends, the checks end.
      EXPECT_TRUE(watch.holds([&] {
        app->running_schedule_id.reset();
        app->config.schedules.clear();
        app->qa_in_flight.clear();
      })) << where(tab, size);
    }
  }
}

TEST_F(ShellLayout, AClickOnATabMovesNoOtherTab) {
  LayoutWatch watch(h, *app);
  Pointer press(h, *app);
  for (ImVec2 size : test::kWindowSizes) {
    LayoutWatch::set_size(size);
    for (MainTab from : visible_tabs(*app)) {
      for (MainTab to : visible_tabs(*app)) {
        if (to == from) continue;
        app->active_tab = from;
        // The tab in the strip, or in the list behind its last button.
        const test::Layout before = watch.settle();
        const std::string id = fmt::format("###tab_{}", int(to));
        (void)id;
        watch.mark();
        const std::string label = tab_label(*app, to);
        if (!press.shown(label, {"velmora_header"})) {
          ASSERT_TRUE(press.click("\u00bb", {"velmora_header"})) << where(to, size);
          ASSERT_TRUE(press.click(label, {"##Popup"})) << where(to, size);
        } else {
          ASSERT_TRUE(press.click(label, {"velmora_header"})) << where(to, size);
        }
        EXPECT_EQ(app->active_tab, to) << where(to, size);
        for (int i = 0; i < 4; ++i) h.frame(*app);
        // The body is another one; the header stays as it was.
        Allow body = Allow::below_line(before.find("Sign Out")->box.Max.y + 10);
        EXPECT_TRUE(watch.held_since_mark(before, body)) << "from " << where(from, size) << " to " << label;
      }
    }
  }
}

}  // namespace
}  // namespace vm
