#include "app/results.h"

#include <fmt/format.h>
#include <imgui_internal.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <map>

#include "app/exports.h"
#include "app/fonts.h"
#include "app/hooks.h"
#include "app/search_tab.h"
#include "app/widgets.h"
#include "platform/open_url.h"
#include "platform/utf8.h"
#include "youtube/normalize.h"

namespace vm {

namespace {

constexpr Rgba kCaption{255, 237, 213, 255};
constexpr Rgba kDurationFill{15, 12, 10, 220};
constexpr const char* kDot = "  \u00b7  ";
// The height a card not drawn yet is taken to have, until it is drawn and measured.
constexpr float kEstimatedRow = 124.f;
// Rows this far outside the view are still drawn, so a short scroll finds them measured.
constexpr float kResultsDrawMargin = 160.f;
// The results header's title keeps at least this much of its line beside the actions.
constexpr float kLeastTitle = 220.f;

std::string join_dot(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += kDot;
    out += part;
  }
  return out;
}

void open_link(App& app, const std::string& url) {
  if (auto r = open_url(url); !r) app.error = fmt::format("Could not open the link: {}", r.error());
}

void copy_to_clipboard(const std::string& text) { ImGui::SetClipboardText(text.c_str()); }

void hand_cursor_on_hover() {
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

// A small spinner and a text after it, on one line (the text cut to the line's room).
void spinner_text(std::string_view text, float size, Rgba color) {
  const float y = ImGui::GetCursorPosY();
  spinner(scaled(12), color);
  ImGui::SameLine();
  ImGui::SetCursorPosY(y);
  fitted_styled_text(text, size, color);
}

// The height of a row's line that shows a check's state.
float row_state_height() { return state_line_height(12, 12); }

const QaReport* newest_report(const App& app, const std::string& video_id) {
  for (const QaReport& r : app.config.qa_reports)
    if (r.video_id == video_id) return &r;
  return nullptr;
}

void start_row_qa(App& app, GuiContext& gui, const VideoResult& v) {
  if (!app_hooks().start_qa_check) return;
  app_hooks().start_qa_check(app, gui, QaCheckStart{v.video_id, v.rank, v.title, app.last_query, app.sort_order,
                                                    app.upload_filter, std::nullopt, QaSource::Youtube});
}

// The filter part of the view: cheap, so it is also brought up to date right before the
// rows (a "Jump to Row" in the banner empties the filter in the same frame).
void refresh_filter(App& app) {
  ResultsView& v = app.results_view;
  std::string f = normalized_filter(app.results_filter);
  if (v.shown_made && f == v.filter) return;
  v.filter = std::move(f);
  v.offsets_made = false;
  v.shown.clear();
  for (size_t i = 0; i < v.haystacks.size(); ++i)
    if (v.filter.empty() || v.haystacks[i].find(v.filter) != std::string::npos) v.shown.push_back(i);
  v.shown_made = true;
}

// ---- The target banner ----

void rank_box(uint64_t rank, size_t total, const Palette& p) {
  const std::string big = fmt::format("#{}", rank);
  const std::string of = fmt::format("of {} results", total);
  const float w1 = measure_text("TARGET RANK", 10.5f, true), w2 = measure_text(big, 30, true), w3 = measure_text(of, 11);
  const float w = std::max({w1, w2, w3});
  begin_frame(FrameStyle{p[7], p[8], 1.5f, Margin{16, 16, 10, 10}, 10.f, false});
  const float x = ImGui::GetCursorPosX();
  auto centred = [&](std::string_view text, float tw, float size, bool bold, Rgba color) {
    ImGui::SetCursorPosX(x + (w - tw) / 2);
    styled_text(text, size, color, bold);
  };
  centred("TARGET RANK", w1, 10.5f, true, kCaption);
  centred(big, w2, 30, true, kWhite);
  centred(of, w3, 11, false, kCaption);
  end_frame();
}

void target_qa_box(App& app, GuiContext& gui, const Palette& p, const VideoResult& found, uint64_t rank) {
  const bool running = app.qa_in_flight.count(found.video_id) > 0;
  const QaReport* newest = newest_report(app, found.video_id);
  begin_frame(FrameStyle{p[2], p[5], 1.f, Margin{10, 10, 8, 8}, 8.f, true});
  bool run = false;
  if (app_hooks().target_qa_box) {
    run = app_hooks().target_qa_box(app, gui, p, found.video_id, newest, running);
  } else {
    // One line, of one height whatever it shows.
    fixed_height(row_state_height(), [&] {
      if (running) {
        auto stage = app.qa_progress.find(found.video_id);
        spinner_text(stage != app.qa_progress.end() ? std::string_view(stage->second) : "QA running\u2026", 12, p[13]);
      } else if (newest) {
        if (newest->passed) {
          draw_pill("QA PASS", p[14], p[16]);
        } else {
          draw_pill("QA FAIL", p[20], p[22]);
        }
      } else {
        styled_text("No QA check of this video yet.", 12, p[13]);
      }
    });
  }
  end_frame();
  if (run) start_row_qa(app, gui, found);
  (void)rank;
}

void draw_target_banner(App& app, GuiContext& gui, const ResultsView& view, const Palette& p) {
  const TargetMatch& best = *view.search->best;
  if (best.index >= app.results.size()) return;
  const VideoResult found = app.results[best.index];  // a copy: the actions below may change the App
  begin_frame(FrameStyle{p[14], p[15], 2.f, Margin::all(14), 12.f, true});
  rank_box(best.rank, app.results.size(), p);
  ImGui::SameLine(0, scaled(12));
  ImGui::BeginGroup();
  {
    FlowRow row;
    row.next(measure_text("TARGET VIDEO FOUND", 13, true));
    push_font(13, true);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 1);
    colored_text("TARGET VIDEO FOUND", p[16]);
    pop_font();
    const std::string reason = match_reason_label(best.kind);
    row.next(pill_width(reason));
    draw_pill(reason, p[15], kWhite);
    if (view.search->matches.size() >= 2) {
      const std::string more = fmt::format("+{} more match(es)", view.search->matches.size() - 1);
      row.next(pill_width(more));
      draw_pill(more, p[3], p[12]);
    }
  }
  add_space(3);
  push_font(16, true);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[11]));
  text_outside_wrapped(found.title);
  ImGui::PopStyleColor();
  pop_font();
  push_font(12.5f);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[12]));
  text_outside_wrapped(banner_meta_line(found));
  ImGui::PopStyleColor();
  pop_font();
  add_space(6);
  if (styled_button("Open on YouTube##banner_open", p[7], p[8])) open_link(app, found.url);
  ImGui::SameLine();
  if (ImGui::Button("Copy Video URL##banner_copy")) {
    copy_to_clipboard(found.url);
    set_status(app, fmt::format("Copied {}", found.url));
  }
  ImGui::SameLine();
  if (ImGui::Button("Jump to Row##banner_jump")) {
    app.results_filter.clear();
    app.jump_to_video = found.video_id;
  }
  add_space(6);
  target_qa_box(app, gui, p, found, best.rank);
  ImGui::EndGroup();
  end_frame();
}

