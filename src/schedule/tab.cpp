#include "schedule/tab.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <limits>

#include "app/exports.h"
#include "app/fonts.h"
#include "app/search_tab.h"
#include "app/widgets.h"
#include "app_cloud/qa_view.h"
#include "app_cloud/video_lines.h"
#include "platform/open_url.h"
#include "platform/utf8.h"
#include "schedule/export.h"
#include "schedule/run.h"
#include "schedule/timing.h"
#include "youtube/target.h"

namespace vm {

namespace {

constexpr const char* kDot = "  \u00b7  ";
constexpr const char* kDash = "\u2014";
// The height a card not drawn yet is taken to have, until it is drawn and measured.
constexpr float kEstimatedCard = 160.f;
// Cards this far outside the view are still drawn, so a short scroll finds them measured.
constexpr float kScheduleDrawMargin = 160.f;
constexpr float kCardGap = 8.f;
constexpr size_t kPreviousRunLines = 15;

struct IntervalPreset {
  uint64_t minutes;
  const char* label;
};
constexpr IntervalPreset kIntervalPresets[] = {
    {15, "Every 15 min"},   {30, "Every 30 min"},    {60, "Every 1 hour"},           {180, "Every 3 hours"},
    {360, "Every 6 hours"}, {720, "Every 12 hours"}, {1440, "Every 24 hours (Daily)"},
};

constexpr const char* kScheduleIntro =
    "Runs on a repeating schedule while Velmora is open: rank checks find where your video ranks for each keyword "
    "(with optional QA of the found video), and QA checks open each video to confirm subscribe / like / play. Run Now "
    "works any time.";
constexpr const char* kEmpty =
    "No schedules created yet. Add a target video and list of keywords above to track rankings automatically on a "
    "schedule.";
constexpr const char* kKeywordsHint =
    "best usb microphone\nmicrophone for streaming\nusb mic review | https://www.youtube.com/watch?v=VIDEO_ID";
constexpr const char* kVideosHint = "https://youtu.be/VIDEO_ID\nusb mic review | https://www.youtube.com/watch?v=VIDEO_ID";

// A label on a flow row, centred on the widget height.
void flow_label(FlowRow& row, std::string_view text, float size, Rgba color, bool bold = false, float gap = -1.f) {
  row.next(measure_text(text, size, bold), gap);
  push_font(size, bold);
  ImGui::AlignTextToFramePadding();
  colored_text(text, color);
  pop_font();
}

float pill_height() {
  push_font(11.5f, true);
  const float h = ImGui::GetFontSize() + scaled(4);
  pop_font();
  return h;
}

// The room of the target's kind pill: the widest of its forms (a video id is 11 characters).
float target_pill_room() {
  return std::max(pill_width("TITLE MATCH"), pill_width("VIDEO ID: 00000000000"));
}

// ---- The editor ----

void editor_header(App& app, const Palette& p) {
  const bool editing = app.editing_schedule_id.has_value();
  const bool can_import = !trim_white_space(app.query).empty() || !trim_white_space(app.target_input).empty();
  const ImVec2 start = ImGui::GetCursorPos();
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  const float right = start.x + ImGui::GetContentRegionAvail().x;
  // The room of "Cancel Edit" is kept while nothing is edited: neither the import button nor
  // the title's wrap moves when editing starts or ends.
  const float cancel_w = button_width("Cancel Edit");
  const float import_w = can_import ? button_width("Import from Search Tab") + gap : 0.f;
  const float buttons_w = cancel_w + import_w;

  constexpr const char* kCreateTitle = "Create a Schedule (Rank Checks or QA Checks)";
  constexpr const char* kEditTitle = "Edit Scheduled Multi-Keyword Rank Check";
  push_font(16, true);
  const float wrap = std::max(start.x + scaled(120), right - buttons_w - gap);
  const char* title = editing ? kEditTitle : kCreateTitle;
  // Both titles take the room of the taller one.
  auto height_of = [&](const char* t) { return ImGui::CalcTextSize(t, nullptr, false, wrap - start.x).y; };
  const float extra = std::max(height_of(kCreateTitle), height_of(kEditTitle)) - height_of(title);
  ImGui::AlignTextToFramePadding();
  ImGui::PushTextWrapPos(wrap);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[10]));
  ImGui::TextWrapped("%s", title);
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  pop_font();
  const float below = ImGui::GetCursorPosY() + extra;

  bool import = false, cancel = false;
  if (can_import) {
    ImGui::SetCursorPos(ImVec2(std::max(start.x, right - buttons_w), start.y));
    import = ImGui::Button("Import from Search Tab");
    hover_text("Copy current query and target from Search & Finder");
  }
  if (editing) {
    ImGui::SetCursorPos(ImVec2(std::max(start.x, right - cancel_w), start.y));
    cancel = ImGui::Button("Cancel Edit");
  }
  ImGui::SetCursorPosY(std::max(below, start.y + ImGui::GetFrameHeightWithSpacing()));
  if (import) import_search_into_editor(app);
  if (cancel) {
    app.editing_schedule_id.reset();
    reset_schedule_editor(app);
  }
}

