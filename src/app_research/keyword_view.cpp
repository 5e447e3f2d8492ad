/*
 * Draws the Keyword Volume & Ideas tool: an input card holding the keyword list and a seed, then
 * one table for the volume rows and one for the idea rows of app.keywords_result. Button presses
 * are collected into a KeywordClicks and acted on later. Search requests start once the input card
 * is drawn; the export and "Research on YouTube" run once both tables are drawn. Each section's
 * state lives in app.keyword_tables: its row order by volume, each row's monthly bar values,
 * whether difficulty and intent show, and the measured keyword width. refresh_keyword_tables
 * rebuilds it only when the result changes.
 */
#include "app_research/keyword_view.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <numeric>

#include "app/fonts.h"
#include "app/widgets.h"
#include "app_research/charts.h"
#include "app_research/exports.h"
#include "app_research/format.h"
#include "app_research/research.h"

namespace vm {

namespace {

constexpr const char* kKeywordIntro =
    "Monthly Google search volume, CPC, ad competition and 12-month trend for your keywords (up to 500 at once), "
    "or keyword ideas from a seed with difficulty and intent. Uses the country picked above.";
constexpr const char* kKeywordsHint = "lawn care tips\nhow to edge a lawn\nbest lawn mower 2026";

// The hint of a multi-line field (which has none of its own), painted while it is empty.
void multiline_hint(const std::string& value, const char* hint) {
  // Nothing is painted while the field is active, so the hint goes away as soon as the field is
  // clicked, even before typing.
  if (!value.empty() || ImGui::IsItemActive()) return;
  // This must run right after the field is drawn, so that the last item's rectangle is the field.
  const ImVec2 at = ImGui::GetItemRectMin();
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + pad.x, at.y + pad.y),
                                      ImGui::GetColorU32(ImGuiCol_TextDisabled), hint);
}

constexpr float kKeywordSize = 12.5f;
constexpr float kKeywordMin = 140.f;