// ---- The not-found panel ----

// True when "Scan Deeper" was clicked.
bool draw_not_found_panel(App& app, const ResultsView& view, const Palette& p) {
  bool scan = false;
  begin_frame(FrameStyle{p[17], p[18], 1.5f, Margin::all(14), 12.f, true});
  {
    FlowRow row;
    const std::string head = fmt::format("TARGET NOT FOUND in top {} results", app.results.size());
    row.next(measure_text(head, 15, true));
    styled_text(head, 15, p[19], true);
    const std::string kind = target_kind_label(view.search->target);
    row.next(pill_width(kind));
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 2);
    draw_pill(kind, p[3], p[12]);
    if (scan_deeper_offered(app.config)) {
      const char* label = "Scan Deeper (Browser + 3 Scrolls)###scan_deeper";
      push_font(kTextSizes.button, true);
      const float w = button_width(label);
      pop_font();
      place_at_right(w);
      scan = styled_button(label, p[7], p[8], ImVec2(0, 0), !app.search_busy);
    }
  }
  add_space(4);
  push_font(12.5f);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[12]));
  text_outside_wrapped(not_found_tip(view.search->target, app.config.title_match_mode));
  ImGui::PopStyleColor();
  pop_font();
  if (!view.search->near_misses.empty()) {
    add_space(6);
    styled_text("Closest title candidates found:", 12, p[11], true);
    int k = 0;
    for (const NearMiss& miss : view.search->near_misses) {
      if (miss.index >= app.results.size()) continue;
      const VideoResult& v = app.results[miss.index];
      ImGui::PushID(k++);
      const float open_w = ImGui::CalcTextSize("Open").x + ImGui::GetStyle().FramePadding.x * 2;
      fitted_styled_text(fmt::format("  #{} ({:.0f}% match) \u2014 {}", v.rank, double(miss.score) * 100.0, v.title),
                         12.5f, p[12], false, ImGui::GetContentRegionAvail().x - open_w - ImGui::GetStyle().ItemSpacing.x);
      ImGui::SameLine();
      const std::string url = v.url;
      if (ImGui::SmallButton("Open")) open_link(app, url);
      ImGui::PopID();
    }
  }
  end_frame();
  return scan;
}

