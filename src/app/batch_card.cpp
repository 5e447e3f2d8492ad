#include "app/batch_card.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/batch.h"
#include "app/fonts.h"
#include "app/widgets.h"
#include "platform/open_url.h"

namespace vm {
namespace {

constexpr const char* kQueriesHint =
    "best lawn care tips\nhow to mow a lawn fast\nlawn care hayward | https://youtu.be/VIDEO_ID";
constexpr float kRowGap = 5.f;
// The height a row not drawn yet is taken to have, until it is drawn and measured.
constexpr float kEstimatedRow = 66.f;
// Rows this far outside the view are still drawn, so a short scroll finds them measured.
constexpr float kCardDrawMargin = 80.f;

// A row's height depends on its texts and the card's width only, never on its state (each
// state's line keeps the room the fullest one needs); they key its measured height, so a row
// whose search ends off the view keeps the room it was measured at.
ImGuiID row_key(const BatchRow& row, size_t index) {
  ImGuiID h = ImHashData(&index, sizeof index);
  h = ImHashStr(row.query.data(), row.query.size(), h);
  h = ImHashStr(row.target_input.data(), row.target_input.size(), h);
  return h;
}

// The width of the badges of the fullest state a row may reach (found, with the widest match
// reason, a QA badge and the elapsed time): the room the state line keeps after the query.
float fullest_state_width() {
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  return pill_width("FOUND #888 / 888") + gap + pill_width("Title Contains (100%)") + gap + pill_width("QA FAIL") +
         gap + measure_text("888.8s", 11.5f);
}

// A row's badges: on one line of a fixed height (a strut of it comes first), wrapping only
// when even the whole card is too narrow for them.
class BadgeLine {
 public:
  explicit BadgeLine(float height) {
    flow_.next(0);
    ImGui::Dummy(ImVec2(0, height));
  }
  void next(float width) {
    if (first_) {
      ImGui::SameLine(0, 0);
      first_ = false;
    } else {
      flow_.next(width);
    }
  }

 private:
  FlowRow flow_;
  bool first_ = true;
};

template <class Line>
void pill_in(Line& row, std::string_view text, Rgba fill, Rgba color) {
  row.next(pill_width(text));
  draw_pill(text, fill, color);
}

void draw_row(App& app, const Palette& p, const BatchRow& row, size_t index) {
  begin_frame(card_style(p));
  FlowRow flow;
  // The query, wrapped when it is wider than the card.
  const float avail = ImGui::GetContentRegionAvail().x;
  const float query_w = measure_text(row.query, 14.5f, true);
  flow.next(std::min(query_w, avail));
  push_font(14.5f, true);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[11]));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + avail);
  text_outside(row.query);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  pop_font();

  const QaReport* qa = nullptr;
  if (auto it = app.batch_row_qa_reports.find(index); it != app.batch_row_qa_reports.end()) qa = &it->second;
  // The state's badges: beside the query when the fullest state's fit there, else on the next
  // line, whatever the state now; a line of one height, the tallest badge's or the spinner's.
  flow.next(fullest_state_width());
  ImGui::BeginGroup();
  BadgeLine badges(state_line_height(11.5f, 12));
  auto elapsed = [&](uint64_t ms) {
    const std::string t = fmt::format("{:.1f}s", double(ms) / 1000.0);
    badges.next(measure_text(t, 11.5f));
    styled_text(t, 11.5f, p[13]);
  };
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, BatchPending>) {
          pill_in(badges, "PENDING", p[3], p[13]);
        } else if constexpr (std::is_same_v<S, BatchCancelled>) {
          pill_in(badges, "CANCELLED", p[3], p[13]);
        } else if constexpr (std::is_same_v<S, BatchSearching>) {
          badges.next(scaled(12));
          spinner(scaled(12), p[7]);
          pill_in(badges, "SEARCHING", p[7], kWhite);
        } else if constexpr (std::is_same_v<S, BatchDone>) {
          if (s.found && s.rank) {
            pill_in(badges, fmt::format("FOUND #{} / {}", *s.rank, s.total_results), p[15], kWhite);
            pill_in(badges, s.match_reason.value_or(""), p[3], p[12]);
            if (qa) {
              if (qa->passed) {
                pill_in(badges, "QA PASS", p[14], p[16]);
              } else {
                pill_in(badges, "QA FAIL", p[20], p[22]);
              }
            }
          } else {
            pill_in(badges, fmt::format("NOT IN TOP {}", s.total_results), p[17], p[19]);
          }
          elapsed(s.elapsed_ms);
        } else {
          pill_in(badges, "ERROR", p[20], p[22]);
        }
      },
      row.state);
  ImGui::EndGroup();

  // The second line: one line in every state (a long text cut, whole on hover), as tall as the
  // tallest it may hold, so a search that ends moves no row below.
  const float open_h = ImGui::GetTextLineHeight();  // a small button's: its label's line
  push_font(12.5f);
  const float line_h = std::max(open_h, ImGui::GetTextLineHeight());
  pop_font();
  ImGui::Dummy(ImVec2(0, line_h));
  const auto* done = std::get_if<BatchDone>(&row.state);
  if (done && done->found && done->matched_title) {
    const float open_w = button_width("Open") + ImGui::GetStyle().ItemSpacing.x;
    ImGui::SameLine(0, 0);
    fitted_styled_text(*done->matched_title, 12.5f, p[16], false, std::max(scaled(40.f), avail - open_w));
    ImGui::SameLine();
    ImGui::PushID(int(index));
    if (ImGui::SmallButton("Open") && done->matched_url) {
      if (auto r = open_url(*done->matched_url); !r) app.error = fmt::format("Could not open the link: {}", r.error());
    }
    ImGui::PopID();
  } else if (const auto* e = std::get_if<BatchError>(&row.state)) {
    ImGui::SameLine(0, 0);
    fitted_styled_text(e->text, 12, p[22]);
  } else if (!row.target_input.empty()) {
    ImGui::SameLine(0, 0);
    fitted_styled_text(fmt::format("Target: {}", row.target_input), 12, p[13]);
  }
  end_frame();
}

