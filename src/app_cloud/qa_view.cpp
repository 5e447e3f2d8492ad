#include "app_cloud/qa_view.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/fonts.h"
#include "app/widgets.h"
#include "app_cloud/qa_check.h"
#include "app_cloud/qa_screenshot.h"
#include "platform/explorer.h"
#include "platform/files.h"
#include "platform/open_url.h"
#include "platform/paths.h"
#include "youtube/url.h"

namespace vm {

namespace {

constexpr const char* kDot = "  \u00b7  ";
constexpr float kMaxShotWidth = 960.f;

void flow_pill(FlowRow& row, std::string_view text, Rgba fill, Rgba color) {
  row.next(pill_width(text));
  draw_pill(text, fill, color);
}

void open_watch_page(App& app, const std::string& video_id) {
  if (auto r = open_url(watch_address(video_id)); !r) app.error = fmt::format("Could not open the link: {}", r.error());
}

void rerun(App& app, GuiContext& gui, const QaReport& r) {
  start_qa_check(app, gui,
                 QaCheckStart{r.video_id, r.rank < 1 ? 0 : uint64_t(r.rank), r.title, r.query, SortOrder::Relevance,
                              UploadFilter::AnyTime, std::nullopt, QaSource::Youtube});
}

// The checks as a grid of three columns (badge, label, detail), 12 points apart across and
// 6 down; the detail wraps in what is left of the width.
void draw_checks(const Palette& p, const QaReport& r) {
  if (r.checks.empty()) return;
  ImGui::PushID(fmt::format("qa_checks_{}_{}", r.id, r.video_id).c_str());
  float badge_w = 0, label_w = 0;
  for (const QaCheck& c : r.checks) {
    badge_w = std::max(badge_w, pill_width(qa_status_badge(p, c.status).label));
    label_w = std::max(label_w, measure_text(c.label, kTextSizes.body, true));
  }
  constexpr float kGapX = 12, kGapY = 6;
  const float x0 = ImGui::GetCursorPosX();
  const float label_x = x0 + badge_w + scaled(kGapX);
  const float detail_x = label_x + label_w + scaled(kGapX);
  const float right = x0 + ImGui::GetContentRegionAvail().x;
  for (const QaCheck& c : r.checks) {
    const float y = ImGui::GetCursorPosY();
    const QaBadge b = qa_status_badge(p, c.status);
    ImGui::SetCursorPos(ImVec2(x0, y + 1));
    draw_pill(b.label, b.fill, b.text);
    float bottom = ImGui::GetItemRectMax().y;
    ImGui::SetCursorPos(ImVec2(label_x, y));
    styled_text(c.label, kTextSizes.body, p[11], true);
    bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    ImGui::SetCursorPos(ImVec2(detail_x, y + 1));
    push_font(12.5f);
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[12]));
    ImGui::PushTextWrapPos(std::max(right, detail_x + scaled(120)));
    text_outside(c.detail);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    pop_font();
    bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, bottom));
    ImGui::SetCursorPosX(x0);
    ImGui::Dummy(ImVec2(0, scaled(kGapY) - ImGui::GetStyle().ItemSpacing.y));
  }
  ImGui::PopID();
}