// In the not-found panel's place after a failed search: the rows below are an earlier
// search's, so nothing is said of the target.
void draw_search_failed_panel(const App& app, const Palette& p) {
  begin_frame(FrameStyle{p[17], p[18], 1.5f, Margin::all(14), 12.f, true});
  styled_text("SEARCH FAILED", 15, p[19], true);
  add_space(4);
  push_font(12.5f);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[12]));
  text_outside_wrapped(search_failed_text(app.last_query));
  ImGui::PopStyleColor();
  pop_font();
  end_frame();
}

// ---- The results header ----

void draw_results_header(App& app, const ResultsView& view, const Palette& p) {
  const float sp = ImGui::GetStyle().ItemSpacing.x;
  struct Pill {
    std::string text;
    Rgba fill, color;
  };
  std::vector<Pill> pills;
  const size_t total = app.results.size();
  pills.push_back({fmt::format("{} total", total), p[9], kWhite});
  // A page that named more videos than a search lists: the rest were never kept.
  if (app.last_diagnostics && app.last_diagnostics->videos_in_page > total)
    pills.push_back({fmt::format("{} of {} listed", grouped_digits(total),
                                 grouped_digits(app.last_diagnostics->videos_in_page)),
                     p[17], p[19]});
  pills.push_back({fmt::format("{} videos", total - view.shorts), p[3], p[12]});
  if (view.shorts > 0) pills.push_back({fmt::format("{} shorts", view.shorts), p[23], kWhite});
  if (app.last_diagnostics)
    pills.push_back({fmt::format("{:.1f}s \u00b7 {}", double(app.last_diagnostics->total_elapsed_ms) / 1000.0,
                                 app.last_diagnostics->location_label),
                     p[3], p[13]});
  float pills_w = 0;
  for (const Pill& pill : pills) pills_w += sp + pill_width(pill.text);
  // The actions, read from left to right, stay at the right end of the title's line while
  // the window leaves the title some room; the title takes what is left, cut to it.
  const float actions_w = scaled(180) + sp + button_width("Copy Links") + sp + button_width("Export CSV") + sp +
                          button_width("Export JSON");
  const float avail = ImGui::GetContentRegionAvail().x;
  const bool beside = scaled(kLeastTitle) + pills_w + sp + actions_w <= avail;
  const float title_room = std::max(scaled(kLeastTitle), (beside ? avail - actions_w - sp : avail) - pills_w);
  const float line_top = ImGui::GetCursorPosY();
  {
    FlowRow row;
    const std::string title = fmt::format("Results for \"{}\"", app.last_query);
    const float title_w = std::min(measure_text(title, 16, true), title_room);
    row.next(title_w);
    fitted_styled_text(title, 16, p[11], true, title_w);
    for (const Pill& pill : pills) {
      row.next(pill_width(pill.text));
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 2);
      draw_pill(pill.text, pill.fill, pill.color);
    }
  }
  const float right = ImGui::GetCurrentWindow()->ContentRegionRect.Max.x;
  if (beside) {
    ImGui::SameLine();
    ImGui::SetCursorPosY(line_top);
  }
  ImGui::SetCursorScreenPos(ImVec2(right - actions_w, ImGui::GetCursorScreenPos().y));
  ImGui::SetNextItemWidth(scaled(180));
  input_text("##results_filter", app.results_filter, "Filter results...");
  ImGui::SameLine();
  if (ImGui::Button("Copy Links##copy_links")) copy_result_links(app);
  ImGui::SameLine();
  if (ImGui::Button("Export CSV##export_csv")) export_results_csv(app);
  ImGui::SameLine();
  if (ImGui::Button("Export JSON##export_json")) export_results_json(app);
}

// ---- The result rows ----

