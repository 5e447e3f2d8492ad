/*
 * Draws the History tab: a header with the check count and the export and clear buttons, then one
 * card per history entry inside a scrolling child. Cards well outside the view are not laid out;
 * they only take the height last measured for them in HistoryView, or an estimate until first
 * drawn, and settle_heights resets those heights when the width or the list changes. Clicks on a
 * card's buttons are only recorded in CardActions while the cards are drawn, and acted on once
 * every card is done. The badge, meta line and video address helpers are pure functions of an
 * entry.
 */
#include "app/history_tab.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/exports.h"
#include "app/fonts.h"
#include "app/search_tab.h"
#include "app/widgets.h"
#include "platform/open_url.h"
#include "platform/utf8.h"
#include "youtube/url.h"

namespace vm {

namespace {

constexpr const char* kDot = "  \u00b7  ";
// The height a card not drawn yet is taken to have, until it is drawn and measured.
constexpr float kEstimatedCard = 104.f;
// Cards this far outside the view are still drawn, so a short scroll finds them measured.
constexpr float kHistoryDrawMargin = 160.f;
constexpr float kCardGap = 6.f;

// The History tab shows no banner: a failure is told on the status line too.
void report_failure(App& app, std::string text) {
  // The status line takes the text before it is moved into the error, so these two lines cannot
  // swap.
  set_status(app, text);
  app.error = std::move(text);
}

// Narrows the space the next items may take on the right (the card's buttons sit there).
class NarrowRight {
 public:
  // Both rectangles are narrowed, as wrapped text and the remaining width are taken from either.
  // The destructor puts back the saved edges, so the narrowing holds only for the scope of one
  // object.
  explicit NarrowRight(float by) : window_(ImGui::GetCurrentWindow()) {
    content_ = window_->ContentRegionRect.Max.x;
    work_ = window_->WorkRect.Max.x;
    window_->ContentRegionRect.Max.x -= by;
    window_->WorkRect.Max.x -= by;
  }
  ~NarrowRight() {
    window_->ContentRegionRect.Max.x = content_;
    window_->WorkRect.Max.x = work_;
  }

 private:
  ImGuiWindow* window_;
  float content_ = 0, work_ = 0;
};

// Each field is set by at most a click in this frame; empty when nothing was pressed.
struct CardActions {
  std::optional<size_t> rerun;
  std::optional<std::string> open;
};

void draw_card(const HistoryEntry& e, size_t index, const Palette& p, CardActions& out) {
  ImGui::PushID(int(index));
  begin_frame(card_style(p));
  const ImGuiStyle& style = ImGui::GetStyle();
  const std::optional<std::string> video = history_video_url(e);
  const float rerun_w = button_width("Load & Re-run");
  // The SmallButton's width: its label plus the horizontal frame padding on both sides.
  const float open_w = video ? ImGui::CalcTextSize("Open Video").x + style.FramePadding.x * 2 : 0.f;
  const float right_w = rerun_w + (video ? style.ItemSpacing.x + open_w : 0.f);
  const float top = ImGui::GetCursorScreenPos().y;

  {
    // Leaves the buttons' width plus 12 scaled points of gap on the right for the text column.
    NarrowRight narrow(right_w + scaled(12));
    ImGui::BeginGroup();
    const std::string badge = history_badge_text(e);
    Rgba fill = p[3], color = p[12];
    switch (history_badge(e)) {
      case HistoryBadge::Results: break;
      case HistoryBadge::Rank: fill = p[15], color = kWhite; break;
      case HistoryBadge::NotFound: fill = p[17], color = p[19]; break;
    }
    const float avail = ImGui::GetContentRegionAvail().x;
    const float query_w = measure_text(e.query, 14.5f, true);
    // Query and badge share a line when both fit: with 400 available, a 300 query, 8 spacing and
    // an 80 pill, 388 fits; otherwise the query wraps and the pill goes below it.
    if (query_w + style.ItemSpacing.x + pill_width(badge) <= avail) {
      styled_text(e.query, 14.5f, p[11], true);
      ImGui::SameLine();
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 1);
    } else {
      styled_text_wrapped(e.query, 14.5f, p[11], true);
    }
    draw_pill(badge, fill, color);
    if (!e.target_input.empty()) styled_text_wrapped(fmt::format("Target: {}", e.target_input), 12.5f, p[12]);
    if (e.matched_title) styled_text_wrapped(fmt::format("Matched: {}", *e.matched_title), 12.f, p[16]);
    styled_text_wrapped(history_meta_line(e), 11.5f, p[13]);
    ImGui::EndGroup();
  }
  // The group's height, that is the whole text column's.
  const float height = ImGui::GetItemRectSize().y;

