#pragma once
// The Search tab's body: the input card, then what the last finished search found (the
// target banner or the not-found panel, the results header and one card per result) or the
// welcome card.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/theme.h"

namespace vm {

// The whole Search tab (the shell draws the error banner above it).
void draw_search_tab(App& app, GuiContext& gui, const Palette& p);

// Brings the App's results view up to date with the results, the target and its settings,
// and the filter; each part is worked out again only when what it depends on changed.
const ResultsView& refresh_results_view(App& app);

// The filter as it is compared: trimmed and in full Unicode lower case.
std::string normalized_filter(std::string_view filter);
// Lower-case "{} {} {} {}" of title, channel, video id and description.
std::string filter_haystack(const VideoResult& v);
// Full Unicode lower case of UTF-8 text (invalid bytes kept as U+FFFD).
std::string lower_full(std::string_view text);

// The description as a row shows it: the first 150 characters and "...", or all of it.
std::string description_preview(std::string_view description);
// The row's second line: channel ("{} [Verified]"), views and published text, those not
// empty, joined by "  ·  ".
std::string row_meta_line(const VideoResult& v);
// The banner's line: channel, views, duration and published text (those not empty), then
// "ID: {}", joined by "  ·  ".
std::string banner_meta_line(const VideoResult& v);

// What stands in the target panel's place after a failed search, with the query of the
// results still shown.
std::string search_failed_text(std::string_view earlier_query);

// The not-found panel's tip; it suggests Smart Fuzzy only for a title target matched
// another way.
std::string not_found_tip(const Target& target, TitleMatchMode mode);

// Whether the not-found panel offers "Scan Deeper": Cloud, and not already Browser with
// more than 2 scroll passes.
bool scan_deeper_offered(const AppConfig& config);
// Its click: Browser mode with at least 3 scroll passes, saved, then a search.
void scan_deeper(App& app, GuiContext& gui);

// "Copy Links": one line per result, "#{} {} - {}" with rank, title and URL.
std::string links_text(const std::vector<VideoResult>& results);

}  // namespace vm