// The text cut to fit the width, with an ellipsis when cut (never inside a character).
std::string fitted(const std::string& text, float width) {
  // Text that fits comes back unchanged, so a caller can compare sizes to tell whether a keyword
  // was cut.
  if (measure_text(text, kKeywordSize) <= width) return text;
  std::vector<size_t> starts;  // where each character begins
  // Every byte that is not a UTF-8 continuation byte (10xxxxxx) starts a character, so a cut at
  // starts[k] never splits one.
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  // Keeping `lo` characters fits, keeping `hi` does not.
  size_t lo = 0, hi = starts.size();
  // This is a binary search over the number of characters kept. Each probe measures the prefix
  // plus the ellipsis, so the result leaves room for it, and at worst only the ellipsis remains.
  while (lo + 1 < hi) {
    const size_t mid = (lo + hi) / 2;
    if (measure_text(text.substr(0, starts[mid]) + "\u2026", kKeywordSize) <= width) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return text.substr(0, lo < starts.size() ? starts[lo] : text.size()) + "\u2026";
}

void draw_keywords_table(const Palette& p, const std::vector<KeywordVolume>& rows, KeywordSectionView& view,
                         const std::string& grid_id, KeywordClicks& clicks) {
  // Eight columns when the section has difficulty or intent, six otherwise. The header and every
  // row add the same optional pair, so cells stay under their headings.
  const int cols = view.wide ? 8 : 6;
  const ImVec2 spacing(14, 4);  // points
  // The Keyword column takes what the other columns (as last drawn) leave, up to its widest
  // keyword; longer keywords are cut with an ellipsis and shown whole on hover.
  if (view.keyword_width < 0) {
    view.keyword_width = 0;
    for (const KeywordVolume& k : rows) view.keyword_width = std::max(view.keyword_width, measure_text(k.keyword, kKeywordSize));
  }
  float others = scaled(spacing.x) * float(cols);
  // The other columns' widths come from the table as ImGui last laid it out, and only when its
  // column count matches. On the first frame, or after a change between 6 and 8 columns, only the
  // spacing is subtracted.
  if (ImGuiTable* last = ImGui::TableFindByID(ImGui::GetID(grid_id.c_str())); last && last->ColumnsCount == cols) {
    for (int c = 1; c < cols; ++c) others += last->Columns[c].WidthAuto;
  }
  const float natural = std::max(view.keyword_width, measure_text("Keyword", 12, true));
  // Example: 900 points available and 620 taken by the others leave 280. If the widest keyword
  // needs 400, the column is 280. It goes below the scaled kKeywordMin only when the keywords
  // themselves are narrower.
  const float keyword_w = std::clamp(ImGui::GetContentRegionAvail().x - others, std::min(scaled(kKeywordMin), natural), natural);
  if (!begin_grid(grid_id.c_str(), cols, spacing, true)) return;
  ImGui::TableSetupColumn("Keyword", ImGuiTableColumnFlags_WidthFixed, keyword_w);
  // These fixed columns have no given width, so ImGui fits them to their content. That fitted
  // width is the WidthAuto read back on the next frame.
  for (int c = 1; c < cols; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableNextRow();
  auto header = [&](const char* h) {
    ImGui::TableNextColumn();
    styled_text(h, 12, p[13], true);
  };
  for (const char* h : {"Keyword", "Volume", "CPC", "Competition"}) header(h);
  if (view.wide) {
    header("Difficulty");
    header("Intent");
  }
  header("12 months");
  header("");

  // Rows of one height: only those in view are drawn.
  ImGuiListClipper clipper;
  // The clipper needs rows of equal height to skip unseen ones, and every cell here is one
  // frame-padded line. n counts displayed rows and is mapped through view.order to a row index.
  clipper.Begin(int(view.order.size()));
  while (clipper.Step()) {
    for (int n = clipper.DisplayStart; n < clipper.DisplayEnd; ++n) {
      const uint32_t i = view.order[size_t(n)];
      const KeywordVolume& k = rows[i];
      // Using the row's own index as the ID keeps the identical "Research on YouTube" buttons
      // apart, and the ID stays with the row whatever its position.
      ImGui::PushID(int(i));
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      const std::string shown = fitted(k.keyword, keyword_w);
      styled_text(shown, kKeywordSize, p[11]);
      // A changed length means fitted cut the keyword, so only cut keywords show the full text on
      // hover.
      if (shown.size() != k.keyword.size()) hover_text(k.keyword);
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      push_font(14, true);
      text_outside(format_count(k.search_volume));
      pop_font();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      text_outside(format_cpc(k.cpc));
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      text_outside(competition_label(k.competition));
      if (view.wide) {
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        text_outside(k.difficulty >= 1 ? fmt::format("{}", k.difficulty) : std::string(kNoValue));
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        text_outside(k.intent.empty() ? std::string(kNoValue) : k.intent);
      }
      ImGui::TableNextColumn();
      const float y = ImGui::GetCursorPosY();
      // The 22-point chart is centred in the row's frame height so that it lines up with the text
      // cells.
      ImGui::SetCursorPosY(y + std::max(0.f, (ImGui::GetFrameHeight() - scaled(22)) / 2));
      // view.months is indexed by row, not by display position, in the same order
      // make_keyword_section built it.
      draw_bars(view.months[i], 110, 22, p[7], p[3]);
      ImGui::TableNextColumn();
      // Only the last keyword clicked is kept. The research starts after both tables are drawn.
      if (ImGui::Button("Research on YouTube")) clicks.research = k.keyword;
      ImGui::PopID();
    }
  }
  end_grid();
}

void draw_keyword_results(const Palette& p, const KeywordsResult& result, const std::vector<KeywordVolume>& rows,
                          KeywordSectionView& view, std::string_view title, KeywordClicks& clicks) {
  FrameStyle style = card_style(p);
  begin_frame(style);
  const std::string heading = keyword_section_heading(title, result.location, rows.size());
  push_font(14, true);
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[10]));
  text_outside(heading);
  ImGui::PopStyleColor();
  pop_font();
  place_at_right(button_width("Export CSV"));
  // The title in the hidden ID part keeps the two sections' buttons distinct. Either button
  // exports the whole result, volumes and ideas together.
  const std::string export_id = fmt::format("Export CSV##kw_export_{}", title);
  if (ImGui::Button(export_id.c_str())) clicks.export_csv = true;
  add_space(4);
  // The title in the grid ID gives each section's table its own layout, which draw_keywords_table
  // reads back for column widths.
  draw_keywords_table(p, rows, view, fmt::format("kw_grid_{}", title), clicks);
  end_frame();
}

}  // namespace

KeywordSectionView make_keyword_section(const std::vector<KeywordVolume>& rows) {
  KeywordSectionView v;
  v.order.resize(rows.size());
  // order starts as 0 to n-1 and is sorted by volume, highest first. The sort is stable, so equal
  // volumes keep the server's order.
  std::iota(v.order.begin(), v.order.end(), 0u);
  std::stable_sort(v.order.begin(), v.order.end(),
                   [&](uint32_t a, uint32_t b) { return rows[a].search_volume > rows[b].search_volume; });
  v.months.reserve(rows.size());
  for (const KeywordVolume& k : rows) {
    std::vector<double> values;
    values.reserve(k.monthly.size());
    // Monthly values enter the chart in calendar order, whatever order the server listed them in.
    for (const MonthVolume& m : months_in_order(k.monthly)) values.push_back(double(m.volume));
    v.months.push_back(std::move(values));
    // A single row with a difficulty above 0, or with any intent, widens the whole section.
    if (k.difficulty > 0 || !k.intent.empty()) v.wide = true;
  }
  return v;
}

