#pragma once
// The frame: messages, theme, then the main screens (header with the tab strip, footer
// with the status line, the active tab) or, without a token, the sign-in screen.
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/theme.h"
#include "platform/clock.h"

namespace vm {

// One frame; the toolkit calls it on the GUI thread between NewFrame and Render.
void update(App& app, GuiContext& gui);

// Frames while work is in flight keep moving content current: 120 ms while a search runs,
// 250 ms while a QA check runs, 300 ms while research runs, 400 ms while batch QA runs and,
// signed in, 1 s while a schedule is enabled or running.
void request_timed_repaints(const App& app, GuiContext& gui);

// The error banner, when there is an error: "Error:", the text and "Dismiss".
void draw_error_banner(App& app, const Palette& p);

// Whether the Admin tab shows: the account is loaded and its role is exactly "admin".
bool admin_visible(const App& app);
// The tabs of the strip, in order.
std::vector<MainTab> visible_tabs(const App& app);
// A tab button's text ("Schedules (2)", "QA Checks (1 running)" ...).
std::string tab_label(const App& app, MainTab tab);

// The header's schedule pill: a run in progress, the next check or "Schedule due".
struct SchedulePill {
  std::string text;
  bool running = false;
};
std::optional<SchedulePill> schedule_pill(const App& app, SysTime now);

inline constexpr const char* kFooterText =
    "Velmora v1.4 \u00b7 YouTube Rank Tracking, QA Checks, Velmora Research & Schedules";

}  // namespace vm