// The watch options of the QA checks. The editor is saved only by its buttons, so a drag of
// the slider writes nothing.
void editor_watch_row(ScheduleJob& e, const Palette& p) {
  uint32_t seconds = e.watch_seconds == 0 ? 60 : e.watch_seconds;
  bool whole = e.watch_seconds == 0;
  watch_option_row(p, e.watch, seconds, whole);
  e.watch_seconds = whole ? 0 : std::clamp<uint32_t>(seconds, 5, 900);
}

void editor_kind_rows(App& app, const Palette& p) {
  ScheduleJob& e = app.schedule_editor;
  {
    FlowRow row;
    flow_label(row, "Schedule type:", kTextSizes.body, p[11], true);
    const char* rank = "Rank check (find my video for each keyword)";
    const char* qa = "QA check only (open each video and check subscribe / like / play)";
    row.next(checkbox_width(rank));
    if (ImGui::RadioButton(rank, e.kind == ScheduleKind::RankCheck)) e.kind = ScheduleKind::RankCheck;
    row.next(checkbox_width(qa));
    if (ImGui::RadioButton(qa, e.kind == ScheduleKind::QaOnly)) e.kind = ScheduleKind::QaOnly;
  }
  add_space(6);
  if (e.kind == ScheduleKind::QaOnly) {
    FlowRow row;
    flow_label(row, "Find each video on:", kTextSizes.body, p[11], true);
    row.next(checkbox_width("YouTube search"));
    if (ImGui::RadioButton("YouTube search", e.qa_source == QaSource::Youtube)) e.qa_source = QaSource::Youtube;
    row.next(checkbox_width("Google Short videos"));
    if (ImGui::RadioButton("Google Short videos", e.qa_source == QaSource::Google)) e.qa_source = QaSource::Google;
    hover_text("Each line needs  keyword | video link. The keyword is searched on Google's Short videos tab.");
  }
  if (e.kind == ScheduleKind::QaOnly) {
    editor_watch_row(e, p);
    add_space(4);
  }
}

void editor_name_row(App& app, const Palette& p) {
  ScheduleJob& e = app.schedule_editor;
  FlowRow row;
  flow_label(row, "Schedule Name:", kTextSizes.body, p[11]);
  row.next(scaled(220));
  ImGui::SetNextItemWidth(scaled(220));
  input_text("##sched_name", e.name, "e.g. Launch Video US Ranks");
  if (e.kind == ScheduleKind::RankCheck) {
    flow_label(row, "Target Video (Title or Link):", kTextSizes.body, p[11], false, 10);
    // The kind pill's place is kept while the field holds no target, so the field stays put
    // while the user types into it.
    const Target t = parse_target(e.target_input, app.config.target_input_mode);
    const float slot = target_pill_room();
    row.next(slot);
    const float y = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(y + (ImGui::GetFrameHeight() - pill_height()) / 2);
    if (!t.is_none()) {
      draw_pill(target_kind_label(t), p[9], kWhite);
      ImGui::SameLine(0, 0);
      ImGui::Dummy(ImVec2(std::max(0.f, slot - ImGui::GetItemRectSize().x), pill_height()));
    } else {
      ImGui::Dummy(ImVec2(slot, pill_height()));
    }
    const float avail = ImGui::GetContentRegionMax().x - ImGui::GetItemRectMax().x + ImGui::GetWindowPos().x -
                        ImGui::GetStyle().ItemSpacing.x;
    const float w = std::max(scaled(180.f), avail - scaled(8));
    row.next(w);
    ImGui::SetNextItemWidth(w);
    input_text("##sched_target", e.target_input, "https://youtu.be/VIDEO_ID or the video's title");
  }
  add_space(8);
}

