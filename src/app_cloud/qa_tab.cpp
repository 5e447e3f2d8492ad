/*
 * Draws the QA Checks tab and the QA card of the Settings tab. The tab has a header with buttons,
 * counts and running checks, then a card that can start a Google Shorts check, then either an
 * empty-state card or the stored reports beside the detail of one of them. The reports live in
 * app.config.qa_reports. A click in the list sets app.selected_qa_report, which qa_detail_report
 * clamps into range when the detail pane reads it. List rows off screen are not drawn: their
 * heights are kept in ImGui state storage, keyed by a hash of the fields that change a row's
 * height, and the room they need is reserved with one Dummy. The header's Clear and Refresh
 * actions and the list's selection change are applied only after that part is drawn, so nothing
 * drawn later in the same call sees the list change underneath it.
 */
#include "app_cloud/qa_tab.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/fonts.h"
#include "app/qa_jobs.h"
#include "app/widgets.h"
#include "app_cloud/batch_tab.h"
#include "app_cloud/qa_check.h"
#include "app_cloud/qa_screenshot.h"
#include "app_cloud/qa_view.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace vm {

namespace {

// Sizes are in unscaled points; each one passes through scaled() where it is used.
constexpr float kListWidth = 360.f;
constexpr float kRowWidth = 330.f;
constexpr float kRowMargin = 8.f;
constexpr float kRowGap = 4.f;
// The height a row not drawn yet is taken to have, until it is drawn and measured.
constexpr float kEstimatedRow = 78.f;
// Rows this far outside the view are still drawn, so a short scroll finds them measured.
constexpr float kQaDrawMargin = 120.f;
// Every row's layout is the same but for the texts that may wrap, which key its height.
ImGuiID row_key(const QaReport& r) {
  // Each field is chained into the hash, seeded by the one before. A report whose text changes
  // gets a new key and is measured afresh; its old height simply stays unused in storage.
  ImGuiID h = ImHashData(&r.id, sizeof r.id);
  for (const std::string* s : {&r.title, &r.video_id, &r.query, &r.source}) h = ImHashStr(s->data(), s->size(), h);
  // The rank and the Google rank are hashed because qa_list_line prints them in the row's third
  // line.
  h = ImHashData(&r.rank, sizeof r.rank, h);
  return ImHashData(&r.google_rank, sizeof r.google_rank, h);
}

// A scroll area lays itself out from the size its content had in the frame before; when
// that size changed (a picture loaded, a row measured), one more frame shows it settled.
void settle_child_next_frame(GuiContext& gui) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // Floored, as the stored content size is, so that equal heights compare equal and repaints don't
  // loop.
  const float height = IM_FLOOR(w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y);
  if (height != w->ContentSize.y) gui.request_repaint();
}

float measure_pill_height() {
  // The font is pushed only to read its size, so the header flow can reserve a pill's height
  // before draw_pill runs.
  push_font(11.5f, true);
  const float h = ImGui::GetFontSize() + scaled(4);
  pop_font();
  return h;
}

// One list row; true when clicked.
bool draw_list_row(const Palette& p, const QaReport& r, bool selected, size_t index) {
  // Both styles share the same margin; the selected row differs only in colours and border.
  const FrameStyle style = selected ? FrameStyle{p[3], p[7], 2.f, Margin::all(kRowMargin), 8.f, false}
                                    : FrameStyle{p[2], p[5], 1.f, Margin::all(kRowMargin), 8.f, false};
  begin_frame(style);
  const QaBadge b = qa_status_badge(p, r.passed ? "pass" : "fail");
  const float y = ImGui::GetCursorPosY();
  draw_pill(r.passed ? "PASS" : "FAIL", b.fill, b.text);
  ImGui::SameLine();
  // The date is smaller than the pill, so it is set 2 points lower to sit in line with it.
  ImGui::SetCursorPosY(y + 2);
  styled_text(qa_list_date(r.created_at), 11, p[13]);
  push_font(kTextSizes.body, true);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[11]));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + scaled(kRowWidth));
  // A report without a title shows its video id.
  text_outside(r.title.empty() ? r.video_id : r.title);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  pop_font();
  if (const std::string line = qa_list_line(r); !line.empty()) {
    push_font(11.5f);
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[12]));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + scaled(kRowWidth));
    text_outside(line);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    pop_font();
  }
  // The row keeps its fixed width whatever its text.
  ImGui::Dummy(ImVec2(scaled(kRowWidth), 0));
  end_frame();
  // end_frame leaves the frame as the last item, so its rectangle is the whole row.
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  // The whole frame is the click target.
  ImGui::SetCursorScreenPos(min);
  // The index keeps each row's button ID distinct, even for rows with equal text.
  ImGui::PushID(int(index));
  const bool clicked = ImGui::InvisibleButton("qa_row", ImVec2(max.x - min.x, max.y - min.y));
  ImGui::PopID();
  return clicked;
}