// The results list, in the tab's page: the wheel over it scrolls the page, which shows the
// rows, the card above and its buttons alike. Only the rows near the page's view are drawn,
// the others keep the room they last measured.
void draw_results(App& app, GuiContext& gui, const Palette& p) {
  ImGuiStorage* heights = ImGui::GetStateStorage();
  const auto& rows = app.batch_rows;
  const float view_top = ImGui::GetScrollY() - scaled(kCardDrawMargin);
  const float view_bottom = ImGui::GetScrollY() + ImGui::GetWindowHeight() + scaled(kCardDrawMargin);
  bool measured_anew = false;
  float skipped = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const ImGuiID key = row_key(rows[i], i);
    const float h = heights->GetFloat(key, scaled(kEstimatedRow));
    const float top = ImGui::GetCursorPosY() + skipped;
    if (top + h < view_top || top > view_bottom) {
      skipped += h + scaled(kRowGap);
      continue;
    }
    if (skipped > 0) {
      keep_room(skipped);
      skipped = 0;
    }
    draw_row(app, p, rows[i], i);
    const float drawn = ImGui::GetItemRectSize().y;
    measured_anew |= drawn != h;
    heights->SetFloat(key, drawn);
    add_space(kRowGap);
  }
  if (skipped > 0) keep_room(skipped);
  // Rows measured for the first time change the page's height: one more frame settles it.
  if (measured_anew) gui.request_repaint();
}

}  // namespace

std::vector<std::string> batch_summary_texts(const std::vector<BatchRow>& rows) {
  const BatchSummary s = batch_summary(rows);
  std::vector<std::string> out{fmt::format("Found: {}", s.found), fmt::format("Not Found: {}", s.not_found)};
  if (s.errors) out.push_back(fmt::format("Errors: {}", s.errors));
  if (s.best_rank)
    out.push_back(fmt::format("Best Rank: #{} \u00b7 Avg Rank: #{:.1f}", *s.best_rank, s.average_rank));
  return out;
}

std::string batch_row_badge(const BatchRow& row) {
  if (std::holds_alternative<BatchPending>(row.state)) return "PENDING";
  if (std::holds_alternative<BatchCancelled>(row.state)) return "CANCELLED";
  if (std::holds_alternative<BatchSearching>(row.state)) return "SEARCHING";
  if (const auto* d = std::get_if<BatchDone>(&row.state)) {
    if (d->found && d->rank) return fmt::format("FOUND #{} / {}", *d->rank, d->total_results);
    return fmt::format("NOT IN TOP {}", d->total_results);
  }
  return "ERROR";
}