void editor_items(App& app, const Palette& p) {
  ScheduleJob& e = app.schedule_editor;
  if (e.kind == ScheduleKind::QaOnly) {
    styled_text_wrapped(fmt::format("Videos to QA-check ({} found, one link per line \u2014 use  keyword | link  to "
                                    "open it by clicking it on that search):",
                                    parse_video_lines(e.keywords_text).size()),
                        12.5f, p[12]);
    input_lines("##sched_keywords", e.keywords_text, 5, kVideosHint);
  } else {
    styled_text_wrapped(fmt::format("Keywords / Search Queries ({} active, one per line \u2014 optional `query | "
                                    "target` override):",
                                    schedule_keyword_targets(e).size()),
                        12.5f, p[12]);
    input_lines("##sched_keywords", e.keywords_text, 5, kKeywordsHint);
    add_space(4);
    FlowRow row;
    const char* label = "Also QA-check each found video (subscribe / like / play + screenshot)";
    row.next(checkbox_width(label));
    ImGui::Checkbox(label, &e.run_qa);
    if (e.run_qa) {
      flow_label(row, "every", 12.5f, p[13]);
      row.next(scaled(60));
      ImGui::SetNextItemWidth(scaled(60));
      const uint32_t lo = 1, hi = 100;
      ImGui::DragScalar("##sched_qa_every", ImGuiDataType_U32, &e.qa_every, 0.2f, &lo, &hi, "%u",
                        ImGuiSliderFlags_AlwaysClamp);
      flow_label(row, " run(s)", kTextSizes.body, p[11], false, 2);
    }
    // Below the check box that asks for them, so turning it on moves nothing above it.
    if (e.run_qa) {
      add_space(4);
      editor_watch_row(e, p);
    }
  }
  add_space(8);
}

// The combo boxes' widths: each shows its widest choice whole.
float interval_combo_width() {
  float w = scaled(155);
  for (const IntervalPreset& preset : kIntervalPresets) w = combo_width(w, widest_text({preset.label}));
  return w;
}

float proxy_combo_width() {
  float w = scaled(126);
  for (const ProxyCountry& c : proxy_countries()) w = combo_width(w, widest_text({c.label}));
  return w;
}

float mode_combo_width() {
  return combo_width(scaled(138), widest_text({request_mode_short_label(RequestMode::Request),
                                               request_mode_short_label(RequestMode::Browser)}));
}

void editor_options(App& app, const Palette& p) {
  ScheduleJob& e = app.schedule_editor;
  FlowRow row;
  flow_label(row, "Interval:", kTextSizes.body, p[11], true);
  const float interval_w = interval_combo_width();
  row.next(interval_w);
  ImGui::SetNextItemWidth(interval_w);
  const std::string closed = interval_label(e.interval_minutes);
  if (ImGui::BeginCombo("##sched_interval_cb", closed.c_str())) {
    for (const IntervalPreset& preset : kIntervalPresets)
      if (ImGui::Selectable(preset.label, preset.minutes == e.interval_minutes)) e.interval_minutes = preset.minutes;
    ImGui::EndCombo();
  }
  flow_label(row, "Custom (min):", kTextSizes.body, p[13]);
  row.next(scaled(80));
  ImGui::SetNextItemWidth(scaled(80));
  const uint64_t imin = 1, imax = kMaxIntervalMinutes;
  ImGui::DragScalar("##sched_interval", ImGuiDataType_U64, &e.interval_minutes, 1.f, &imin, &imax, "%llum",
                    ImGuiSliderFlags_AlwaysClamp);
  flow_label(row, "Max Runs (0 = \u221e):", 12, p[13], false, 10);
  row.next(scaled(70));
  ImGui::SetNextItemWidth(scaled(70));
  const uint32_t rmin = 0, rmax = 9999;
  ImGui::DragScalar("##sched_max_runs", ImGuiDataType_U32, &e.max_runs, 0.2f, &rmin, &rmax, "%u",
                    ImGuiSliderFlags_AlwaysClamp);
  flow_label(row, "Proxy:", kTextSizes.body, p[13], false, 10);
  const float proxy_w = proxy_combo_width();
  row.next(proxy_w);
  ImGui::SetNextItemWidth(proxy_w);
  if (ImGui::BeginCombo("##sched_proxy_cb", std::string(proxy_country_label(e.proxy_country)).c_str())) {
    for (const ProxyCountry& c : proxy_countries()) {
      const std::string label(c.label);
      if (ImGui::Selectable(label.c_str(), c.value == e.proxy_country)) e.proxy_country = std::string(c.value);
    }
    ImGui::EndCombo();
  }
  const float mode_w = mode_combo_width();
  row.next(mode_w, scaled(8));
  ImGui::SetNextItemWidth(mode_w);
  if (ImGui::BeginCombo("##sched_mode_cb", std::string(request_mode_short_label(e.request_mode)).c_str())) {
    for (RequestMode m : {RequestMode::Request, RequestMode::Browser})
      if (ImGui::Selectable(std::string(request_mode_short_label(m)).c_str(), m == e.request_mode)) e.request_mode = m;
    ImGui::EndCombo();
  }
  row.next(checkbox_width("Shorts"));
  ImGui::Checkbox("Shorts", &e.include_shorts);
  // Last on the row: the scrolls come and go with the mode without moving anything.
  if (e.request_mode == RequestMode::Browser) {
    // The label and its value on one line.
    row.next(measure_text("Scrolls:", kTextSizes.body) + ImGui::GetStyle().ItemSpacing.x + scaled(60));
    push_font(kTextSizes.body);
    ImGui::AlignTextToFramePadding();
    colored_text("Scrolls:", p[13]);
    pop_font();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(scaled(60));
    const uint8_t smin = 0, smax = 10;
    ImGui::DragScalar("##sched_scrolls", ImGuiDataType_U8, &e.scroll_count, 0.25f, &smin, &smax, "%u",
                      ImGuiSliderFlags_AlwaysClamp);
  }
  add_space(10);
}

