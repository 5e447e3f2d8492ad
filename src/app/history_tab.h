#pragma once
// The History tab: every past search and rank check as a card, newest first, with its
// re-run and its video; the whole history exported as CSV or cleared. The tab draws no
// error banner, so what goes wrong here is also told on the status line.
#include <optional>
#include <string>

#include "app/app.h"
#include "app/theme.h"

namespace vm {

void draw_history_tab(App& app, GuiContext& gui, const Palette& p);

// The card's badge: "{} results" for a search without target, "RANK #{} / {}" for a
// found target, else "NOT IN TOP {}".
enum class HistoryBadge { Results, Rank, NotFound };
HistoryBadge history_badge(const HistoryEntry& entry);
std::string history_badge_text(const HistoryEntry& entry);
// "{}  ·  Proxy: {}  ·  {}  ·  {:.1}s": time, location, mode label, seconds.
std::string history_meta_line(const HistoryEntry& entry);

// The watch-page address of the matched video, only for an id that is a video id (the
// history comes from a file anyone can edit).
std::optional<std::string> history_video_url(const HistoryEntry& entry);

// "Load & Re-run": the entry's query and target into the Search tab, which becomes active,
// and a search started (with the Search tab's own checks).
void rerun_history_entry(App& app, GuiContext& gui, const HistoryEntry& entry);
// "Clear History": every entry removed and saved; "History cleared." on the status line,
// or, when the save failed, its error there (the list stays empty in memory).
void clear_history(App& app);
// "Export History CSV" through the save dialog; a failure goes to the banner and, as this
// tab draws none, to the status line.
void export_history_csv(App& app);

}  // namespace vm
