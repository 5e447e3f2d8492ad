/*
 * Draws the research screens' bar charts, statistics cards and grids with Dear ImGui, each at the
 * current cursor. begin_grid and end_grid bracket a table, and grid_header, draw_stat_cell and
 * cell_text fill its rows in between. stat_card_width measures with the font sizes draw_stat_card
 * draws in, so a caller can lay cards out before drawing them.
 */
#include "app_research/charts.h"

#include <imgui_internal.h>


#include "app/fonts.h"
#include "app/widgets.h"
#include "app_research/format.h"

namespace vm {

bool draw_bars(std::span<const double> values, float width, float height, Rgba bar, Rgba background) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // Each side is at least one point, so a zero or negative size still leaves an item to hover.
  const ImVec2 size = scaled(ImVec2(std::max(width, 1.f), std::max(height, 1.f)));
  // The dummy item reserves the region and gives IsItemHovered and IsItemVisible something to
  // test.
  ImGui::Dummy(size);
  const bool hovered = ImGui::IsItemHovered();
  if (!ImGui::IsItemVisible()) return hovered;  // scrolled away: nothing to paint
  const ImVec2 end(pos.x + size.x, pos.y + size.y);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(pos, end, true);
  dl->AddRectFilled(pos, end, to_u32(background), scaled(4.f));
  const ImU32 color = to_u32(bar);
  // bar_layout is given the region in screen coordinates and returns rectangles in the same space.
  for (const BarRect& r : bar_layout(values, pos.x, pos.y, size.x, size.y))
    dl->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), color, 1.f);
  dl->PopClipRect();
  return hovered;
}

float stat_card_width(std::string_view title, std::string_view value, std::string_view sub_label) {
  float w = std::max({150.f, measure_text(title, 11.5f), measure_text(value, 22, true)});
  if (!sub_label.empty()) w = std::max(w, measure_text(sub_label, 11.5f));
  return w + scaled(24);
}

void draw_stat_card(const Palette& p, std::string_view title, std::string_view value, std::string_view sub_label,
                    Rgba value_color) {
  begin_frame(FrameStyle{p[3], p[5], 1.f, Margin::symmetric(12, 8), 8.f, false});
  const float left = ImGui::GetCursorScreenPos().x;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2));
  styled_text(title, 11.5f, p[13]);
  styled_text(value, 22, value_color, true);
  if (!sub_label.empty()) styled_text(sub_label, 11.5f, p[12]);
  ImGui::PopStyleVar();
  // At least 150 points wide, without a line of its own.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // Raising CursorMaxPos widens the window's content extent without moving the cursor, so the next
  // item is not pushed onto a new line.
  w->DC.CursorMaxPos.x = std::max(w->DC.CursorMaxPos.x, left + scaled(150));
  end_frame();
}

void draw_stat_cell(Rgba caption_color, std::string_view caption, std::string_view value) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  cell_text(caption, 12.5f, caption_color);
  ImGui::TableNextColumn();
  push_font(12.5f, true);
  text_outside(value);  // in the text colour
  pop_font();
}

bool begin_grid(const char* id, int columns, ImVec2 spacing, bool striped, std::initializer_list<float> weights) {
  // Half the spacing on each side of a cell puts neighbouring cells a full spacing apart. The
  // style is only needed while BeginTable reads it.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, scaled(ImVec2(spacing.x / 2, spacing.y / 2)));
  ImGuiTableFlags flags = ImGuiTableFlags_SizingFixedFit;
  // Without weights the table stays as wide as its columns; with them it may take the whole width.
  if (weights.size() == 0) flags |= ImGuiTableFlags_NoHostExtendX;
  if (striped) flags |= ImGuiTableFlags_RowBg;
  const bool open = ImGui::BeginTable(id, columns, flags);
  ImGui::PopStyleVar();
  if (open && weights.size() > 0) {
    const float* w = weights.begin();
    for (int c = 0; c < columns; ++c, ++w) {
      // Columns beyond the listed weights get 0 and stay fixed: with 3 columns and weights {0, 2},
      // column 0 is fixed, column 1 stretches with weight 2 and column 2 is fixed.
      const float weight = w < weights.end() ? *w : 0.f;
      if (weight > 0) {
        ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthStretch, weight);
      } else {
        ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed);
      }
    }
  }
  // When this is false the caller must not call end_grid.
  return open;
}

void end_grid() { ImGui::EndTable(); }

void grid_header(const Palette& p, std::initializer_list<const char*> titles) {
  // The titles go in one new row, one per column, in the order given.
  ImGui::TableNextRow();
  for (const char* t : titles) {
    ImGui::TableNextColumn();
    styled_text(t, 12, p[13], true);
  }
}

void cell_text(std::string_view text, float size, Rgba color, bool bold) { styled_text(text, size, color, bold); }

}  // namespace vm
