#pragma once
// The Research tab: the inputs card (introduction with the account's research usage, the
// search, country, depth and Deep inputs, the optional target video with "Run Research",
// the view selector) and, below it in a scroll area, the view the user picked: Competitor
// Analysis, Keyword Volume & Ideas or the research History.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/theme.h"
#include "cloud/me.h"

namespace vm {

struct ResearchCountry {
  std::string_view code;
  std::string_view name;
};
// The country picker's 17 entries, in order.
std::span<const ResearchCountry> research_countries();
// The name of a code in the picker; "United States" for a code it does not list.
std::string_view research_country_name(std::string_view code);
// The depth picker's values: 20, 40, 60 and 100.
std::span<const uint32_t> research_depths();

// The usage pill's text: "Using your DataForSEO account" while the account's own login is
// active, else "{} / {} runs today" ("unlimited" without a daily limit).
std::string research_usage_text(const Me& account);

// The inputs card; true when a research was asked for ("Run Research", or Enter in the
// search field).
bool draw_research_inputs(App& app, GuiContext& gui, const Palette& p);
void draw_research_usage_line(const App& app, const Palette& p);
void draw_research_view_tabs(App& app, const Palette& p);
// The scroll area's content for the current view.
void draw_research_tab(App& app, GuiContext& gui, const Palette& p);

// The History view's list; the id of the report whose "Open" was clicked, if any.
std::optional<int64_t> draw_research_history(App& app, GuiContext& gui, const Palette& p);

// The one-line texts of a history row.
std::string history_opportunity_text(const ResearchReport& report);
std::string history_volume_text(const ResearchReport& report);

// Whether the view shown has had its content replaced since it was last drawn (it then
// opens at its top); records that it is drawn now.
bool research_opens_anew(App& app);

// The tab's body as the shell draws it below the error banner.
void draw_research_tab_body(App& app, GuiContext& gui, const Palette& p);

inline constexpr const char* kResearchEmptyState =
    "Enter a YouTube search and press Run Research. You'll get the videos ranking for it (views, age, channel, "
    "Shorts), monthly search volume and CPC, YouTube search trend, the channels that dominate, a difficulty and "
    "opportunity score, and plain-language tips on what it takes to rank.";

}  // namespace vm