void draw_list(App& app, GuiContext& gui, const Palette& p, float height) {
  ImGui::BeginChild("qa_list", ImVec2(scaled(kListWidth), height), false);
  const auto& list = app.config.qa_reports;
  // This is the child window's storage, so the heights last across frames for as long as the list
  // window exists.
  ImGuiStorage* heights = ImGui::GetStateStorage();
  // The visible band is widened by the draw margin on both sides.
  const float view_top = ImGui::GetScrollY() - scaled(kQaDrawMargin);
  const float view_bottom = ImGui::GetScrollY() + ImGui::GetWindowHeight() + scaled(kQaDrawMargin);
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const std::optional<size_t> selected = app.selected_qa_report;
  std::optional<size_t> clicked;
  float skipped = 0;  // room of rows not drawn, reserved in one piece
  for (size_t i = 0; i < list.size(); ++i) {
    const ImGuiID key = row_key(list[i]);
    // A row never drawn is taken to be 78 scaled points tall.
    const float h = heights->GetFloat(key, scaled(kEstimatedRow));
    // This is where the row would start if the rows skipped so far had been laid out.
    const float top = ImGui::GetCursorPosY() + skipped;
    // ImGui adds ItemSpacing after every item, and the rows add their own gap on top of that. With
    // spacing 4, a 78-point row takes 86.
    const float step = h + spacing + scaled(kRowGap);
    // With scroll 0, a 500-point window and spacing 4, the band is -120 to 620 and each step is
    // 86. Rows 0 to 7 are drawn (row 7's top is 602); row 8, whose top is 688, is skipped.
    if (top + h < view_top || top > view_bottom) {
      skipped += step;
      continue;
    }
    if (skipped > 0) {
      // The Dummy gets item spacing after it like any item, so one spacing is taken off; the
      // cursor then lands exactly where the skipped rows would have left it.
      ImGui::Dummy(ImVec2(scaled(kRowWidth), skipped - spacing));
      skipped = 0;
    }
    const float y0 = ImGui::GetCursorPosY();
    // An empty selection never equals any index, so no row is highlighted.
    if (draw_list_row(p, list[i], selected == i, i)) clicked = i;
    // The last item is the row's invisible button, whose size is the frame's, so this stores the
    // row's real height for later frames.
    heights->SetFloat(key, ImGui::GetItemRectSize().y);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + scaled(kRowGap));
    (void)y0;
  }
  // Rows below the view still reserve their room, so the scrollbar covers the whole list.
  if (skipped > 0) ImGui::Dummy(ImVec2(scaled(kRowWidth), skipped - spacing));
  // This must run before EndChild, while the list is still the current window.
  settle_child_next_frame(gui);
  ImGui::EndChild();
  // This frame drew the old selection; the new one shows from the next frame.
  if (clicked) app.selected_qa_report = clicked;
}

}  // namespace

std::string qa_list_date(std::string_view created_at) {
  std::string d(created_at);
  // Unlike qa_report_date, a trailing "Z" is not stripped here; only the 16-character cut can drop
  // it.
  std::replace(d.begin(), d.end(), 'T', ' ');
  if (d.size() > 16) d.resize(16);
  return d;
}

std::string qa_list_line(const QaReport& r) {
  if (r.source == "google") {
    // A Google rank below 1 reads "not found"; a rank of 3 reads "#3".
    const std::string rank = r.google_rank < 1 ? "not found" : fmt::format("#{}", r.google_rank);
    return fmt::format("Google Short videos \u00b7 \"{}\" \u00b7 {}", r.query, rank);
  }
  // Other sources get a line only when they have a query; the rank is printed as stored.
  if (!r.query.empty()) return fmt::format("\"{}\" \u00b7 #{}", r.query, r.rank);
  return {};
}

const QaReport* qa_detail_report(const App& app) {
  const auto& list = app.config.qa_reports;
  if (list.empty()) return nullptr;
  // A stale index is clamped: with 3 reports and a selection of 5, report 2 is shown.
  if (app.selected_qa_report) return &list[std::min(*app.selected_qa_report, list.size() - 1)];
  return &list.front();
}

void clear_qa_list(App& app) {
  app.config.qa_reports.clear();
  // The selection is dropped as well, so no old index outlives the list.
  app.selected_qa_report.reset();
  save_app_config(app);
}

void open_screenshot_folder(App& app) {
  const auto dir = qa_screenshots_dir();
  (void)create_private_dirs(dir);  // the file browser is still asked when this fails
  open_path_or_report(app, path_to_utf8(dir));
}

