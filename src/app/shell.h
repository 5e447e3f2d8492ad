#pragma once
// The frame: messages, theme, then the main screens (header with the tab strip, footer
// with the status line, the active tab) or, without a token, the sign-in screen.
#include <optional>
#include <span>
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
// signed in, 1 s while a schedule is enabled or running; 120 ms while a close waits for a
// save or a read of the settings file.
void request_timed_repaints(const App& app, GuiContext& gui);

// The error banner, when there is an error: "Error:", the text (three lines at most, whole
// on hover) and "Dismiss". The frame draws it, with the banner below, in a layer over the
// bottom of the tab's area (of the sign-in screen while signed out), so nothing moves when
// it comes or goes.
void draw_error_banner(App& app, const Palette& p);
// While saves are held back, or a save failed: "Settings not saved:", the reason and
// "Retry" (a spinner while the file is read again). It stays until a read, or a save, works.
void draw_config_held_banner(App& app, GuiContext& gui, const Palette& p);

// Whether the Admin tab shows: the account is loaded and its role is exactly "admin".
bool admin_visible(const App& app);
// The tabs of the strip, in order.
std::vector<MainTab> visible_tabs(const App& app);
// A tab button's text ("Schedules (2)", "QA Checks (1 running)" ...).
std::string tab_label(const App& app, MainTab tab);
// The text a tab's button is made wide enough for: its label with the widest count it
// shows in practice (two digits of enabled schedules, one of running checks), so that no
// count moves the strip.
std::string tab_label_room(MainTab tab);

// How the tab strip fits the room the header's buttons leave it: at its own padding, then
// tighter, then with the tabs that still do not fit behind a last button that opens a list
// of them. The buttons at the right are never moved or covered.
struct TabStripFit {
  float padding = 0;  // inside each tab button, left and right
  float spacing = 0;  // between tab buttons
  size_t shown = 0;   // tabs drawn in the strip, from the first; the rest are in the list
  float more = 0;     // the text width of the list's button, when there is one
};
inline constexpr float kTightTabPadding = 6.f;
inline constexpr float kTightTabSpacing = 4.f;
// `label_widths`: each tab's text; `more_widths`: the text of the list's button when it
// names that tab (the active tab, in the list); `more_width`: its text naming none. The
// list's button is as wide as the widest of these for the tabs in the list.
TabStripFit fit_tab_strip(std::span<const float> label_widths, std::span<const float> more_widths, float available,
                          float more_width, float padding, float spacing);

// The header's schedule pill: a run in progress, the next check or "Schedule due".
struct SchedulePill {
  std::string text;
  bool running = false;
};
std::optional<SchedulePill> schedule_pill(const App& app, SysTime now);

inline constexpr const char* kFooterText =
    "Velmora v1.4 \u00b7 YouTube Rank Tracking, QA Checks, Velmora Research & Schedules";

}  // namespace vm
