#pragma once
// One QA report as every screen shows it (badges, title, meta line, actions, checks and the
// screenshot), the compact QA box of the Search tab's target banner, the shared row of
// watch options, and the status badge of a check.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/theme.h"

namespace vm {

struct QaBadge {
  Rgba fill;
  Rgba text;
  std::string_view label;  // "PASS", "FAIL", "WARN" or "INFO"
};
// By the exact status word: "pass", "fail", "warn"; anything else is information.
QaBadge qa_status_badge(const Palette& p, std::string_view status);

// The report's date as the view shows it: every "T" a space, trailing "Z"s removed, at
// most 16 characters.
std::string qa_report_date(std::string_view created_at);
// The line under the title: channel, subscribers, "{} likes", '"{}" rank #{}', the date and
// "{:.1}s", joined by "  ·  " (the first four only when they have something to show).
std::string qa_report_meta_line(const QaReport& report);

// The whole report view. `allow_rerun`: the QA Checks tab offers "Re-run QA", the Admin
// tab does not.
void draw_qa_report(App& app, GuiContext& gui, const Palette& p, const QaReport& report, bool allow_rerun);

// The QA box of the target banner; true when a check was asked for.
bool draw_target_qa_box(App& app, GuiContext& gui, const Palette& p, const std::string& video_id,
                        const QaReport* newest, bool running);

// "Watch video", and with it the watch time (5 to 900 s) or "Whole video"; true when a
// check box changed in this frame or the slider was let go after changing the time (during
// a drag the value changes at once, but nothing is reported). Callers save then.
bool watch_option_row(const Palette& p, bool& watch, uint32_t& watch_seconds, bool& whole_video);
// "({}:{:02})" of the watch time held to 5..900 seconds.
std::string watch_time_text(uint32_t seconds);

// Shows a screenshot file (or any path) in the file browser; a failure goes to the banner.
void open_path_or_report(App& app, const std::string& path);

// Whether the program's own screenshot file at the path is no longer there (looked at once
// per path, like the picture itself), and what the report view then says.
bool screenshot_gone(App& app, const std::string& path);
std::string screenshot_gone_text(const QaReport& report);

}  // namespace vm