void editor_buttons(App& app, GuiContext& gui, const Palette& p) {
  const bool editing = app.editing_schedule_id.has_value();
  // As high as the plain button beside it, which editing hides: the row keeps its height.
  const bool save = styled_button(editing ? "Update Schedule" : "Save & Start Schedule", p[7], p[8],
                                  ImVec2(0, ImGui::GetFrameHeight()));
  bool run = false;
  if (!editing) {
    ImGui::SameLine();
    run = ImGui::Button("Save & Run Immediately");
    hover_text("Save schedule and kick off Run #1 right now");
  }
  if (save) {
    save_schedule_editor(app);
  } else if (run) {
    save_and_run_schedule_editor(app, gui);
  }
}

void draw_editor(App& app, GuiContext& gui, const Palette& p) {
  begin_frame(card_style(p));
  editor_header(app, p);
  styled_text_wrapped(kScheduleIntro, 12.5f, p[12]);
  add_space(8);
  editor_kind_rows(app, p);
  editor_name_row(app, p);
  editor_items(app, p);
  editor_options(app, p);
  editor_buttons(app, gui, p);
  end_frame();
}

// ---- The list ----

struct CardActions {
  std::optional<std::string> run_now, toggle, edit, export_csv, remove, open;
};

void list_heading(App& app, const Palette& p) {
  push_font(16, true);
  ImGui::AlignTextToFramePadding();
  colored_text(fmt::format("Configured Schedules ({})", app.config.schedules.size()), p[11]);
  pop_font();
  if (app.running_schedule_id) {
    ImGui::SameLine(0, scaled(12));
    const float y = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(y + (ImGui::GetFrameHeight() - scaled(14)) / 2);
    spinner(scaled(14), p[8]);
    ImGui::SameLine();
    ImGui::SetCursorPosY(y);
    const size_t total = app.schedule_progress_total;
    const std::string text = fmt::format("Checking keyword {}/{}: \"{}\"", std::min(app.schedule_progress_index + 1, total),
                                         total, app.schedule_progress_text);
    push_font(kTextSizes.body, true);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[8]));
    text_outside(text);
    ImGui::PopStyleColor();
    pop_font();
    ImGui::SameLine();
    if (ImGui::Button("Cancel Active Run")) app.schedule_cancel->store(true);
  }
  add_space(6);
}

enum class ChangeKind { Up, Down, Same, New, None };

ChangeKind change_kind(const ScheduleKeywordResult& r, uint32_t run_number) {
  if (!r.rank) return ChangeKind::None;
  if (!r.prev_rank) return run_number < 2 ? ChangeKind::None : ChangeKind::New;
  const int64_t d = rank_delta(*r.prev_rank, *r.rank);
  return d >= 1 ? ChangeKind::Up : d < 0 ? ChangeKind::Down : ChangeKind::Same;
}