struct RowOutcomes {
  std::optional<std::string> new_target;
  std::optional<size_t> qa_request;
  std::optional<std::string> status;
};

void rank_cell(uint64_t rank, bool target, const Palette& p) {
  const std::string text = fmt::format("#{}", rank);
  const Rgba fill = target ? p[15] : rank >= 1 && rank <= 3 ? p[7] : p[3];
  const Rgba color = target || (rank >= 1 && rank <= 3) ? kWhite : p[12];
  push_font(15, true);
  const ImVec2 ts = ImGui::CalcTextSize(text.c_str());
  const float inner = std::max(scaled(34.f), ts.x);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 size(inner + scaled(16), ts.y + scaled(12));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(pos, ImVec2(pos.x + size.x, pos.y + size.y), to_u32(fill), 8.f);
  paint_text(ImVec2(pos.x + scaled(8) + (inner - ts.x) / 2, pos.y + scaled(6)), color, text);
  ImGui::Dummy(size);
  pop_font();
}

void thumbnail_area(App& app, const VideoResult& v, const Palette& p) {
  const ImVec2 size = scaled(ImVec2(kThumbnailWidth, kThumbnailHeight));
  ImGui::InvisibleButton("##thumb", size);
  const bool clicked = ImGui::IsItemClicked();
  hand_cursor_on_hover();
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (const Texture* tex = thumbnail_to_draw(app, v)) {
    dl->AddImage(tex->id(), a, b);
  } else {
    dl->AddRectFilled(a, b, to_u32(p[4]), 6.f);
    dl->AddRect(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(b.x - 0.5f, b.y - 0.5f), to_u32(p[5]), 6.f, 0, 1.f);
    const char* word = v.is_short ? "SHORT" : "VIDEO";
    push_font(11);
    const ImVec2 ts = ImGui::CalcTextSize(word);
    paint_text(ImVec2(a.x + (size.x - ts.x) / 2, a.y + (size.y - ts.y) / 2), p[13], word);
    pop_font();
  }
  if (!v.duration_text.empty()) {
    push_font(11);
    FontLibrary* fonts = FontLibrary::current();
    const std::string text(fonts ? fonts->prepare(v.duration_text) : std::string_view(v.duration_text));
    const ImVec2 ts = ImGui::CalcTextSize(text.c_str());
    const ImVec2 br(b.x - scaled(4), b.y - scaled(4));
    const ImVec2 tl(br.x - ts.x - scaled(10), br.y - ts.y - scaled(4));
    dl->AddRectFilled(tl, br, to_u32(v.is_live ? p[24] : kDurationFill), 4.f);
    paint_text(ImVec2(tl.x + scaled(5), tl.y + scaled(2)), kWhite, text);
    pop_font();
  }
  if (clicked) open_link(app, v.url);
}

