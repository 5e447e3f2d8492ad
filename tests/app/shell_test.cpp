#include "app/shell.h"

#include <gtest/gtest.h>

#include <map>

#include "app/session.h"
#include "harness.h"
#include "press.h"

namespace vm {
namespace {

using namespace std::chrono_literals;

class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_app_hooks();
    app = create_app(*h.gui);
    app->config.api_url = "http://127.0.0.1:9";
  }
  void sign_in(std::string role = "user") {
    app->config.auth_token = "tok";
    Me me;
    me.user.email = "someone@example.com";
    me.user.role = std::move(role);
    app->account = me;
  }

  test::ConfigHome home;
  test::Headless h;
  std::unique_ptr<App> app;
};

TEST_F(Shell, SignedOutDrawsOnlyTheSignInScreen) {
  int sign_in_frames = 0, ticks = 0;
  app_hooks().sign_in_screen = [&](App&, GuiContext&, const Palette&) { ++sign_in_frames; };
  app_hooks().schedule_tick = [&](App&, GuiContext&) { ++ticks; };
  h.frame(*app);
  EXPECT_EQ(sign_in_frames, 1);
  EXPECT_EQ(ticks, 0);  // no schedule runs while signed out
  EXPECT_TRUE(test::Headless::window_drawn("velmora_sign_in"));
  EXPECT_FALSE(test::Headless::window_drawn("velmora_header"));
}

TEST_F(Shell, EveryTabDrawsInBothThemesWithErrorAndStatus) {
  sign_in("admin");
  std::array<int, 8> bodies{};
  for (size_t t = 0; t < 8; ++t)
    set_tab_body(MainTab(t), [&bodies, t](App&, GuiContext&, const Palette&) { ++bodies[t]; });
  int ticks = 0;
  app_hooks().schedule_tick = [&](App&, GuiContext&) { ++ticks; };
  app->error = "Something failed: \u65e5\u672c \U0001F600";
  set_status(*app, "Fetched 20 YouTube results in 1.2s");
  int frames = 0;
  for (bool dark : {true, false}) {
    app->config.dark_mode = dark;
    for (size_t t = 0; t < 8; ++t) {
      app->active_tab = MainTab(t);
      h.frame(*app);
      ++frames;
      EXPECT_TRUE(test::Headless::window_drawn("velmora_header"));
      EXPECT_TRUE(test::Headless::window_drawn("velmora_footer"));
      EXPECT_TRUE(test::Headless::window_drawn("velmora_central"));
      EXPECT_FALSE(test::Headless::window_drawn("velmora_sign_in"));
    }
  }
  for (int n : bodies) EXPECT_EQ(n, 2);
  EXPECT_EQ(ticks, frames);
  EXPECT_TRUE(app->error);  // drawing alone changes nothing
  EXPECT_EQ(app->active_tab, MainTab::Settings);
}

TEST_F(Shell, AdminTabNeedsTheExactRole) {
  sign_in("Admin");
  EXPECT_FALSE(admin_visible(*app));
  EXPECT_EQ(visible_tabs(*app).size(), 7u);
  int admin_body = 0;
  set_tab_body(MainTab::Admin, [&](App&, GuiContext&, const Palette&) { ++admin_body; });
  app->active_tab = MainTab::Admin;  // still active after a refresh changed the role
  h.frame(*app);
  EXPECT_EQ(admin_body, 0);  // "Admins only." instead
  app->account->user.role = "admin";
  EXPECT_EQ(visible_tabs(*app)[6], MainTab::Admin);
  h.frame(*app);
  EXPECT_EQ(admin_body, 1);
}

TEST_F(Shell, TabLabelsCountWhatRuns) {
  sign_in();
  EXPECT_EQ(tab_label(*app, MainTab::Schedules), "Schedules");
  EXPECT_EQ(tab_label(*app, MainTab::QaChecks), "QA Checks");
  ScheduleJob on = new_schedule_job(), off = new_schedule_job();
  off.enabled = false;
  app->config.schedules = {on, off, on};
  app->qa_in_flight = {"a", "b"};
  EXPECT_EQ(tab_label(*app, MainTab::Schedules), "Schedules (2)");
  EXPECT_EQ(tab_label(*app, MainTab::QaChecks), "QA Checks (2 running)");
  EXPECT_EQ(tab_label(*app, MainTab::Research), "Velmora Research");
}