void results_grid(const ScheduleJob& job, const ScheduleRunLog& log, const Palette& p, CardActions& out) {
  const std::string id = "sched_latest_grid_" + job.id;
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, scaled(ImVec2(7, 3)));
  constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoSavedSettings;
  if (ImGui::BeginTable(id.c_str(), 6, kFlags)) {
    ImGui::TableSetupColumn("Keyword", ImGuiTableColumnFlags_WidthStretch, 1.f);
    ImGui::TableSetupColumn("Rank");
    ImGui::TableSetupColumn("Change");
    ImGui::TableSetupColumn("Matched Video", ImGuiTableColumnFlags_WidthStretch, 2.f);
    ImGui::TableSetupColumn("Link");
    ImGui::TableSetupColumn("QA", ImGuiTableColumnFlags_WidthStretch, 0.8f);
    ImGui::TableNextRow();
    push_font(kTextSizes.body, true);
    for (const char* h : {"Keyword", "Rank", "Change", "Matched Video", "Link", "QA"}) {
      ImGui::TableNextColumn();
      colored_text(h, p[13]);
    }
    pop_font();
    for (size_t i = 0; i < log.results.size(); ++i) {
      const ScheduleKeywordResult& r = log.results[i];
      ImGui::PushID(int(i));
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      styled_text_wrapped(r.query, 12.5f, p[11], true);

      const bool qa_only_row = !r.error && !r.rank && r.qa_passed && r.total_results == 0;
      bool link = false;
      ImGui::TableNextColumn();
      if (r.error) {
        draw_pill("ERROR", p[20], p[22]);
      } else if (r.rank) {
        draw_pill(fmt::format("#{} / {}", *r.rank, r.total_results), p[15], kWhite);
      } else if (qa_only_row) {
        draw_pill("VIDEO", p[3], p[12]);
      } else {
        draw_pill(fmt::format("Not in top {}", r.total_results), p[17], p[19]);
      }

      ImGui::TableNextColumn();
      switch (change_kind(r, log.run_number)) {
        case ChangeKind::Up: draw_pill(rank_change_text(r, log.run_number), p[14], p[16]); break;
        case ChangeKind::Down: draw_pill(rank_change_text(r, log.run_number), p[20], p[22]); break;
        case ChangeKind::Same: styled_text_wrapped("=", 12, p[13]); break;
        case ChangeKind::New: styled_text_wrapped("NEW", 12, p[10]); break;
        case ChangeKind::None: styled_text_wrapped(kDash, 12, p[13]); break;
      }

      ImGui::TableNextColumn();
      if (r.error) {
        styled_text_wrapped(leading_chars(*r.error, 60), kTextSizes.body, p[22]);
      } else if (r.rank) {
        styled_text_wrapped(r.matched_title ? leading_chars(*r.matched_title, 58) : std::string_view("Matched"),
                            kTextSizes.body, p[12]);
        link = r.matched_url.has_value();
      } else if (qa_only_row) {
        styled_text_wrapped(leading_chars(r.matched_title.value_or(""), 58), kTextSizes.body, p[12]);
        link = r.matched_url.has_value();
      } else {
        styled_text_wrapped(r.qa_passed ? "Checked" : "Not ranked in scanned results", kTextSizes.body, p[12]);
      }

      ImGui::TableNextColumn();
      if (link && ImGui::SmallButton("Open")) out.open = *r.matched_url;

      ImGui::TableNextColumn();
      if (r.qa_passed) {
        if (*r.qa_passed) {
          draw_pill("QA PASS", p[14], p[16]);
        } else {
          draw_pill("QA FAIL", p[20], p[22]);
        }
      } else {
        styled_text_wrapped(r.qa_summary ? std::string_view(*r.qa_summary) : std::string_view(kDash), 11.5f, p[13]);
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

void card_header(App& app, const ScheduleJob& job, const Palette& p, SysTime now, CardActions& out) {
  const bool running = app.running_schedule_id == job.id;
  const bool any_running = app.running_schedule_id.has_value();
  const bool has_logs = !job.run_logs.empty();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float gap = style.ItemSpacing.x;
  const ImVec2 start = ImGui::GetCursorPos();
  const float right = start.x + ImGui::GetContentRegionAvail().x;
  const char* toggle = job.enabled ? "Pause" : "Resume";
  push_font(kTextSizes.button, true);
  const float run_w = ImGui::CalcTextSize("Run Now").x + style.FramePadding.x * 2;
  pop_font();
  // As wide as the longer of its two labels: a press that flips it moves no button.
  const float toggle_w = widest_button({"Pause", "Resume"});
  const float buttons_w = run_w + toggle_w + button_width("Edit") + button_width("Export CSV") +
                          button_width("Delete") + 4 * gap;

  // The buttons at the right end of the first line.
  ImGui::SetCursorPos(ImVec2(std::max(start.x, right - buttons_w), start.y));
  if (styled_button("Run Now", p[7], p[8], ImVec2(0, 0), !any_running)) out.run_now = job.id;
  ImGui::SameLine(0, gap);
  if (ImGui::Button(toggle, ImVec2(toggle_w, 0))) out.toggle = job.id;
  ImGui::SameLine(0, gap);
  ImGui::BeginDisabled(running);
  if (ImGui::Button("Edit")) out.edit = job.id;
  ImGui::EndDisabled();
  ImGui::SameLine(0, gap);
  ImGui::BeginDisabled(!has_logs);
  if (ImGui::Button("Export CSV")) out.export_csv = job.id;
  ImGui::EndDisabled();
  ImGui::SameLine(0, gap);
  ImGui::BeginDisabled(running);
  if (ImGui::Button("Delete")) out.remove = job.id;
  ImGui::EndDisabled();
  const float below_buttons = ImGui::GetCursorPosY();

  // The name and the pills from the left.
  ImGui::SetCursorPos(start);
  const float first_limit = std::max(start.x + scaled(160), right - buttons_w - gap);
  HeaderFlow row(first_limit, right);
  // The name keeps to the room left of the buttons: a longer one is cut with an ellipsis
  // and shown whole on hover.
  const std::string& name = job.name;
  const float name_w = std::min(measure_text(name, 15.5f, true), first_limit - start.x);
  push_font(15.5f, true);
  row.next(name_w, ImGui::GetFontSize());
  pop_font();
  fitted_styled_text(name, 15.5f, p[11], true, name_w);
  const float ph = pill_height();
  auto pill = [&](const std::string& t, Rgba fill, Rgba color) {
    row.next(pill_width(t), ph);
    draw_pill(t, fill, color);
  };
  if (running) {
    const size_t total = app.schedule_progress_total;
    pill(fmt::format("RUNNING {}/{}", std::min(app.schedule_progress_index + 1, total), total), p[7], kWhite);
  } else if (job.enabled) {
    pill("ACTIVE \u00b7 " + schedule_status_text(job, now), p[14], p[16]);
  } else {
    pill(schedule_status_text(job, now), p[17], p[19]);
  }
  pill(count_noun(schedule_work_items(job).size(), "keyword", "keywords"), p[3], p[12]);
  pill(fmt::format("Every {}m", schedule_interval_minutes(job)), p[3], p[12]);
  pill(job.max_runs != 0 ? fmt::format("Runs: {}/{}", job.runs_completed, job.max_runs)
                         : fmt::format("Runs: {}", job.runs_completed),
       p[3], p[13]);
  ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), below_buttons));
}

