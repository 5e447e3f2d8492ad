#pragma once
// The Keyword Volume & Ideas view: the keyword box and seed field with their two request
// buttons, then the "Search volume" and "Keyword ideas" tables of the last result (rows by
// volume, a 12-month bar chart each, only the rows in view drawn), their CSV export and a
// competitor research of any keyword.
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/theme.h"
#include "cloud/research.h"

namespace vm {

// A section's rows by volume, largest first, equal volumes in the server's order, and each
// row's monthly volumes in date order; the wide form when a row has a difficulty or intent.
KeywordSectionView make_keyword_section(const std::vector<KeywordVolume>& rows);
// The App's keyword tables brought up to date with its keyword result (worked out again
// only when the result changed).
const KeywordTablesView& refresh_keyword_tables(App& app);

// "{} · {} · {} keywords" with the section title, the location and the row count.
std::string keyword_section_heading(std::string_view title, std::string_view location, size_t rows);

// What was clicked in one frame of the view.
struct KeywordClicks {
  bool get_volume = false;
  bool get_ideas = false;
  bool export_csv = false;
  std::optional<std::string> research;  // a keyword's "Research on YouTube"
};

// The inputs card; reports which request button was clicked.
void draw_keyword_tool_card(App& app, const Palette& p, KeywordClicks& clicks);
// The view, and what its clicks start.
void draw_keyword_view(App& app, GuiContext& gui, const Palette& p);

}  // namespace vm