void draw_qa_tab_header(App& app, GuiContext& gui, const Palette& p) {
  const auto& list = app.config.qa_reports;
  const ImVec2 start = ImGui::GetCursorPos();
  const float right = start.x + ImGui::GetContentRegionAvail().x;
  const float gap = ImGui::GetStyle().ItemSpacing.x;

  // From the right edge of the first line: "Open Screenshot Folder", "Clear List" to its left
  // and, while reports of checks the server took are still to come, "Refresh" left of that.
  const size_t pending = pending_qa_job_count(app);
  const float folder_w = button_width("Open Screenshot Folder");
  // Each optional button adds its own gap. For example, a folder button of 180 and a clear button
  // of 80 with gap 8 give 268, and the buttons then start at right minus 268.
  const float clear_w = list.empty() ? 0.f : button_width("Clear List") + gap;
  const float refresh_w = pending == 0 ? 0.f : button_width("Refresh") + gap;
  const float buttons_w = refresh_w + clear_w + folder_w;
  // When the region is narrower than the buttons, they start at the left edge instead of before
  // it.
  ImGui::SetCursorPos(ImVec2(std::max(start.x, right - buttons_w), start.y));
  // These are only recorded here. They act after the header is drawn, so the counts below read the
  // list unchanged.
  bool clear = false, refresh = false;
  if (pending > 0) {
    refresh = ImGui::Button("Refresh");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Fetch the reports of checks the server is still running.");
    ImGui::SameLine(0, gap);
  }
  if (!list.empty()) {
    clear = ImGui::Button("Clear List");
    ImGui::SameLine(0, gap);
  }
  if (ImGui::Button("Open Screenshot Folder")) open_screenshot_folder(app);
  // Remembered so the header ends below whichever of its two parts is lower.
  const float below_buttons = ImGui::GetCursorPosY();

  // Then, from the left: the title, the counts and one entry per running check.
  ImGui::SetCursorPos(start);
  // The flow is given the x where the buttons start, less a gap, and the right edge of the region.
  HeaderFlow row(right - buttons_w - gap, right);
  auto text = [&](std::string_view t, float size, Rgba color, bool bold) {
    push_font(size, bold);
    // Each piece reports its size to the flow before it is drawn.
    row.next(measure_text(t, size, bold), ImGui::GetFontSize());
    colored_text(t, color);
    pop_font();
  };
  auto pill = [&](std::string_view t, Rgba fill, Rgba color) {
    row.next(pill_width(t), measure_pill_height());
    draw_pill(t, fill, color);
  };
  text("QA Checks", 18, p[10], true);
  const size_t passed = size_t(std::count_if(list.begin(), list.end(), [](const QaReport& r) { return r.passed; }));
  pill(count_noun(list.size(), "report", "reports"), p[3], p[12]);
  pill(fmt::format("{} passed", passed), p[14], p[16]);
  if (pending > 0) pill(fmt::format("{} to come", pending), p[3], p[13]);
  for (const std::string& video_id : app.qa_in_flight) {
    // A check with no progress text yet shows "starting".
    const auto stage = app.qa_progress.find(video_id);
    const std::string line =
        fmt::format("Checking {}: {}", video_id, stage != app.qa_progress.end() ? stage->second : "starting");
    // The spinner and its text stay together.
    const float w = scaled(12 + 4) + measure_text(line, 12);
    // The spinner's 12 points set the height of this entry.
    row.next(w, scaled(12));
    ImGui::BeginGroup();
    const float y = ImGui::GetCursorPosY();
    spinner(scaled(12), p[13]);
    ImGui::SameLine(0, scaled(4));
    push_font(12);
    // The text is centred vertically against the 12-point spinner.
    ImGui::SetCursorPosY(y + (scaled(12) - ImGui::GetFontSize()) / 2);
    colored_text(line, p[13]);
    pop_font();
    ImGui::EndGroup();
  }
  // Below whichever part reaches lower.
  ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), below_buttons));
  // Applied last, after everything that reads the list this frame has been drawn.
  if (clear) clear_qa_list(app);
  if (refresh) look_at_pending_qa_jobs(app, gui);
}

void draw_qa_empty(const Palette& p) {
  begin_frame(card_style(p));
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[12]));
  text_outside_wrapped(
      "No QA checks yet. When Search & Finder finds your target video, Velmora clicks it in a cloud browser, confirms "
      "the player, play button, subscribe and like buttons are showing, and saves a screenshot here. You can also "
      "press \"Run QA\" on any result.");
  ImGui::PopStyleColor();
  end_frame();
}