void draw_batch_rank_tracker(App& app, GuiContext& gui, const Palette& p, const WatchOptionRow& watch_row) {
  begin_frame(card_style(p));
  styled_text("Batch Target Video Rank Tracker", 16, p[10], true);
  styled_text_wrapped("Enter one YouTube search query per line to check where a target video ranks across multiple keywords. You "
          "can also override the target per line using:  search query | target title or link",
          12.5f, p[12]);

  add_space(8);
  push_font(kTextSizes.body, true);
  ImGui::AlignTextToFramePadding();
  colored_text("Default Target (Title or Link):", p[11]);
  pop_font();
  ImGui::SameLine();
  ImGui::SetNextItemWidth(std::max(scaled(200.f), ImGui::GetContentRegionAvail().x - scaled(12)));
  input_text("##batch_default_target", app.batch_default_target,
             "https://www.youtube.com/watch?v=... or exact/partial title");

  add_space(8);
  styled_text("Search Queries (one per line):", kTextSizes.body, p[12]);
  input_lines("##batch_queries", app.batch_queries, 5, kQueriesHint);

  add_space(6);
  bool changed = ImGui::Checkbox(
      "Run a QA check on every target this batch finds (clicks it from the results, checks subscribe / like / play, "
      "screenshot)",
      &app.config.qa_in_batch);
  if (app.config.qa_in_batch && watch_row)
    changed |= watch_row(p, app.config.qa_watch, app.config.qa_watch_seconds, app.config.qa_watch_full);
  if (changed) save_app_config(app);

  add_space(6);
  bool run = false, cancel = false;
  if (app.batch_running) {
    // A cancel shows at once: the worker stops only after the search under way, which may
    // take long on a slow server. The button stays where it is, disabled.
    const bool cancelling = app.batch_cancel->load();
    ImGui::BeginDisabled(cancelling);
    cancel = ImGui::Button("Cancel Batch");
    ImGui::EndDisabled();
    if (cancel) app.batch_cancel->store(true);
    ImGui::SameLine();
    spinner_in_line(scaled(14), p[8]);
    ImGui::SameLine();
    push_font(kTextSizes.body, true);
    ImGui::AlignTextToFramePadding();
    colored_text(app.batch_cancel->load()
                     ? cancelling_text(batch_rows_searching(app.batch_rows), "search", "searches")
                     : fmt::format("Running {} / {}...", batch_rows_finished(app.batch_rows), app.batch_rows.size()),
                 p[8]);
    pop_font();
    // The spinner keeps turning while a query waits on the network.
    gui.request_repaint_after(std::chrono::milliseconds(120));
  } else {
    run = styled_button("Run Batch Check", p[7], p[8]);
  }
  // From the right edge: "Export Batch CSV", "Clear Results" to its left.
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  place_at_right(button_width("Clear Results") + gap + button_width("Export Batch CSV"));
  const bool has_rows = !app.batch_rows.empty();
  ImGui::BeginDisabled(app.batch_running || !has_rows);
  const bool clear = ImGui::Button("Clear Results");
  ImGui::EndDisabled();
  ImGui::SameLine(0, gap);
  ImGui::BeginDisabled(!has_rows);
  const bool export_csv = ImGui::Button("Export Batch CSV");
  ImGui::EndDisabled();
  end_frame();

  if (run) start_batch(app, gui);
  if (clear) app.batch_rows.clear();
  if (export_csv) export_batch_csv(app);

  if (app.batch_rows.empty()) return;
  add_space(10);
  // The summary badges, wrapping.
  const BatchSummary s = batch_summary(app.batch_rows);
  const std::vector<std::string> texts = batch_summary_texts(app.batch_rows);
  FlowRow flow;
  pill_in(flow, texts[0], p[14], p[16]);
  pill_in(flow, texts[1], p[17], p[19]);
  size_t next = 2;
  if (s.errors) pill_in(flow, texts[next++], p[20], p[22]);
  if (s.best_rank) pill_in(flow, texts[next], p[9], kWhite);
  add_space(6);
  draw_results(app, gui, p);
}

}  // namespace vm