void draw_row(App& app, const ResultsView& view, size_t i, const Palette& p, RowOutcomes& out) {
  const VideoResult& v = app.results[i];
  const std::optional<std::string>& reason = view.reasons[i];
  const bool target = reason.has_value();
  ImGui::PushID(int(i));
  begin_frame(FrameStyle{target ? p[14] : p[2], target ? p[15] : p[5], target ? 2.f : 1.f, Margin::all(10), 10.f,
                         true});
  rank_cell(v.rank, target, p);
  ImGui::SameLine(0, scaled(6));
  thumbnail_area(app, v, p);
  ImGui::SameLine(0, scaled(8));
  ImGui::BeginGroup();

  // Title and pills: on one line when they fit, else the title wraps and the pills follow.
  {
    const std::string target_pill = reason ? fmt::format("TARGET \u00b7 {}", *reason) : std::string();
    const float sp = ImGui::GetStyle().ItemSpacing.x;
    float pills = 0;
    if (reason) pills += sp + pill_width(target_pill);
    if (v.is_short) pills += sp + pill_width("SHORT");
    if (v.is_live) pills += sp + pill_width("LIVE");
    const float avail = ImGui::GetContentRegionAvail().x;
    const float title_w = measure_text(v.title, 15, true);
    push_font(15, true);
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(target ? p[16] : p[11]));
    if (title_w + pills <= avail) {
      text_outside(v.title);
    } else {
      text_outside_wrapped(v.title);
    }
    ImGui::PopStyleColor();
    pop_font();
    hand_cursor_on_hover();
    if (ImGui::IsItemClicked()) open_link(app, v.url);
    FlowRow row;
    row.next(0);  // the title is already placed
    auto pill = [&](std::string_view text, Rgba fill) {
      row.next(pill_width(text));
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 1);
      draw_pill(text, fill, kWhite);
    };
    if (reason) pill(target_pill, p[15]);
    if (v.is_short) pill("SHORT", p[23]);
    if (v.is_live) pill("LIVE", p[24]);
  }

  add_space(2);
  {
    FlowRow row;
    const std::string meta = row_meta_line(v);
    if (!meta.empty()) {
      const float meta_w = std::min(measure_text(meta, 12.5f), ImGui::GetContentRegionAvail().x);
      row.next(meta_w);
      fitted_styled_text(meta, 12.5f, p[12], false, meta_w);
    }
    const std::string id = fmt::format("ID: {}", v.video_id);
    row.next(measure_text(id, 11.5f, false, true));
    push_font(11.5f, false, true);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 1);
    colored_text(id, p[13]);
    pop_font();
  }

  if (!v.description.empty()) {
    push_font(12);
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[13]));
    text_outside_wrapped(description_preview(v.description));
    ImGui::PopStyleColor();
    pop_font();
  }

  add_space(4);
  // One height for the line whatever its state shows.
  fixed_height(std::max(ImGui::GetTextLineHeight(), row_state_height() + 1), [&] {
    if (ImGui::SmallButton("Open on YouTube")) open_link(app, v.url);
    ImGui::SameLine();
    if (ImGui::SmallButton("Copy Link")) {
      copy_to_clipboard(v.url);
      out.status = fmt::format("Copied {}", v.url);
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("Copy ID")) {
      copy_to_clipboard(v.video_id);
      out.status = fmt::format("Copied ID {}", v.video_id);
    }
    // A target row keeps the room of "Set as Target": the buttons after it stay put when the
    // row stops or starts being the target.
    ImGui::SameLine();
    if (target) {
      ImGui::Dummy(ImVec2(ImGui::CalcTextSize("Set as Target").x + ImGui::GetStyle().FramePadding.x * 2,
                          ImGui::GetTextLineHeight()));
    } else if (ImGui::SmallButton("Set as Target")) {
      out.new_target = v.url;
    }
    // "Run QA" keeps its place while the check runs (hidden then) and after it, and the
    // check's state follows it: nothing on the row moves when a check starts or ends.
    const bool running = app.qa_in_flight.count(v.video_id) > 0;
    if (app_hooks().start_qa_check) {
      ImGui::SameLine();
      if (running) {
        ImGui::Dummy(ImVec2(ImGui::CalcTextSize("Run QA").x + ImGui::GetStyle().FramePadding.x * 2,
                            ImGui::GetTextLineHeight()));
      } else {
        if (ImGui::SmallButton("Run QA")) out.qa_request = i;
        hover_text("Click the video in a cloud browser, check subscribe / like / play, and take a screenshot");
      }
    }
    if (running) {
      ImGui::SameLine();
      spinner_text("QA running\u2026", 11.5f, p[13]);
    } else if (const QaReport* r = newest_report(app, v.video_id)) {
      ImGui::SameLine();
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 1);
      if (r->passed) {
        draw_pill("QA PASS", p[14], p[16]);
      } else {
        draw_pill("QA FAIL", p[20], p[22]);
      }
    }
  });

  ImGui::EndGroup();
  end_frame();
  ImGui::PopID();
}

// Where each shown row starts, from the heights measured so far (estimated for the rest).
void make_offsets(ResultsView& view) {
  view.offsets.resize(view.shown.size() + 1);
  float y = 0;
  for (size_t k = 0; k < view.shown.size(); ++k) {
    view.offsets[k] = y;
    const float h = view.heights[view.shown[k]];
    y += h > 0 ? h : scaled(kEstimatedRow);
  }
  view.offsets.back() = y;
  view.offsets_made = true;
}