void draw_qa_list_and_detail(App& app, GuiContext& gui, const Palette& p, ImVec2 size) {
  if (app.config.qa_reports.empty()) return;
  // A zero size in BeginChild means "fill what is left", so the height is kept at 1 or more.
  const float height = std::max(size.y, 1.f);
  draw_list(app, gui, p, height);
  // A vertical separator with 6 points on each side.
  ImGui::SameLine(0, scaled(6));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The line is drawn straight to the draw list and takes no layout; the Dummy then reserves its
  // 1-point column.
  ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x, at.y + height), to_u32(p[5]));
  ImGui::Dummy(ImVec2(1, height));
  ImGui::SameLine(0, scaled(6));
  // At least 1 wide, so a zero width never turns into "fill what is left".
  ImGui::BeginChild("qa_detail", ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.f), height), false);
  // The report is drawn from the list itself: nothing the view's actions do changes the list.
  if (const QaReport* r = qa_detail_report(app)) draw_qa_report(app, gui, p, *r, true);
  // The detail's height changes when a screenshot loads, so this one settles too.
  settle_child_next_frame(gui);
  ImGui::EndChild();
}

void draw_qa_checks_tab(App& app, GuiContext& gui, const Palette& p) {
  // Opened (not drawn in the frame before): the reports still to come are asked for.
  const int frame = ImGui::GetFrameCount();
  // A frame counter of 41 followed by frame 42 means the tab stayed open, so nothing is fetched.
  // Any gap, or the first time the tab is drawn, counts as opening it.
  if (app.qa_tab_frame != frame - 1) look_at_pending_qa_jobs(app, gui);
  app.qa_tab_frame = frame;
  draw_qa_tab_header(app, gui, p);
  add_space(8);
  begin_frame(card_style(p));
  const std::optional<std::string> shorts = draw_shorts_check_panel(app, p);
  end_frame();
  // A value from the panel starts a Google-source check with rank 0, no title and the trimmed
  // Shorts keyword as its query.
  if (shorts)
    start_qa_check(app, gui, QaCheckStart{*shorts, 0, "", std::string(trim_white_space(app.shorts_keyword)),
                                          app.sort_order, app.upload_filter, std::nullopt, QaSource::Google});
  add_space(8);
  if (app.config.qa_reports.empty()) {
    draw_qa_empty(p);
  } else {
    draw_qa_list_and_detail(app, gui, p, ImGui::GetContentRegionAvail());
  }
}

void draw_qa_settings_section(App& app, GuiContext& gui, const Palette& p) {
  styled_text("QA Checks", 16, p[10], true);
  add_space(4);
  push_font(12.5f);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[12]));
  text_outside_wrapped(
      "After a target video is found, a cloud browser opens the search results, clicks the video like a viewer, skips "
      "the ad when YouTube allows it (otherwise waits it out), and checks that the player, play button, subscribe "
      "button and like button are showing and the video plays. A screenshot is saved with each report. Turn on Watch "
      "video to keep it playing for a set time.");
  ImGui::PopStyleColor();
  pop_font();
  add_space(6);
  AppConfig& c = app.config;
  bool changed = false;
  // `|=` does not short-circuit, so every control is still drawn, and the config is saved at most
  // once per frame.
  changed |= ImGui::Checkbox("Run a QA check automatically when Search & Finder finds the target", &c.auto_qa);
  changed |= ImGui::Checkbox("Open the video by clicking it on the search results page (like a real viewer)",
                             &c.qa_click_through);
  changed |= ImGui::Checkbox("Also run QA for every found target in Batch Tracker runs", &c.qa_in_batch);
  changed |= watch_option_row(p, c.qa_watch, c.qa_watch_seconds, c.qa_watch_full);
  if (changed) save_app_config(app);
  add_space(4);
  draw_screenshot_folder_row(app, p);
  (void)gui;
}

void draw_screenshot_folder_row(App& app, const Palette& p) {
  const float y = ImGui::GetCursorPosY();
  push_font(11.5f);
  // The text is set 2 points lower so it sits in line with the button, which is drawn at the row's
  // original y.
  ImGui::SetCursorPosY(y + 2);
  colored_text(fmt::format("Screenshots: {}", path_to_utf8(qa_screenshots_dir())), p[13]);
  pop_font();
  ImGui::SameLine();
  ImGui::SetCursorPosY(y);
  // A small button: the small text size and little padding.
  push_font(kTextSizes.small);
  // Less padding than a normal button, so it fits the small text's line.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, scaled(ImVec2(6, 2)));
  const bool open = ImGui::Button("Open Folder");
  ImGui::PopStyleVar();
  pop_font();
  if (open) open_screenshot_folder(app);
}

}  // namespace vm