// The picture at most 960 wide, clickable; while it decodes a spinner holds its place at
// the size its header gives, so nothing moves when it arrives. Else why it is not shown.
// False when there is nothing to show for the file.
bool draw_screenshot(App& app, GuiContext& gui, const Palette& p, const std::string& path) {
  const ShotSlot& shot = show_qa_screenshot(app, gui, path);
  if (shot.state == ShotState::NotShown) {
    if (shot.reason.empty()) return false;
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[19]));
    text_outside_wrapped(fmt::format("Screenshot: {}", shot.reason));
    ImGui::PopStyleColor();
    return true;
  }
  const float w = std::min(ImGui::GetContentRegionAvail().x, scaled(kMaxShotWidth));
  if (w <= 0) return true;
  const float h = w * float(shot.size.height) / float(std::max<uint32_t>(shot.size.width, 1));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton("qa_screenshot", ImVec2(w, std::max(h, 1.f)));
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 end(at.x + w, at.y + h);
  if (shot.state == ShotState::Ready) {
    ImGui::GetWindowDrawList()->AddImage(shot.texture->id(), at, end);
  } else {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(at, end, to_u32(p[3]), scaled(6.f));
    // Drawn in place, taking no room: the layout is the picture's alone. Near the top of a
    // tall picture, so that it is seen without scrolling.
    const float size = scaled(22.f);
    spinner_at(ImVec2(at.x + w / 2 - size / 2, at.y + std::min(h / 2, scaled(120.f)) - size / 2), size, p[10]);
    gui.request_repaint_after(std::chrono::milliseconds(100));
  }
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  hover_text("Click to open full size");
  if (clicked) (void)open_in_explorer(path);  // a failure here is ignored
  return true;
}

}  // namespace

QaBadge qa_status_badge(const Palette& p, std::string_view status) {
  if (status == "pass") return {p[14], p[16], "PASS"};
  if (status == "fail") return {p[20], p[22], "FAIL"};
  if (status == "warn") return {p[17], p[19], "WARN"};
  return {p[3], p[12], "INFO"};
}

std::string qa_report_date(std::string_view created_at) {
  std::string d(created_at);
  std::replace(d.begin(), d.end(), 'T', ' ');
  while (!d.empty() && d.back() == 'Z') d.pop_back();
  if (d.size() > 16) d.resize(16);  // the date-time is ASCII; a cut elsewhere is only shown
  return d;
}

std::string qa_report_meta_line(const QaReport& r) {
  std::string out;
  auto add = [&](std::string_view part) {
    if (!out.empty()) out += kDot;
    out += part;
  };
  if (!r.channel.empty()) add(r.channel);
  if (!r.subscribers.empty()) add(r.subscribers);
  if (!r.likes.empty()) add(fmt::format("{} likes", r.likes));
  if (!r.query.empty()) add(fmt::format("\"{}\" rank #{}", r.query, r.rank));
  // The date and the time are always there, the date possibly empty between its dots.
  out += out.empty() ? "" : kDot;
  out += qa_report_date(r.created_at);
  out += kDot;
  out += fmt::format("{:.1f}s", double(r.elapsed_ms) / 1000.0);
  return out;
}

bool screenshot_gone(App& app, const std::string& path) {
  return qa_screenshot_slot(app, path).state == ShotState::Gone;
}

std::string screenshot_gone_text(const QaReport& r) {
  const std::string gone = fmt::format("Screenshot: the file {} is gone (deleted or moved).", r.screenshot_path);
  if (r.has_screenshot && r.id >= 1) return gone + " Download Screenshot gets the server's copy again.";
  return gone;
}

void open_path_or_report(App& app, const std::string& path) {
  if (auto r = open_in_explorer(path); !r) app.error = r.error();
}