TEST_F(Shell, SchedulePillShowsTheRunOrTheNextCheck) {
  const SysTime now = std::chrono::system_clock::now();
  auto job = [&](bool enabled, std::optional<SysTime> next) {
    ScheduleJob j = new_schedule_job();
    j.enabled = enabled;
    if (next) j.next_run_rfc3339 = format_rfc3339_local(*next);
    return j;
  };
  struct Case {
    std::vector<ScheduleJob> jobs;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{job(false, now + 30s)}, std::nullopt},
      {{job(true, std::nullopt)}, "Schedule due"},
      {{job(true, now - 5s)}, "Schedule due"},
      {{job(true, now + 90s), job(true, now + 30s), job(false, now + 5s)}, "Next check: 29s"},
      {{job(true, now + 2h + 30s)}, "Next check: 2h 00m"},
  };
  for (const auto& c : cases) {
    app->config.schedules = c.jobs;
    const auto pill = schedule_pill(*app, now + 500ms);
    ASSERT_EQ(pill.has_value(), c.text.has_value());
    if (pill) {
      EXPECT_EQ(pill->text, *c.text);
      EXPECT_FALSE(pill->running);
    }
  }
  // A run in progress shows whatever the jobs say.
  app->config.schedules.clear();
  app->running_schedule_id = "s1";
  app->schedule_progress_index = 1;
  app->schedule_progress_total = 4;
  const auto pill = schedule_pill(*app, now);
  ASSERT_TRUE(pill);
  EXPECT_EQ(pill->text, "Running Schedule 2/4");
  EXPECT_TRUE(pill->running);
}

TEST(StatusLine, ShownForFiveWholeSeconds) {
  const auto t0 = SteadyClock::now();
  const StatusLine s{"Saved", t0};
  EXPECT_TRUE(status_visible(s, t0));
  EXPECT_TRUE(status_visible(s, t0 + 5900ms));
  EXPECT_FALSE(status_visible(s, t0 + 6000ms));
}

TEST_F(Shell, ASecondStatusReplacesTheFirstAndRestartsItsTime) {
  set_status(*app, "first");
  const auto first = app->status->set_at;
  std::this_thread::sleep_for(2ms);
  set_status_text(*app, "second");
  EXPECT_EQ(app->status->text, "second");
  EXPECT_GT(app->status->set_at, first);
}

TEST_F(Shell, ARefusalAppliedByThePumpShowsTheSignInScreenInTheSameFrame) {
  sign_in();
  h.frame(*app);
  ASSERT_TRUE(test::Headless::window_drawn("velmora_header"));
  app->sender.send(AccountLoaded{Err{CloudError{"Your account is suspended.", 403, false}}});
  h.frame(*app);
  EXPECT_TRUE(test::Headless::window_drawn("velmora_sign_in"));
  EXPECT_FALSE(test::Headless::window_drawn("velmora_header"));
  EXPECT_EQ(app->sign_in_error, "Your account is suspended.");
}

// A long status keeps to the room the product line leaves it at the smallest width: cut
// with an ellipsis, whole on hover.
TEST_F(Shell, ALongStatusIsCutBeforeTheProductLine) {
  sign_in();
  ImGui::GetIO().DisplaySize = ImVec2(920, 620);
  set_status(*app, "Copied https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=" + std::string(120, 'x') + "&end");
  h.frame(*app);
  std::string text = h.frame_text(*app);
  const auto product_end = test::Headless::text_rect("Schedules", 0);
  const auto status = test::Headless::text_rect("Copied");
  ASSERT_TRUE(product_end && status) << text;
  // "Schedules" ends the product line; the status starts clear of it.
  EXPECT_GT(status->Min.x, product_end->Max.x + 60);
  EXPECT_TRUE(test::has(text, "\u2026")) << text;
  EXPECT_FALSE(test::has(text, "&end"));
  ImGui::GetIO().MousePos = ImVec2(status->Min.x + 4, status->Min.y + 2);
  h.frame(*app);
  EXPECT_TRUE(test::has(h.frame_text(*app), "&end"));
  ImGui::GetIO().DisplaySize = ImVec2(1240, 820);
}