void card_meta(const ScheduleJob& job, const Palette& p) {
  add_space(4);
  FlowRow row;
  if (job.kind == ScheduleKind::QaOnly) {
    row.next(pill_width("QA CHECK SCHEDULE"));
    draw_pill("QA CHECK SCHEDULE", p[9], kWhite);
  } else if (job.run_qa) {
    const std::string t = job.qa_every > 1 ? fmt::format("+ QA EVERY {} RUNS", job.qa_every) : "+ QA EVERY RUN";
    row.next(pill_width(t));
    draw_pill(t, p[9], kWhite);
  }
  if (job.kind == ScheduleKind::RankCheck && !job.target_input.empty()) {
    // A long target is cut at the card's edge with an ellipsis, whole on hover.
    const std::string t = "Target: " + job.target_input;
    row.next(std::min(measure_text(t, 12.5f), ImGui::GetContentRegionAvail().x));
    fitted_styled_text(t, 12.5f, p[10]);
  }
  const std::string meta = fmt::format("Proxy: {}{}{}{}Last run: {}", job.proxy_country, kDot,
                                       request_mode_short_label(job.request_mode), kDot,
                                       job.last_run_at ? *job.last_run_at : std::string("Never"));
  row.next(measure_text(meta, 12));
  push_font(12);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[13]));
  text_outside(meta);
  ImGui::PopStyleColor();
  pop_font();
}

void card_runs(const ScheduleJob& job, const Palette& p, CardActions& out) {
  if (job.run_logs.empty()) return;
  const ScheduleRunLog& latest = job.run_logs.front();
  add_space(8);
  // A rule within the card's margins (ImGui's separator spans the whole window).
  const ImVec2 from = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddLine(from, ImVec2(from.x + ImGui::GetContentRegionAvail().x, from.y), to_u32(p[5]));
  ImGui::Dummy(ImVec2(1, 1));
  add_space(4);
  styled_text_wrapped(
      fmt::format("Latest Results \u2014 Run #{} ({}, {})", latest.run_number, latest.trigger, latest.completed_at),
      12.5f, p[11], true);
  if (latest.note) styled_text_wrapped(*latest.note, 12, p[19]);
  add_space(4);
  results_grid(job, latest, p, out);
  if (job.run_logs.size() < 2) return;
  add_space(6);
  push_font(12);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[10]));
  const std::string title = fmt::format("Previous Runs ({} total)###sched_hist_{}", job.run_logs.size(), job.id);
  const bool open = ImGui::CollapsingHeader(title.c_str());
  ImGui::PopStyleColor();
  pop_font();
  if (!open) return;
  const size_t last = std::min(job.run_logs.size(), kPreviousRunLines + 1);
  for (size_t i = 1; i < last; ++i) styled_text_wrapped(previous_run_line(job.run_logs[i]), 12, p[12]);
}

void draw_card(App& app, const ScheduleJob& job, const Palette& p, SysTime now, CardActions& out) {
  ImGui::PushID(job.id.c_str());
  const bool running = app.running_schedule_id == job.id;
  FrameStyle style = card_style(p);
  if (running) {
    style.stroke = p[7];
    style.stroke_width = 2.f;
  }
  begin_frame(style);
  card_header(app, job, p, now, out);
  card_meta(job, p);
  card_runs(job, p, out);
  end_frame();
  ImGui::PopID();
}

// What a card's drawn height depends on besides the width: a change gives it a new key,
// so a card out of view keeps a height measured for what it shows now.
ImGuiID card_key(const ScheduleJob& job, float width) {
  ImGuiID h = ImHashStr(job.id.data(), job.id.size());
  h = ImHashStr(job.name.data(), job.name.size(), h);
  h = ImHashStr(job.target_input.data(), job.target_input.size(), h);
  const size_t logs = job.run_logs.size();
  h = ImHashData(&logs, sizeof logs, h);
  const uint32_t runs = job.runs_completed;
  h = ImHashData(&runs, sizeof runs, h);
  const int kind = int(job.kind) * 2 + int(job.run_qa);
  h = ImHashData(&kind, sizeof kind, h);
  return ImHashData(&width, sizeof width, h);
}