void draw_qa_report(App& app, GuiContext& gui, const Palette& p, const QaReport& r, bool allow_rerun) {
  ImGui::PushID(fmt::format("qa_report_{}_{}", r.id, r.video_id).c_str());
  {
    FlowRow row;
    const QaBadge verdict = qa_status_badge(p, r.passed ? "pass" : "fail");
    flow_pill(row, r.passed ? "QA PASSED" : "QA FAILED", verdict.fill, verdict.text);
    if (r.shorts) flow_pill(row, "SHORT", p[23], kWhite);
    flow_pill(row, r.opened_from == "search" ? "Clicked from search" : "Opened directly", p[3], p[12]);
    if (!r.user_email.empty()) flow_pill(row, r.user_email, p[3], p[12]);
  }
  add_space(4);
  push_font(16, true);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[11]));
  text_outside_wrapped(r.title.empty() ? r.video_id : r.title);
  ImGui::PopStyleColor();
  pop_font();
  push_font(12.5f);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[12]));
  text_outside_wrapped(qa_report_meta_line(r));
  ImGui::PopStyleColor();
  pop_font();
  add_space(6);

  // Only a file of the program's own is offered; a report that names another path reads as
  // one without a file, and so does one whose file is gone: the server's copy is offered.
  const bool own_file = !r.screenshot_path.empty() && is_own_screenshot_path(r.screenshot_path);
  const bool gone = own_file && screenshot_gone(app, r.screenshot_path);
  if (ImGui::Button("Open on YouTube")) open_watch_page(app, r.video_id);
  if (own_file && !gone) {
    ImGui::SameLine();
    if (ImGui::Button("Open Screenshot")) open_path_or_report(app, r.screenshot_path);
  } else if (r.has_screenshot && r.id >= 1) {
    ImGui::SameLine();
    ImGui::BeginDisabled(app.qa_report_loading);
    if (ImGui::Button("Download Screenshot") && !app.qa_report_loading) load_qa_report(app, gui, r.id, true);
    ImGui::EndDisabled();
  }
  if (allow_rerun && !app.qa_in_flight.count(r.video_id)) {
    ImGui::SameLine();
    if (ImGui::Button("Re-run QA")) rerun(app, gui, r);
  }
  add_space(8);
  draw_checks(p, r);
  if (!r.page_error.empty()) colored_text(r.page_error, p[22]);
  add_space(10);
  const bool drawn = own_file && !gone && draw_screenshot(app, gui, p, r.screenshot_path);
  if (!drawn && !r.screenshot_error.empty()) {
    colored_text(fmt::format("Screenshot: {}", r.screenshot_error), p[19]);
  } else if (gone) {
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[19]));
    text_outside_wrapped(screenshot_gone_text(r));
    ImGui::PopStyleColor();
  }
  ImGui::PopID();
}

bool draw_target_qa_box(App& app, GuiContext& gui, const Palette& p, const std::string& video_id,
                        const QaReport* newest, bool running) {
  bool run = false;
  // The state's line keeps one height, its text cut to the line, and the watch options stay
  // (disabled while a check runs): the box keeps its size when a check starts or ends, and
  // nothing below it moves.
  fixed_height(state_line_height(12.5f, 14), [&] {
    FlowRow row;
    flow_text(row, "QA CHECK", 11.5f, p[10], true);
    const float sp = ImGui::GetStyle().ItemSpacing.x;
    if (running) {
      const auto stage = app.qa_progress.find(video_id);
      const std::string_view text =
          stage != app.qa_progress.end()
              ? std::string_view(stage->second)
              : "Opening the video in a cloud browser, checking the page and taking a screenshot\u2026";
      ImGui::SameLine();
      const float y = ImGui::GetCursorPosY();
      spinner(scaled(14), p[10]);
      ImGui::SameLine();
      ImGui::SetCursorPosY(y);
      fitted_styled_text(text, 12.5f, p[12]);
      gui.request_repaint_after(std::chrono::milliseconds(250));
    } else if (!newest) {
      ImGui::SameLine(0, sp);
      fitted_styled_text("Not checked yet \u2014 QA clicks the video and confirms subscribe, like and play are showing.",
                         12.5f, p[13]);
    } else {
      const QaBadge verdict = qa_status_badge(p, newest->passed ? "pass" : "fail");
      flow_pill(row, newest->passed ? "PASSED" : "FAILED", verdict.fill, verdict.text);
      static constexpr std::pair<std::string_view, std::string_view> kShown[] = {
          {"subscribe", "Subscribe"}, {"like", "Like"}, {"play", "Play"}, {"playable", "Playable"}, {"video", "Video"}};
      for (const QaCheck& c : newest->checks) {
        for (const auto& [key, label] : kShown) {
          if (c.key != key) continue;
          const QaBadge b = qa_status_badge(p, c.status);
          flow_pill(row, label, b.fill, b.text);
        }
      }
      if (!newest->likes.empty()) flow_text(row, fmt::format("{} likes", newest->likes), 12, p[13]);
    }
  });
  {
    AppConfig& c = app.config;
    ImGui::BeginDisabled(running);
    if (watch_option_row(p, c.qa_watch, c.qa_watch_seconds, c.qa_watch_full) && !running) save_app_config(app);
    ImGui::EndDisabled();
  }
  ImGui::BeginDisabled(running);
  // As wide as either label, so it keeps its size when the first report comes.
  const float run_w = widest_button({"Run QA Check", "Re-run QA"});
  if (ImGui::Button(newest ? "Re-run QA###target_qa_run" : "Run QA Check###target_qa_run", ImVec2(run_w, 0)) && !running)
    run = true;
  ImGui::EndDisabled();
  if (newest) {
    ImGui::SameLine();
    if (ImGui::Button("View QA Report##target_qa_view")) {
      const auto& list = app.config.qa_reports;
      const auto it = std::find_if(list.begin(), list.end(), [&](const QaReport& r) {
        return r.id == newest->id && r.video_id == newest->video_id;
      });
      app.selected_qa_report = it == list.end() ? std::nullopt : std::optional<size_t>(size_t(it - list.begin()));
      app.active_tab = MainTab::QaChecks;
    }
    if (!newest->screenshot_path.empty() && is_own_screenshot_path(newest->screenshot_path) &&
        !screenshot_gone(app, newest->screenshot_path)) {
      ImGui::SameLine();
      if (ImGui::Button("Open Screenshot##target_qa_shot")) open_path_or_report(app, newest->screenshot_path);
    }
  }
  return run;
}