TEST_F(Shell, DismissClearsTheError) {
  sign_in();
  app->error = "The Velmora server took too long to respond. Try again.";
  h.frame(*app);
  test::Pointer press(h, *app);
  ASSERT_TRUE(press.click("Dismiss", {"velmora_messages"}));
  EXPECT_FALSE(app->error);
}

TEST_F(Shell, HeaderButtonsSwitchTabAndThemeAndSignOut) {
  sign_in();
  h.frame(*app);
  auto batch = h.find(*app, "velmora_header", "###tab_batch", ImVec2(150, 29), ImVec2(900, 29));
  ASSERT_TRUE(batch);
  h.click(*app, *batch);
  EXPECT_EQ(app->active_tab, MainTab::Batch);

  auto theme = h.find(*app, "velmora_header", "Light", ImVec2(900, 29), ImVec2(1236, 29));
  ASSERT_TRUE(theme);
  h.click(*app, *theme);
  EXPECT_FALSE(app->config.dark_mode);
  EXPECT_FALSE(load_config().dark_mode);  // saved at once

  auto out = h.find(*app, "velmora_header", "Sign Out", ImVec2(1000, 29), ImVec2(1236, 29));
  ASSERT_TRUE(out);
  h.click(*app, *out);
  EXPECT_TRUE(app->config.auth_token.empty());
  EXPECT_FALSE(app->sign_in_error);  // a user sign-out has no reason
  EXPECT_EQ(app->active_tab, MainTab::Search);
}

// The tab strip gives way to the header's buttons: its own padding while it fits, then
// tighter, then the tabs that still do not fit go behind a last button.
TEST(TabStrip, FitsTightensThenMovesTabsBehindAButton) {
  const float widths[] = {50, 100, 60};  // 210 of text
  struct Case {
    float available;
    float padding, spacing;
    size_t shown;
  } cases[] = {
      {500, 12, 8, 3},  // 210 + 72 + 16 = 298
      {298, 12, 8, 3},
      {297, 6, 4, 3},   // 210 + 36 + 8 = 254
      {254, 6, 4, 3},
      {253, 6, 4, 2},   // 150 + 24 + 4, then 4 + 40 + 12 for the button: 234
      {234, 6, 4, 2},
      {233, 6, 4, 1},   // 62, then 56 for the button: 118
      {117, 6, 4, 0},
  };
  for (const auto& c : cases) {
    const TabStripFit fit = fit_tab_strip(widths, {}, c.available, 40, 12, 8);
    EXPECT_EQ(fit.padding, c.padding) << c.available;
    EXPECT_EQ(fit.spacing, c.spacing) << c.available;
    EXPECT_EQ(fit.shown, c.shown) << c.available;
  }
}

// The list's button names the active tab when that tab is in the list: it is as wide as
// it is when it names any of them, so which tab is active never changes the fold.
TEST(TabStrip, TheListsButtonIsAsWideAsItsWidestNameAmongTheTabsInIt) {
  const float widths[] = {50, 100, 60};
  const float named[] = {55, 105, 65};  // "{label} »" of each
  struct Case {
    float available;
    size_t shown;
    float more;
  } cases[] = {
      {298, 3, 0},    // all fit: no list
      {253, 1, 105},  // two and a list naming the third (65) would take 259
      {183, 1, 105},  // 62 + 4 + 105 + 12
      {182, 0, 105},
  };
  for (const auto& c : cases) {
    const TabStripFit fit = fit_tab_strip(widths, named, c.available, 40, 12, 8);
    EXPECT_EQ(fit.shown, c.shown) << c.available;
    EXPECT_EQ(fit.more, c.more) << c.available;
  }
}