const KeywordTablesView& refresh_keyword_tables(App& app) {
  KeywordTablesView& t = app.keyword_tables;
  // With no result, the cached tables are cleared once, tracked by made, and then returned empty.
  if (!app.keywords_result) {
    if (t.made) t = KeywordTablesView{};
    return t;
  }
  // The whole result is compared every frame. Any change rebuilds both sections and discards their
  // order, bars and measured keyword width.
  if (!t.made || t.made_for != *app.keywords_result) {
    t.made_for = *app.keywords_result;
    t.volumes = make_keyword_section(t.made_for.volumes);
    t.ideas = make_keyword_section(t.made_for.ideas);
    t.made = true;
  }
  return t;
}

std::string keyword_section_heading(std::string_view title, std::string_view location, size_t rows) {
  // Example: "Search volume", "United States" and 42 rows give "Search volume · United States · 42
  // keywords".
  return fmt::format("{} \u00b7 {} \u00b7 {} keywords", title, location, rows);
}

void draw_keyword_tool_card(App& app, const Palette& p, KeywordClicks& clicks) {
  begin_frame(card_style(p));
  styled_text("Keyword Volume & Ideas", 16, p[10], true);
  push_font(12.5f);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[12]));
  text_outside_wrapped(kKeywordIntro);
  ImGui::PopStyleColor();
  pop_font();
  add_space(6);

  // While busy, both buttons are disabled and a spinner shows beside the ideas button.
  const bool busy = app.keyword_research_busy;
  const ImVec2 columns_top = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  styled_text("Keywords (one per line)", 12.5f, p[13]);
  input_lines("##keyword_list", app.keyword_list_text, 5, nullptr, scaled(360));
  multiline_hint(app.keyword_list_text, kKeywordsHint);
  clicks.get_volume = styled_button("Get Search Volume", p[7], p[8], ImVec2(0, 0), !busy);
  ImGui::EndGroup();

  // The seed column beside it, or below it when the card is too narrow.
  const float seed_w = scaled(260);
  // The seed column moves to the right of the first group only when it fits inside the window's
  // work rectangle. Otherwise the cursor stays where EndGroup left it, below the first group.
  if (ImGui::GetItemRectMax().x + scaled(16) + seed_w <= ImGui::GetCurrentWindow()->WorkRect.Max.x)
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetItemRectMax().x + scaled(16), columns_top.y));
  ImGui::BeginGroup();
  styled_text("Seed keyword for ideas", 12.5f, p[13]);
  ImGui::SetNextItemWidth(seed_w);
  input_text("##keyword_seed", app.keyword_seed, "lawn care");
  if (busy) ImGui::BeginDisabled();
  // The result is also gated on busy, so this button cannot start a second request while one runs.
  clicks.get_ideas = ImGui::Button("Get Keyword Ideas") && !busy;
  if (busy) {
    ImGui::EndDisabled();
    ImGui::SameLine();
    spinner_in_line(scaled(16), p[8]);
  }
  ImGui::EndGroup();
  end_frame();
}

void draw_keyword_view(App& app, GuiContext& gui, const Palette& p) {
  KeywordClicks clicks;
  draw_keyword_tool_card(app, p, clicks);
  // Requests start in the frame of the press, before the tables are refreshed and drawn.
  if (clicks.get_volume) start_keyword_research(app, gui, false);
  if (clicks.get_ideas) start_keyword_research(app, gui, true);

  // The refresh runs right before drawing, so tables.volumes and tables.ideas were built from the
  // same rows passed below. Their order and months index into those rows.
  refresh_keyword_tables(app);
  KeywordTablesView& tables = app.keyword_tables;
  if (app.keywords_result) {
    const KeywordsResult& k = *app.keywords_result;
    if (!k.volumes.empty()) {
      add_space(8);
      draw_keyword_results(p, k, k.volumes, tables.volumes, "Search volume", clicks);
    }
    if (!k.ideas.empty()) {
      add_space(8);
      draw_keyword_results(p, k, k.ideas, tables.ideas, "Keyword ideas", clicks);
    }
  }
  if (clicks.export_csv && app.keywords_result) {
    // export_keywords_csv gets a copy of the result because it also receives app, which owns
    // keywords_result.
    const KeywordsResult copy = *app.keywords_result;
    export_keywords_csv(app, copy);
  }
  // Research on YouTube runs last, after everything else that reads the keyword result in this
  // frame.
  if (clicks.research) research_keyword(app, gui, *clicks.research);
}

}  // namespace vm