void draw_cards(App& app, const Palette& p, SysTime now, CardActions& out) {
  const std::vector<ScheduleJob>& jobs = app.config.schedules;
  if (jobs.empty()) {
    begin_frame(card_style(p));
    styled_text_wrapped(kEmpty, kTextSizes.body, p[12]);
    end_frame();
    return;
  }
  ImGuiStorage* heights = ImGui::GetStateStorage();
  const float width = ImGui::GetContentRegionAvail().x;
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float view_top = ImGui::GetScrollY() - scaled(kScheduleDrawMargin);
  const float view_bottom = ImGui::GetScrollY() + ImGui::GetWindowHeight() + scaled(kScheduleDrawMargin);
  float skipped = 0;  // room of cards not drawn, reserved in one piece
  for (const ScheduleJob& job : jobs) {
    const ImGuiID key = card_key(job, width);
    const float h = heights->GetFloat(key, scaled(kEstimatedCard));
    const float top = ImGui::GetCursorPosY() + skipped;
    if (top + h < view_top || top > view_bottom) {
      skipped += h + spacing;
      continue;
    }
    if (skipped > 0) {
      keep_room(skipped);
      skipped = 0;
    }
    const float y0 = ImGui::GetCursorPosY();
    draw_card(app, job, p, now, out);
    add_space(kCardGap);
    heights->SetFloat(key, ImGui::GetCursorPosY() - y0 - spacing);
  }
  if (skipped > 0) keep_room(skipped);
}

// Checks the form and settles the name and qa_every; false (with the banner text) when
// the form gives no work items.
bool accept_editor(App& app) {
  ScheduleJob& e = app.schedule_editor;
  const bool qa_only = e.kind == ScheduleKind::QaOnly;
  if (!schedule_has_work(e)) {
    app.error = qa_only ? "Add at least one YouTube video link before saving a QA schedule."
                        : "Add at least one keyword/query before saving a schedule.";
    return false;
  }
  if (auto why = qa_only ? video_lines_refusal(e.qa_source, parse_video_lines(e.keywords_text)) : std::nullopt) {
    app.error = std::move(*why);
    return false;
  }
  app.error.reset();
  if (trim_white_space(e.name).empty()) e.name = qa_only ? "Video QA Check" : "Keyword Rank Check";
  if (e.qa_every == 0) e.qa_every = 1;
  return true;
}

// Puts a copy of the editor first in the list as a new job; its id.
std::string create_from_editor(App& app, SysTime now) {
  ScheduleJob job = app.schedule_editor;
  job.id = unused_schedule_job_id(app.config.schedules);
  schedule_set_next_run(job, now);
  app.config.schedules.insert(app.config.schedules.begin(), std::move(job));
  return app.config.schedules.front().id;
}

}  // namespace

std::string interval_label(uint64_t minutes) {
  for (const IntervalPreset& preset : kIntervalPresets)
    if (preset.minutes == minutes) return preset.label;
  return fmt::format("Every {} min", minutes);
}

std::string rank_change_text(const ScheduleKeywordResult& r, uint32_t run_number) {
  switch (change_kind(r, run_number)) {
    case ChangeKind::Up: return fmt::format("+{}", rank_delta(*r.prev_rank, *r.rank));
    case ChangeKind::Down: return fmt::format("{}", rank_delta(*r.prev_rank, *r.rank));
    case ChangeKind::Same: return "=";
    case ChangeKind::New: return "NEW";
    case ChangeKind::None: break;
  }
  return kDash;
}

std::string previous_run_line(const ScheduleRunLog& log) {
  size_t ranked = 0;
  std::optional<uint64_t> best;
  for (const ScheduleKeywordResult& r : log.results) {
    if (!r.rank) continue;
    ++ranked;
    best = best ? std::min(*best, *r.rank) : *r.rank;
  }
  std::string line =
      best ? fmt::format("Run #{} ({}, {}) \u2014 {}/{} ranked \u00b7 Best #{}", log.run_number, log.trigger,
                         log.completed_at, ranked, log.results.size(), *best)
           : fmt::format("Run #{} ({}, {}) \u2014 0/{} ranked", log.run_number, log.trigger, log.completed_at,
                         log.results.size());
  if (log.note) line += " \u00b7 " + *log.note;
  return line;
}

void reset_schedule_editor(App& app) {
  ScheduleJob& e = app.schedule_editor;
  e = new_schedule_job();
  e.proxy_country = app.config.proxy_country;
  e.request_mode = app.config.request_mode;
  e.include_shorts = app.config.include_shorts;
  e.scroll_count = app.config.scroll_count;
}