// From the smallest window up, with the Admin tab, long tab labels and the schedule pill:
// every control of the header row has its own place, the buttons at the right are never
// covered by the tabs, a click lands on the control under the pointer, and tabs that do
// not fit stay one click away.
TEST_F(Shell, HeaderControlsNeverCoverEachOtherFromTheSmallestWidthUp) {
  sign_in("admin");
  auto enabled = new_schedule_job();
  enabled.enabled = true;
  app->config.schedules = {enabled, enabled};
  app->qa_in_flight = {"vid00000001", "vid00000002"};
  app->running_schedule_id = "s1";
  app->schedule_progress_index = 9;
  app->schedule_progress_total = 12;
  ImGuiContext& g = *ImGui::GetCurrentContext();
  for (float width : {920.f, 1000.f, 1240.f}) {
    SCOPED_TRACE(width);
    ImGui::GetIO().DisplaySize = ImVec2(width, 620);
    app->active_tab = MainTab::Search;
    h.frame(*app);
    ImGuiWindow* header = ImGui::FindWindowByName("velmora_header");
    ASSERT_TRUE(header);
    // Which control the pointer reaches, every 2 points along the row.
    std::map<ImGuiID, std::pair<float, float>> spans;
    std::map<ImGuiID, int> samples;
    constexpr float kStep = 2, kRow = 29;
    for (float x = 0; x < width; x += kStep) {
      ImGui::GetIO().MousePos = ImVec2(x, kRow);
      h.frame(*app);
      if (!g.HoveredId) continue;
      auto [it, fresh] = spans.try_emplace(g.HoveredId, x, x);
      it->second.second = x;
      ++samples[g.HoveredId];
    }
    const char* theme = app->config.dark_mode ? "Light" : "Dark";
    const ImGuiID sign_out = header->GetID("Sign Out"), theme_id = header->GetID(theme),
                  pill = header->GetID("###schedule_pill"), more = header->GetID("###tab_more");
    for (ImGuiID id : {sign_out, theme_id, pill}) {
      ASSERT_TRUE(spans.count(id)) << id;
      const auto [from, to] = spans[id];
      EXPECT_EQ(samples[id], int((to - from) / kStep) + 1) << "a control is cut in two";
      EXPECT_GE(to - from, 30.f);
    }
    EXPECT_LE(spans[sign_out].second, width - 16);
    EXPECT_LT(spans[pill].second, spans[theme_id].first);
    EXPECT_LT(spans[theme_id].second, spans[sign_out].first);
    // Every tab is in the strip, left of the pill, or behind the last button.
    std::vector<MainTab> hidden;
    for (MainTab t : visible_tabs(*app)) {
      const std::string label = std::string("###") + [t] {
        switch (t) {
          case MainTab::Search: return "tab_search";
          case MainTab::Schedules: return "tab_schedules";
          case MainTab::Batch: return "tab_batch";
          case MainTab::History: return "tab_history";
          case MainTab::Research: return "tab_research";
          case MainTab::QaChecks: return "tab_qa_checks";
          case MainTab::Admin: return "tab_admin";
          case MainTab::Settings: return "tab_settings";
        }
        return "";
      }();
      const ImGuiID id = header->GetID(label.c_str());
      if (!spans.count(id)) {
        hidden.push_back(t);
        continue;
      }
      EXPECT_EQ(samples[id], int((spans[id].second - spans[id].first) / kStep) + 1) << label;
      EXPECT_LT(spans[id].second, spans[pill].first) << label;
    }
    if (width >= 1240) {
      EXPECT_TRUE(hidden.empty());
    }
    if (!hidden.empty()) {
      ASSERT_TRUE(spans.count(more));
      EXPECT_LT(spans[more].second, spans[pill].first);
      EXPECT_EQ(hidden.back(), MainTab::Settings);
      // The last button opens the list, which drops from the button's left edge even when
      // the click lands near its right end; its last entry makes Settings active.
      std::vector<ImRect> button;
      {
        test::BoxesOf watch(more, button);
        h.frame(*app);
      }
      ASSERT_EQ(button.size(), 1u);
      h.click(*app, ImVec2(spans[more].second - 2, kRow));
      ASSERT_FALSE(g.OpenPopupStack.empty());
      ImGuiWindow* list = g.OpenPopupStack.back().Window;
      ASSERT_TRUE(list);
      h.frame(*app);
      EXPECT_NEAR(list->Pos.x, button[0].Min.x, 1.f);  // a window lies on whole pixels
      EXPECT_GE(list->Pos.y, button[0].Max.y);
      EXPECT_LE(list->Pos.y, button[0].Max.y + 4);
      const ImGuiID settings = list->GetID("###tab_settings");
      auto at = h.find_id(*app, settings, ImVec2(list->Pos.x + 4, list->Pos.y + 4),
                          ImVec2(list->Pos.x + list->Size.x - 4, list->Pos.y + list->Size.y - 4), ImVec2(8, 4));
      ASSERT_TRUE(at);
      h.click(*app, *at);
      EXPECT_EQ(app->active_tab, MainTab::Settings);
      h.frame(*app);
    }
    // A click on the theme button switches the theme and no tab; one on the pill opens
    // the Schedules tab.
    const MainTab before = app->active_tab;
    const bool dark = app->config.dark_mode;
    h.click(*app, ImVec2((spans[theme_id].first + spans[theme_id].second) / 2, kRow));
    EXPECT_NE(app->config.dark_mode, dark);
    EXPECT_EQ(app->active_tab, before);
    h.click(*app, ImVec2((spans[pill].first + spans[pill].second) / 2, kRow));
    EXPECT_EQ(app->active_tab, MainTab::Schedules);
  }
}

