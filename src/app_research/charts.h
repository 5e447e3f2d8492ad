#pragma once
// The research screens' drawn pieces, shared with the Admin tab: small bar charts of
// monthly figures, the statistics cards and the caption-value rows of a two-column grid.
#include <imgui.h>

#include <initializer_list>
#include <span>
#include <string_view>

#include "app/theme.h"

namespace vm {

// A chart of the values in a region of exactly width by height points taken from the
// layout (hovering only): the background with corner radius 4, then one bar per value as
// bar_layout places them, all clipped to the region. True while the region is hovered, so
// the caller can attach a hover text.
bool draw_bars(std::span<const double> values, float width, float height, Rgba bar, Rgba background);

// A small card: the title (11.5 points, palette 13), the value (22 points, bold, in the
// value colour) and the sub-label when not empty (11.5 points, palette 12); at least 150
// points wide.
void draw_stat_card(const Palette& p, std::string_view title, std::string_view value, std::string_view sub_label,
                    Rgba value_color);
// The width draw_stat_card will take for these texts.
float stat_card_width(std::string_view title, std::string_view value, std::string_view sub_label);

// One row of a two-column table: the caption (12.5 points, its colour) and the value
// (12.5 points, bold, the text colour).
void draw_stat_cell(Rgba caption_color, std::string_view caption, std::string_view value);

// A striped (or plain) table with this id, its columns sized to their content, cells
// spaced by `spacing` points; false when nothing of it shows (then no end_grid). Given a
// weight for each column, the grid takes the whole width: the columns weighted 0 keep
// their content's width and the others share what is left by their weights, so a long text
// there (drawn with fitted_styled_text) never squeezes the others.
bool begin_grid(const char* id, int columns, ImVec2 spacing, bool striped, std::initializer_list<float> weights = {});
void end_grid();
// A grid's first row: its column titles (12 points, bold, the caption colour).
void grid_header(const Palette& p, std::initializer_list<const char*> titles);
// Text in a cell (or anywhere) in a size, colour and weight.
void cell_text(std::string_view text, float size, Rgba color, bool bold = false);

}  // namespace vm
