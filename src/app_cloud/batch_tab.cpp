#include "app_cloud/batch_tab.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "app/batch.h"
#include "app/batch_card.h"
#include "app/fonts.h"
#include "app/shell.h"
#include "app/widgets.h"
#include "app_cloud/batch_qa.h"
#include "app_cloud/qa_check.h"
#include "app_cloud/qa_view.h"
#include "app_cloud/video_lines.h"
#include "platform/utf8.h"
#include "youtube/url.h"

namespace vm {
namespace {

constexpr const char* kLinksHint =
    "https://youtu.be/VIDEO_ID\nlawn care hayward | https://www.youtube.com/watch?v=VIDEO_ID";

// The grid; the row whose "View" was clicked.
std::optional<size_t> draw_grid(App& app, const Palette& p) {
  std::optional<size_t> view;
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, scaled(ImVec2(6, 3)));
  if (ImGui::BeginTable("batch_qa_grid", 5, ImGuiTableFlags_SizingStretchProp)) {
    // As wide as its widest pill, whatever the rows hold, so no column moves when one changes.
    ImGui::TableSetupColumn("##result", ImGuiTableColumnFlags_WidthFixed, std::max(scaled(64), pill_width("CANCELLED")));
    ImGui::TableSetupColumn("##video", ImGuiTableColumnFlags_WidthStretch, 1.3f);
    ImGui::TableSetupColumn("##opened", ImGuiTableColumnFlags_WidthStretch, 0.8f);
    ImGui::TableSetupColumn("##details", ImGuiTableColumnFlags_WidthStretch, 1.7f);
    // As wide as its small button.
    ImGui::TableSetupColumn("##view", ImGuiTableColumnFlags_WidthFixed,
                            ImGui::CalcTextSize("View").x + ImGui::GetStyle().FramePadding.x * 2 + 2);
    ImGui::TableNextRow();
    for (const char* heading : {"Result", "Video", "Opened from", "Details", ""}) {
      ImGui::TableNextColumn();
      styled_text(heading, 12, p[13], true);
    }
    // Every row has one line: only the rows in view are drawn.
    push_font(12.5f);
    const float row_h = std::max(ImGui::GetTextLineHeight(), scaled(11.5f + 4)) + scaled(6 + 2);
    pop_font();
    ImGuiListClipper clipper;
    clipper.Begin(int(app.batch_qa_rows.size()), row_h);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        const BatchQaRow& row = app.batch_qa_rows[size_t(i)];
        const BatchQaCells cells = batch_qa_cells(row);
        ImGui::TableNextRow(0, row_h);
        ImGui::PushID(i);
        ImGui::TableNextColumn();
        std::visit(
            [&](const auto& s) {
              using S = std::decay_t<decltype(s)>;
              if constexpr (std::is_same_v<S, BatchQaQueued>) {
                draw_pill("QUEUED", p[3], p[13]);
              } else if constexpr (std::is_same_v<S, BatchQaCancelled>) {
                draw_pill("CANCELLED", p[3], p[13]);
              } else if constexpr (std::is_same_v<S, BatchQaRunning>) {
                spinner(scaled(14), p[8]);
              } else if constexpr (std::is_same_v<S, BatchQaDone>) {
                const QaBadge b = qa_status_badge(p, s.report.passed ? "pass" : "fail");
                draw_pill(s.report.passed ? "PASS" : "FAIL", b.fill, b.text);
              } else {
                draw_pill("ERROR", p[20], p[22]);
              }
            },
            row.state);
        ImGui::TableNextColumn();
        styled_text(cells.video, 12.5f, p[11]);
        ImGui::TableNextColumn();
        styled_text(cells.opened_from, 12, p[12]);
        ImGui::TableNextColumn();
        fitted_styled_text(cells.details, 12, cells.details_failed ? p[22] : p[12]);
        ImGui::TableNextColumn();
        if (std::holds_alternative<BatchQaDone>(row.state) && ImGui::SmallButton("View")) view = size_t(i);
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  return view;
}

void draw_batch_qa_card(App& app, GuiContext& gui, const Palette& p) {
  begin_frame(card_style(p));
  const bool running = app.batch_qa_running;
  styled_text("Batch QA Checks", 16, p[10], true);
  bool export_csv = false;
  // The button's place is kept while it is hidden, so the card does not move when it comes.
  place_at_right(button_width("Export CSV"));
  if (!app.batch_qa_rows.empty() && !running) {
    export_csv = ImGui::Button("Export CSV");
  } else {
    ImGui::Dummy(ImVec2(button_width("Export CSV"), ImGui::GetFrameHeight()));
  }
  styled_text_wrapped("Paste YouTube video links, one per line, to QA-check them all: each video is opened in a cloud browser and "
          "checked for the player, play, subscribe and like buttons, with a screenshot. Use  keyword | link  to open it "
          "by clicking it on that search's results.",
          12.5f, p[12]);
  add_space(6);

  ImGui::BeginDisabled(running);
  input_lines("##batch_qa_links", app.batch_qa_links, 4, kLinksHint);
  add_space(4);
  push_font(kTextSizes.body);
  ImGui::AlignTextToFramePadding();
  colored_text("Find each video on:", p[12]);
  pop_font();
  bool changed = false;
  ImGui::SameLine();
  if (ImGui::RadioButton("YouTube search", app.config.batch_qa_source == QaSource::Youtube)) {
    changed |= app.config.batch_qa_source != QaSource::Youtube;
    app.config.batch_qa_source = QaSource::Youtube;
  }
  ImGui::SameLine();
  if (ImGui::RadioButton("Google Short videos", app.config.batch_qa_source == QaSource::Google)) {
    changed |= app.config.batch_qa_source != QaSource::Google;
    app.config.batch_qa_source = QaSource::Google;
  }
  hover_text(
      "Searches Google for the keyword, opens the Short videos tab, finds the video, clicks it and checks it on "
      "YouTube. Every line needs  keyword | link.");
  changed |= watch_option_row(p, app.config.qa_watch, app.config.qa_watch_seconds, app.config.qa_watch_full);
  ImGui::EndDisabled();
  if (changed) save_app_config(app);
  add_space(6);

  bool run = false;
  if (!running) {
    run = styled_button("Run Batch QA", p[7], p[8]);
    ImGui::SameLine();
    push_font(12.5f);
    ImGui::AlignTextToFramePadding();
    colored_text(fmt::format("{} video(s)", parse_video_lines(app.batch_qa_links).size()), p[13]);
    pop_font();
  } else {
    // A cancel shows at once: the checks under way still end first, which can take minutes.
    // The button stays where it is, disabled.
    ImGui::BeginDisabled(app.batch_qa_stop->load());
    if (ImGui::Button("Cancel Batch QA")) app.batch_qa_stop->store(true);
    ImGui::EndDisabled();
    ImGui::SameLine();
    spinner_in_line(scaled(14), p[8]);
    ImGui::SameLine();
    push_font(kTextSizes.body, true);
    ImGui::AlignTextToFramePadding();
    colored_text(app.batch_qa_stop->load()
                     ? cancelling_text(batch_qa_rows_running(app.batch_qa_rows), "check", "checks")
                     : fmt::format("Checking {} / {}\u2026 (2 at a time)", batch_qa_rows_finished(app.batch_qa_rows),
                                   app.batch_qa_rows.size()),
                 p[8]);
    pop_font();
    gui.request_repaint_after(std::chrono::milliseconds(400));
  }
  std::optional<size_t> view;
  if (!app.batch_qa_rows.empty()) {
    add_space(8);
    view = draw_grid(app, p);
  }
  end_frame();

  if (run && !app.batch_qa_running) start_batch_qa(app, gui);
  if (export_csv) export_batch_qa_csv(app);
  if (view && *view < app.batch_qa_rows.size()) {
    app.selected_qa_report = stored_report_of(app, app.batch_qa_rows[*view]);
    app.active_tab = MainTab::QaChecks;
  }
}

}  // namespace

std::string first_characters(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < n; ++count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

BatchQaCells batch_qa_cells(const BatchQaRow& row) {
  BatchQaCells c;
  c.video = row.video_id;
  c.opened_from = row.keyword.empty() ? "watch link" : fmt::format("\"{}\"", row.keyword);
  if (const auto* d = std::get_if<BatchQaDone>(&row.state)) {
    const QaReport& r = d->report;
    if (!r.title.empty()) c.video = first_characters(r.title, 60);
    if (const std::string failed = failed_check_labels(r, ", "); !failed.empty()) {
      c.details = "Failed: " + failed;
      c.details_failed = true;
    } else {
      c.details = r.channel;
      if (!r.likes.empty()) c.details += fmt::format(" \u00b7 {} likes", r.likes);
    }
  } else if (const auto* f = std::get_if<BatchQaFailed>(&row.state)) {
    c.details = f->text;  // cut where it is drawn, to the cell
    c.details_failed = true;
  }
  return c;
}

std::optional<size_t> stored_report_of(const App& app, const BatchQaRow& row) {
  const auto* d = std::get_if<BatchQaDone>(&row.state);
  if (!d) return std::nullopt;
  const auto& list = app.config.qa_reports;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].video_id == d->report.video_id && list[i].id == d->report.id) return i;
  return std::nullopt;
}