void import_search_into_editor(App& app) {
  ScheduleJob& e = app.schedule_editor;
  if (!trim_white_space(app.target_input).empty()) e.target_input = app.target_input;
  const std::string_view query = trim_white_space(app.query);
  if (query.empty()) return;
  if (!trim_white_space(e.keywords_text).empty()) {
    e.keywords_text += '\n';
    e.keywords_text += query;
  } else {
    e.keywords_text = std::string(query);
  }
}

bool save_schedule_editor(App& app) {
  if (!accept_editor(app)) return false;
  const SysTime now = schedule_clock().now();
  const std::optional<std::string> editing = std::exchange(app.editing_schedule_id, std::nullopt);
  if (!editing) {
    create_from_editor(app, now);
    set_status_text(app, "Schedule saved! Click Run Now for an immediate check or wait for the timer.");
  } else {
    if (ScheduleJob* job = find_schedule_job(app, *editing)) {
      const ScheduleJob& e = app.schedule_editor;
      job->name = e.name;
      job->target_input = e.target_input;
      job->keywords_text = e.keywords_text;
      job->interval_minutes = std::max<uint64_t>(e.interval_minutes, 1);
      job->max_runs = e.max_runs;
      job->proxy_country = e.proxy_country;
      job->request_mode = e.request_mode;
      job->scroll_count = e.scroll_count;
      job->include_shorts = e.include_shorts;
      job->kind = e.kind;
      job->run_qa = e.run_qa;
      job->qa_every = e.qa_every;
      job->watch = e.watch;
      job->watch_seconds = e.watch_seconds;
      job->qa_source = e.qa_source;
      if (job->enabled) schedule_set_next_run(*job, now);
    }
    set_status_text(app, "Schedule updated!");
  }
  save_app_config(app);
  reset_schedule_editor(app);
  return true;
}

bool save_and_run_schedule_editor(App& app, GuiContext& gui) {
  if (app.editing_schedule_id) return save_schedule_editor(app);
  if (!accept_editor(app)) return false;
  const std::string id = create_from_editor(app, schedule_clock().now());
  save_app_config(app);
  reset_schedule_editor(app);
  start_schedule_run(app, gui, id, "Manual");
  return true;
}

void toggle_schedule(App& app, std::string_view id) {
  ScheduleJob* job = find_schedule_job(app, id);
  if (!job) return;
  job->enabled = !job->enabled;
  if (!job->enabled) {
    set_status(app, fmt::format("Paused schedule \"{}\"", job->name));
  } else {
    if (job->max_runs != 0 && job->runs_completed >= job->max_runs && job->runs_completed < UINT32_MAX)
      job->max_runs = job->runs_completed + 1;
    schedule_set_next_run(*job, schedule_clock().now());
    set_status(app, fmt::format("Resumed schedule \"{}\"", job->name));
  }
  save_app_config(app);
}

void edit_schedule(App& app, std::string_view id) {
  const ScheduleJob* job = find_schedule_job(app, id);
  if (!job) return;
  app.editing_schedule_id = job->id;
  app.schedule_editor = *job;
}

void export_schedule_csv(App& app, std::string_view id) {
  const ScheduleJob* job = find_schedule_job(app, id);
  if (!job) return;
  if (job->run_logs.empty()) {
    set_status_text(app, "No completed runs to export for this schedule yet.");
    return;
  }
  const std::string text = schedule_csv(*job);
  const std::string name = schedule_csv_file_name(job->name);
  save_export(app, ExportFile{"CSV", name, "CSV", "csv", "schedule CSV"}, text);
}

void delete_schedule(App& app, std::string_view id) {
  if (app.running_schedule_id == id) return;  // its button is disabled meanwhile
  std::erase_if(app.config.schedules, [&](const ScheduleJob& j) { return j.id == id; });
  if (app.editing_schedule_id == id) {
    // The editor held that job; it must not come back as a copy of it.
    app.editing_schedule_id.reset();
    reset_schedule_editor(app);
  }
  save_app_config(app);
  set_status_text(app, "Schedule deleted.");
}

void draw_schedules_tab(App& app, GuiContext& gui, const Palette& p) {
  draw_editor(app, gui, p);
  add_space(12);
  list_heading(app, p);
  const SysTime now = schedule_clock().now();
  CardActions out;
  draw_cards(app, p, now, out);

  if (out.open) {
    if (auto opened = open_url(*out.open); !opened) app.error = fmt::format("Could not open the link: {}", opened.error());
  }
  if (out.run_now) start_schedule_run(app, gui, *out.run_now, "Manual");
  if (out.toggle) toggle_schedule(app, *out.toggle);
  if (out.edit) edit_schedule(app, *out.edit);
  if (out.export_csv) export_schedule_csv(app, *out.export_csv);
  if (out.remove) delete_schedule(app, *out.remove);
}

}  // namespace vm