std::string watch_time_text(uint32_t seconds) {
  const uint32_t s = std::clamp<uint32_t>(seconds, 5, 900);
  return fmt::format("({}:{:02})", s / 60, s % 60);
}

bool watch_option_row(const Palette& p, bool& watch, uint32_t& watch_seconds, bool& whole_video) {
  bool changed = false;
  FlowRow row;
  row.next(checkbox_width("Watch video"));
  changed |= ImGui::Checkbox("Watch video", &watch);
  hover_text(
      "After the checks, the cloud browser keeps the video playing. It reads the video's length first, skips the ad "
      "when YouTube allows it (otherwise waits it out), and ad time doesn't count as watching.");
  if (watch) {
    flow_text(row, "for", 12.5f, p[13]);
    constexpr float kSlider = 180.f;
    row.next(scaled(kSlider));
    ImGui::BeginDisabled(whole_video);
    ImGui::SetNextItemWidth(scaled(kSlider));
    const uint32_t lo = 5, hi = 900;
    // The value follows the drag; the change counts once the slider is let go, so a drag
    // saves the configuration once rather than every frame.
    ImGui::SliderScalar("##watch_seconds", ImGuiDataType_U32, &watch_seconds, &lo, &hi, "%u sec");
    changed |= ImGui::IsItemDeactivatedAfterEdit();
    ImGui::EndDisabled();
    // The time's place is as wide as its longest form and kept while the whole video is
    // watched, so "Whole video" stays under the pointer when it is clicked or the slider moves.
    const float time_w = measure_text(watch_time_text(900), 12);
    row.next(time_w);
    if (!whole_video) {
      styled_text(watch_time_text(watch_seconds), 12, p[13]);
      ImGui::SameLine(0, 0);
      ImGui::Dummy(ImVec2(std::max(0.f, time_w - ImGui::GetItemRectSize().x), 1));
    } else {
      ImGui::Dummy(ImVec2(time_w, 1));
    }
    row.next(checkbox_width("Whole video"));
    changed |= ImGui::Checkbox("Whole video", &whole_video);
    flow_text(row, "up to 15 min per check \u00b7 uses more cloud browser time", 11.5f, p[13]);
  }
  return changed;
}

}  // namespace vm