void draw_batch_tab(App& app, GuiContext& gui, const Palette& p) {
  draw_batch_qa_card(app, gui, p);
  add_space(10);
  draw_batch_rank_tracker(app, gui, p, &watch_option_row);
  add_space(10);
}

std::optional<std::string> shorts_check_ready(const App& app) {
  if (trim_white_space(app.shorts_keyword).empty()) return std::nullopt;
  auto id = extract_video_id(trim_white_space(app.shorts_link));
  if (!id || app.qa_in_flight.count(*id)) return std::nullopt;
  return id;
}

std::optional<std::string> draw_shorts_check_panel(App& app, const Palette& p) {
  styled_text("Google Short Videos Check", 16, p[10], true);
  styled_text_wrapped("Searches Google for your keyword, opens the Short videos tab, finds your video (and its position), clicks "
          "it like a viewer, then runs the same checks on YouTube with a screenshot. For many videos or on a schedule, "
          "use Batch QA or a QA-only schedule and choose Google Short videos.",
          12.5f, p[12]);
  add_space(6);

  FlowRow flow;
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  flow.next(measure_text("Keyword:", kTextSizes.body) + gap + scaled(260));
  ImGui::AlignTextToFramePadding();
  colored_text("Keyword:", p[11]);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(scaled(260));
  input_text("##shorts_keyword", app.shorts_keyword, "best local seo expert");
  flow.next(measure_text("Video link:", kTextSizes.body) + gap + scaled(320));
  ImGui::AlignTextToFramePadding();
  colored_text("Video link:", p[11]);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(scaled(320));
  input_text("##shorts_link", app.shorts_link, "https://www.youtube.com/shorts/...");
  const std::optional<std::string> ready = shorts_check_ready(app);
  flow.next(button_width("Run Check"));
  ImGui::BeginDisabled(!ready);
  const bool run = ImGui::Button("Run Check");
  ImGui::EndDisabled();
  const std::string_view link = trim_white_space(app.shorts_link);
  const std::optional<std::string> id = link.empty() ? std::nullopt : extract_video_id(link);
  if (id && app.qa_in_flight.count(*id)) {
    ImGui::SameLine();
    spinner_in_line(scaled(14), p[8]);
  }
  if (!link.empty() && !id) styled_text("That doesn't look like a YouTube video link.", 12, p[22]);
  add_space(2);
  if (watch_option_row(p, app.config.qa_watch, app.config.qa_watch_seconds, app.config.qa_watch_full))
    save_app_config(app);
  if (run && ready) return ready;
  return std::nullopt;
}

}  // namespace vm