  // The buttons, from the right edge, centred on the column's height. Placed from a new
  // line, so the column's height does not count as theirs.
  const float right = ImGui::GetCurrentWindow()->ContentRegionRect.Max.x;
  const float frame_h = ImGui::GetFrameHeight();
  // Centres the button in the column: height 80 and frame 24 give top + 28. The max keeps buttons
  // at the top when the column is shorter than one.
  const float y = top + std::max(0.f, (height - frame_h) / 2);
  if (video) {
    // A SmallButton has no vertical padding, so it is lowered to centre its text within the
    // regular button's height.
    ImGui::SetCursorScreenPos(ImVec2(right - right_w, y + (frame_h - ImGui::GetFontSize()) / 2));
    if (ImGui::SmallButton("Open Video")) out.open = *video;
    ImGui::SameLine();
  }
  ImGui::SetCursorScreenPos(ImVec2(right - rerun_w, y));
  if (ImGui::Button("Load & Re-run")) out.rerun = index;
  end_frame();
  ImGui::PopID();
}

// The view's heights start over when the width or the list changed.
void settle_heights(HistoryView& view, const std::vector<HistoryEntry>& history, float width) {
  // The newest entry's timestamp and query, or an empty key for an empty list.
  const std::string newest = history.empty() ? std::string() : history.front().timestamp + '\n' + history.front().query;
  if (view.width == width && view.count == history.size() && view.newest == newest) return;
  // All heights back to zero, so every card uses the estimate until it is drawn again.
  view.heights.assign(history.size(), 0.f);
  view.width = width;
  view.count = history.size();
  view.newest = newest;
}

void draw_cards(App& app, const Palette& p, CardActions& out) {
  const std::vector<HistoryEntry>& history = app.config.history;
  if (ImGui::BeginChild("history_scroll", ImVec2(0, 0), false)) {
    HistoryView& view = app.history_view;
    settle_heights(view, history, ImGui::GetContentRegionAvail().x);
    // The drawn band, in the child's own coordinates: with scroll 1000, height 500 and margin 160,
    // cards meeting 840 to 1660 are drawn.
    const float top = ImGui::GetScrollY() - scaled(kHistoryDrawMargin);
    const float bottom = ImGui::GetScrollY() + ImGui::GetWindowHeight() + scaled(kHistoryDrawMargin);
    for (size_t i = 0; i < history.size(); ++i) {
      const float y = ImGui::GetCursorPosY();
      const float h = view.heights[i] > 0 ? view.heights[i] : scaled(kEstimatedCard);
      if (y + h < top || y > bottom) {
        keep_room(h);  // takes the card's place without drawing it
        continue;
      }
      draw_card(history[i], i, p, out);
      add_space(kCardGap);
      // The measured height includes the gap, and replaces the estimate from the next frame on.
      view.heights[i] = ImGui::GetCursorPosY() - y;
    }
  }
  ImGui::EndChild();
}

}  // namespace

HistoryBadge history_badge(const HistoryEntry& e) {
  if (e.target_input.empty()) return HistoryBadge::Results;
  return e.found ? HistoryBadge::Rank : HistoryBadge::NotFound;
}