// The rows, in the tab's page below the header. Only the rows in view (and a margin around
// it) are laid out and drawn: the rows before them are skipped by placing the cursor, the
// rows after them take their place in one go, so a frame costs the same with 50 results
// or with 900.
void draw_result_rows(App& app, const Palette& p, RowOutcomes& out) {
  ResultsView& view = app.results_view;
  std::optional<std::string> jump = std::exchange(app.jump_to_video, std::nullopt);
  bool again = false;
  if (!jump && view.recenter) {
    jump = std::exchange(view.recenter, std::nullopt);
    again = true;
  }
  view.drawn_from = view.drawn_to = 0;
  {
    const float width = ImGui::GetContentRegionAvail().x;
    if (width != view.heights_width) {
      std::fill(view.heights.begin(), view.heights.end(), 0.f);
      view.heights_width = width;
      view.offsets_made = false;
    }
    if (!view.offsets_made || view.offsets.size() != view.shown.size() + 1) make_offsets(view);
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float start = ImGui::GetCursorPosY();
    const float top = ImGui::GetScrollY() - scaled(kResultsDrawMargin) - start;
    const float bottom = ImGui::GetScrollY() + ImGui::GetWindowHeight() + scaled(kResultsDrawMargin) - start;
    const size_t n = view.shown.size();
    const std::vector<float>& offsets = view.offsets;  // made again next frame when a height changes

    // One row where the cursor is; the middle of its card. A new height is kept for the
    // offsets of the next frame.
    bool heights_changed = false;
    auto draw_here = [&](size_t k) {
      const size_t i = view.shown[k];
      const float y = ImGui::GetCursorPosY();
      draw_row(app, view, i, p, out);
      const float card_bottom = ImGui::GetCursorPosY() - spacing;
      add_space(6);
      const float h = ImGui::GetCursorPosY() - y;
      if (h != view.heights[i]) {
        view.heights[i] = h;
        heights_changed = true;
      }
      return (y + card_bottom) / 2;
    };

    std::optional<size_t> jumped;
    if (jump)
      for (size_t k = 0; k < n && !jumped; ++k)
        if (app.results[view.shown[k]].video_id == *jump) jumped = k;
    std::optional<float> centre;

    // The rows in view, drawn one after the other from the first that reaches the view.
    const size_t first =
        size_t(std::lower_bound(offsets.begin() + 1, offsets.end(), top) - (offsets.begin() + 1));
    float shift = 0;  // what the rows drawn grew or shrank by
    size_t k = first;
    if (k < n) {
      ImGui::SetCursorPosY(start + offsets[k]);
      view.drawn_from = k;
      while (k < n && ImGui::GetCursorPosY() - start <= bottom) {
        const float mid = draw_here(k);
        if (jumped == k) centre = mid;
        ++k;
      }
      view.drawn_to = k;
      shift = ImGui::GetCursorPosY() - start - offsets[k];
    }
    // A row jumped to is drawn where it lies, even far from the view.
    float jump_shift = 0;
    if (jumped && !centre) {
      const size_t j = *jumped;
      ImGui::SetCursorPosY(start + offsets[j] + (j >= k ? shift : 0));
      const float before = offsets[j + 1] - offsets[j];
      centre = draw_here(j);
      if (j >= k) jump_shift = view.heights[view.shown[j]] - before;
    }
    // The rows after those in view take their place in one piece, so that the scroll bar
    // spans the whole list.
    if (k < n) {
      const float from = start + offsets[k] + shift;
      const float end = start + offsets[n] + shift + jump_shift;
      ImGui::SetCursorPosY(from);
      ImGui::Dummy(ImVec2(1, std::max(0.f, end - from - spacing)));
    } else if (n > 0 && first == n) {
      ImGui::SetCursorPosY(start + offsets[n] - spacing);
    }
    if (heights_changed) view.offsets_made = false;
    if (centre) {
      ImGui::SetScrollY(std::max(0.f, *centre - ImGui::GetWindowHeight() / 2));
      // Rows above it may only have been estimated: centre once more when measured.
      if (!again) view.recenter = *jump;
    }
  }
}