TEST_F(Shell, SchedulePillOpensTheSchedulesTab) {
  sign_in();
  app->running_schedule_id = "s1";
  app->schedule_progress_total = 3;
  h.frame(*app);
  auto pill = h.find(*app, "velmora_header", "###schedule_pill", ImVec2(700, 29), ImVec2(1200, 29));
  ASSERT_TRUE(pill);
  h.click(*app, *pill);
  EXPECT_EQ(app->active_tab, MainTab::Schedules);
}

}  // namespace
}  // namespace vm

namespace vm {
namespace {

TEST_F(Shell, WorkInFlightAsksForTimedFrames) {
  using std::chrono::milliseconds;
  struct Case {
    std::function<void(App&)> set;
    milliseconds interval;
  };
  const Case cases[] = {
      {[](App& a) { a.search_busy = true; }, milliseconds(120)},
      {[](App& a) { a.qa_in_flight.insert("vid00000001"); }, milliseconds(250)},
      {[](App& a) { a.research_busy = true; }, milliseconds(300)},
      {[](App& a) { a.batch_qa_running = true; }, milliseconds(400)},
      {[](App& a) { a.config.schedules = {new_schedule_job()}; }, milliseconds(1000)},
      {[](App& a) { a.running_schedule_id = "s1"; }, milliseconds(1000)},
  };
  for (const auto& c : cases) {
    auto fresh = create_app(*h.gui);
    fresh->config.auth_token = "tok";
    c.set(*fresh);
    // Sizes met for the first time ask for a frame at once, to show them baked.
    for (int i = 0; i < 3 && (i == 0 || h.gui->fonts().rebuild_pending()); ++i) h.frame(*fresh);
    h.repainter->clear_due(SteadyClock::now() + std::chrono::hours(1));
    const auto before = SteadyClock::now();
    h.frame(*fresh);
    const auto next = h.repainter->next_repaint();
    ASSERT_TRUE(next) << c.interval.count();
    EXPECT_GE(*next, before + c.interval) << c.interval.count();
    EXPECT_LE(*next, SteadyClock::now() + c.interval) << c.interval.count();
  }
  // Idle, and schedules while signed out, ask for nothing.
  auto idle = create_app(*h.gui);
  idle->config.schedules = {new_schedule_job()};
  h.repainter->clear_due(SteadyClock::now() + std::chrono::hours(1));
  h.frame(*idle);
  EXPECT_FALSE(h.repainter->next_repaint());
  idle->config.auth_token = "tok";
  idle->config.schedules.clear();
  h.frame(*idle);
  EXPECT_FALSE(h.repainter->next_repaint());
}

}  // namespace
}  // namespace vm