std::string history_badge_text(const HistoryEntry& e) {
  switch (history_badge(e)) {
    case HistoryBadge::Results: return fmt::format("{} results", e.total_results);
    // A found entry without a stored rank shows rank 0.
    case HistoryBadge::Rank: return fmt::format("RANK #{} / {}", e.rank.value_or(0), e.total_results);
    case HistoryBadge::NotFound: break;
  }
  return fmt::format("NOT IN TOP {}", e.total_results);
}

std::string history_meta_line(const HistoryEntry& e) {
  // Milliseconds to seconds with one decimal: 2345 gives "2.3s".
  return fmt::format("{}{}Proxy: {}{}{}{}{:.1f}s", e.timestamp, kDot, e.proxy_country, kDot,
                     request_mode_short_label(e.request_mode), kDot, double(e.elapsed_ms) / 1000.0);
}

std::optional<std::string> history_video_url(const HistoryEntry& e) {
  if (!e.matched_video_id || !is_video_id(*e.matched_video_id)) return std::nullopt;
  return watch_address(*e.matched_video_id);
}

// Overwrites whatever the Search tab held; start_search applies its own checks and may refuse to
// start.
void rerun_history_entry(App& app, GuiContext& gui, const HistoryEntry& entry) {
  app.query = entry.query;
  app.target_input = entry.target_input;
  app.active_tab = MainTab::Search;
  start_search(app, gui);
}

void clear_history(App& app) {
  app.config.history.clear();
  set_status_text(app, "History cleared.");
  // The success text is set first so that a failed save can replace it.
  save_app_config(app, SaveNotice::StatusLine);  // a failure replaces the text above
}

void export_history_csv(App& app) {
  if (app.config.history.empty()) return;
  const std::string text = history_csv(app.config.history);
  // Nothing is told unless the save reports a failure and left an error to repeat.
  if (save_export(app, kHistoryCsvFile, text) == ExportOutcome::Failed && app.error) set_status(app, *app.error);
}

void draw_history_tab(App& app, GuiContext& gui, const Palette& p) {
  const std::vector<HistoryEntry>& history = app.config.history;
  const bool empty = history.empty();

  push_font(16, true);
  ImGui::AlignTextToFramePadding();
  colored_text(fmt::format("Search & Rank History ({})", count_noun(history.size(), "check", "checks")), p[10]);
  pop_font();
  const float sp = ImGui::GetStyle().ItemSpacing.x;
  place_at_right(button_width("Export History CSV") + sp + button_width("Clear History"));
  // With no entries both buttons show but cannot be pressed.
  if (empty) ImGui::BeginDisabled();
  const bool export_clicked = ImGui::Button("Export History CSV");
  ImGui::SameLine();
  const bool clear_clicked = ImGui::Button("Clear History");
  if (empty) ImGui::EndDisabled();
  add_space(8);

  CardActions out;
  if (empty) {
    begin_frame(card_style(p));
    styled_text_wrapped("No searches recorded yet. Run a YouTube search in the Search & Finder tab.", kTextSizes.body, p[12]);
    end_frame();
  } else {
    draw_cards(app, p, out);
  }

  if (out.open) {
    // A link that cannot be opened goes to the status line as well as the error.
    if (auto opened = open_url(*out.open); !opened) report_failure(app, fmt::format("Could not open the link: {}", opened.error()));
  }
  // The recorded index is checked against the list's size before it is used.
  if (out.rerun && *out.rerun < history.size()) {
    const HistoryEntry entry = history[*out.rerun];  // a copy: the search may change the list
    rerun_history_entry(app, gui, entry);
    // The Search tab shows its own banner for a refused start.
  }
  if (export_clicked && !empty) export_history_csv(app);
  if (clear_clicked && !empty) clear_history(app);
}

}  // namespace vm