void draw_welcome_card(const Palette& p) {
  begin_frame(card_style(p));
  const float avail = ImGui::GetContentRegionAvail().x;
  const float col = std::min(scaled(640.f), avail);
  const float x0 = ImGui::GetCursorPosX();
  auto centre = [&](float w) { ImGui::SetCursorPosX(x0 + std::max(0.f, (avail - std::min(w, col)) / 2)); };
  add_space(8);
  centre(measure_text("Ready to Track YouTube Rankings", 19, true));
  styled_text("Ready to Track YouTube Rankings", 19, p[11], true);
  add_space(6);
  const char* intro =
      "Search YouTube and instantly locate your target video by full/partial title, YouTube link, Shorts link, or "
      "Video ID.";
  const float intro_w = measure_text(intro, 13.5f);
  centre(intro_w);
  push_font(13.5f);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[12]));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + col);
  text_outside(intro);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  pop_font();
  add_space(12);
  const char* steps[] = {"1. Enter Search Query", "2. Paste Target Title or Link", "3. Click Search & Find"};
  const float sp = ImGui::GetStyle().ItemSpacing.x;
  centre(pill_width(steps[0]) + pill_width(steps[1]) + pill_width(steps[2]) + 2 * sp);
  draw_pill(steps[0], p[3], p[11]);
  ImGui::SameLine();
  draw_pill(steps[1], p[3], p[11]);
  ImGui::SameLine();
  draw_pill(steps[2], p[7], kWhite);
  add_space(8);
  end_frame();
}

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// Results compared whole per frame at most; a longer list a slice at a time.
constexpr size_t kCompareSlice = 64;

// Whether the App's results differ from those the view was made from. A replaced list
// shows in its version, address or size; an edit in place is found by comparing the whole
// list when it is short, else the next slice of it (every result within a few frames).
bool results_changed(ResultsView& v, const App& app) {
  const std::vector<VideoResult>& now = app.results;
  if (!v.made || v.version != app.results_version || v.address != now.data() || v.results.size() != now.size())
    return true;
  const size_t n = now.size();
  if (n <= kCompareSlice) return v.results != now;
  const size_t from = v.checked_from % n;
  for (size_t k = 0; k < kCompareSlice; ++k) {
    const size_t i = (from + k) % n;
    if (v.results[i] != now[i]) return true;
  }
  v.checked_from = (from + kCompareSlice) % n;
  return false;
}

}  // namespace

std::string lower_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* s = text.data();
  const int32_t n = int32_t(text.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, n, c);
    append_full_lower(char32_t(c), out);
  }
  return out;
}

std::string normalized_filter(std::string_view filter) { return lower_full(trim_white_space(filter)); }

std::string filter_haystack(const VideoResult& v) {
  return lower_full(fmt::format("{} {} {} {}", v.title, v.channel, v.video_id, v.description));
}

std::string description_preview(std::string_view d) {
  // Characters, not bytes: a cut never splits one.
  size_t chars = 0, i = 0;
  while (i < d.size() && chars < 150) {
    int32_t at = int32_t(i);
    UChar32 c;
    U8_NEXT_OR_FFFD(d.data(), at, int32_t(d.size()), c);
    (void)c;
    i = size_t(at);
    ++chars;
  }
  if (i >= d.size()) return std::string(d);
  return std::string(d.substr(0, i)) + "...";
}

std::string row_meta_line(const VideoResult& v) {
  const std::string channel =
      v.is_verified && !v.channel.empty() ? fmt::format("{} [Verified]", v.channel) : v.channel;
  return join_dot({channel, v.views_text, v.published_text});
}

std::string banner_meta_line(const VideoResult& v) {
  const std::string id = fmt::format("ID: {}", v.video_id);
  return join_dot({v.channel, v.views_text, v.duration_text, v.published_text, id});
}

std::string search_failed_text(std::string_view earlier_query) {
  return fmt::format(
      "The target was not looked for. The results below are from the earlier search for \"{}\"; search again to "
      "check the target.",
      earlier_query);
}

std::string not_found_tip(const Target& target, TitleMatchMode mode) {
  // Smart Fuzzy only widens a title match: no help for a video ID, none when already on.
  if (target.kind == Target::Kind::Title && mode != TitleMatchMode::SmartFuzzy)
    return "Tip: Try Full Browser mode with Scroll Passes to scan deeper beyond page 1, check your proxy country, or "
           "switch Title Match to Smart Fuzzy.";
  return "Tip: Try Full Browser mode with Scroll Passes to scan deeper beyond page 1, or check your proxy country.";
}

bool scan_deeper_offered(const AppConfig& c) {
  return c.provider == Provider::Cloud && !(c.request_mode == RequestMode::Browser && c.scroll_count > 2);
}

void scan_deeper(App& app, GuiContext& gui) {
  app.config.request_mode = RequestMode::Browser;
  if (app.config.scroll_count <= 2) app.config.scroll_count = 3;
  save_app_config(app);
  start_search(app, gui);
}

std::string links_text(const std::vector<VideoResult>& results) {
  std::string out;
  for (const VideoResult& v : results) {
    if (!out.empty()) out += '\n';
    out += fmt::format("#{} {} - {}", v.rank, v.title, v.url);
  }
  return out;
}

const ResultsView& refresh_results_view(App& app) {
  ResultsView& v = app.results_view;
  if (results_changed(v, app)) {
    v.results = app.results;
    v.made = true;
    v.version = app.results_version;
    v.address = app.results.data();
    v.checked_from = 0;
    v.offsets_made = false;
    v.target_made = false;
    v.shown_made = false;
    v.haystacks.clear();
    v.haystacks.reserve(v.results.size());
    for (const VideoResult& r : v.results) v.haystacks.push_back(filter_haystack(r));
    v.shorts = size_t(std::count_if(v.results.begin(), v.results.end(), [](const VideoResult& r) { return r.is_short; }));
    v.heights.assign(v.results.size(), 0.f);
    v.recenter.reset();
    v.to_top = true;
  }
  const AppConfig& c = app.config;
  if (!v.target_made || v.target_input != app.target_input || v.input_mode != c.target_input_mode ||
      v.match_mode != c.title_match_mode || bits(v.threshold) != bits(c.fuzzy_threshold) ||
      v.failed != app.search_failed) {
    v.target_input = app.target_input;
    v.input_mode = c.target_input_mode;
    v.match_mode = c.title_match_mode;
    v.threshold = c.fuzzy_threshold;
    v.failed = app.search_failed;
    // After a failed search the results are an earlier search's: the target is not judged.
    v.search = app.search_failed ? std::nullopt : find_target_in_results(app);
    v.reasons.assign(v.results.size(), std::nullopt);
    if (v.search) {
      // The first match of each video, in the list's order (best first).
      std::map<std::string_view, std::string> first;
      for (const TargetMatch& m : v.search->matches) first.try_emplace(m.video_id, match_reason_label(m.kind));
      for (size_t i = 0; i < v.results.size(); ++i) {
        auto it = first.find(v.results[i].video_id);
        if (it != first.end()) v.reasons[i] = it->second;
      }
    }
    v.target_made = true;
  }
  refresh_filter(app);
  return v;
}

namespace {

void draw_search_page(App& app, GuiContext& gui, const Palette& p) {
  if (draw_search_card(app, gui, p)) start_search(app, gui);
  add_space(10);
  ResultsView& view = app.results_view;
  refresh_results_view(app);
  // A new list opens at its top.
  if (std::exchange(view.to_top, false)) ImGui::SetScrollY(0);
  bool scan = false;
  const float verdict_top = ImGui::GetCursorPosY();
  if (!app.results.empty() && app.search_failed) {
    draw_search_failed_panel(app, p);
    const float drawn = ImGui::GetCursorPosY() - verdict_top;
    if (drawn < view.verdict_height) ImGui::SetCursorPosY(verdict_top + view.verdict_height);
    add_space(10);
  } else if (!app.results.empty() && view.search) {
    if (view.search->best) {
      draw_target_banner(app, gui, view, p);
    } else {
      scan = draw_not_found_panel(app, view, p);
    }
    view.verdict_height = ImGui::GetCursorPosY() - verdict_top;
    add_space(10);
  }
  if (scan) scan_deeper(app, gui);
  if (!app.results.empty()) {
    draw_results_header(app, view, p);
    add_space(6);
    refresh_filter(app);
    RowOutcomes out;
    draw_result_rows(app, p, out);
    start_wanted_thumbnails(app, gui);
    if (out.new_target) {
      app.target_input = std::move(*out.new_target);
      set_status_text(app, "Target Video updated!");
    }
    if (out.qa_request && *out.qa_request < app.results.size()) {
      const VideoResult v = app.results[*out.qa_request];
      start_row_qa(app, gui, v);
    }
    if (out.status) set_status(app, std::move(*out.status));
  } else if (!app.search_busy) {
    add_space(24);
    draw_welcome_card(p);
  }
}

}  // namespace

void draw_search_tab(App& app, GuiContext& gui, const Palette& p) {
  // One page for the whole tab, the rows in it: the wheel anywhere and the scrollbar reach
  // every row, and "Jump to Row" brings the whole card into view.
  if (begin_scroll_area("youtube_results_scroll")) draw_search_page(app, gui, p);
  end_scroll_area();
}

}  // namespace vm
