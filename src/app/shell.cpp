#include "app/shell.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <climits>

#include "app/fonts.h"
#include "app/hooks.h"
#include "app/pump.h"
#include "app/session.h"
#include "app/widgets.h"

namespace vm {
namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoFocusOnAppearing;

constexpr float kHeaderRow = 38.f;
constexpr float kBannerGap = 6.f;
constexpr float kMessageMargin = 16.f;  // between the messages and the area's edges
constexpr int kBannerLines = 3;         // a longer message is cut there, whole on hover
constexpr float kBannerMarginX = 12.f, kBannerMarginY = 8.f;
constexpr float kBannerSpin = 16.f;
// The question a close asks while a change is not saved: its width, and the lines its reason
// keeps room for (a longer one is cut there, whole on hover), so that its buttons stand in
// one place whatever it says.
constexpr float kQuestionWidth = 520.f;
constexpr int kQuestionLines = 4;
constexpr float kQuestionMargin = 18.f;
// A close that waits longer than this for the saves on their way shows that it does.
constexpr std::chrono::milliseconds kCloseWaitShownAfter{300};
constexpr const char* kCloseQuestion = "Settings not saved###velmora_close_question";

struct PanelRect {
  ImVec2 pos, size;
};

// A full-width panel: one ImGui window with its fill, inner margin and edge stroke.
bool begin_panel(const char* id, PanelRect r, Rgba fill, Margin m, ImGuiWindowFlags extra = 0) {
  ImGui::SetNextWindowPos(r.pos);
  ImGui::SetNextWindowSize(r.size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(fill));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, scaled(ImVec2(m.left, m.top)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.f);
  const bool open = ImGui::Begin(id, nullptr, kPanelFlags | extra);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
  return open;
}

float frame_height(float font_size) { return font_size + ImGui::GetStyle().FramePadding.y * 2; }

float text_width(std::string_view t, float size, bool bold) {
  push_font(size, bold);
  const float w = ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
  pop_font();
  return w;
}

float shell_button_width(std::string_view label, float size, bool bold) {
  return text_width(label, size, bold) + ImGui::GetStyle().FramePadding.x * 2;
}

// A tab button of that width: the active one filled with the accent, the others outlined.
bool tab_button(const std::string& label, const char* id, bool active, const Palette& p, float width) {
  push_font(kTextSizes.button, true);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(active ? kWhite : p[12]));
  const Rgba fill = active ? p[7] : Rgba{0, 0, 0, 0};
  ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(fill));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_vec4(active ? p[7] : at_percent(p[9], 35)));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_vec4(active ? p[7] : p[9]));
  ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(active ? p[8] : p[5]));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 7.f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.f);
  const std::string full = label + "###" + id;
  const bool clicked = ImGui::Button(full.c_str(), ImVec2(width, 0));
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(5);
  const bool cut = ImGui::CalcTextSize(label.c_str()).x > width - 2 * ImGui::GetStyle().FramePadding.x;
  pop_font();
  if (cut) hover_text(label);
  return clicked;
}

// A tab's label with no count in it.
const char* plain_tab_label(MainTab t) {
  switch (t) {
    case MainTab::Search: return "Search";
    case MainTab::Schedules: return "Schedules";
    case MainTab::Batch: return "Batch";
    case MainTab::History: return "History";
    case MainTab::Research: return "Velmora Research";
    case MainTab::QaChecks: return "QA Checks";
    case MainTab::Admin: return "Admin";
    case MainTab::Settings: return "Settings";
  }
  return "";
}

const char* tab_id(MainTab t) {
  switch (t) {
    case MainTab::Search: return "tab_search";
    case MainTab::Schedules: return "tab_schedules";
    case MainTab::Batch: return "tab_batch";
    case MainTab::History: return "tab_history";
    case MainTab::Research: return "tab_research";
    case MainTab::QaChecks: return "tab_qa_checks";
    case MainTab::Admin: return "tab_admin";
    case MainTab::Settings: return "tab_settings";
  }
  return "tab";
}

void center_in_row(float row_top, float item_height) {
  ImGui::SetCursorPosY(row_top + std::max(0.f, (scaled(kHeaderRow) - item_height) / 2));
}

// The pill's room: its widest text, whatever it reads now, so that neither the pill nor the
// tab strip moves as the countdown or the run's progress changes.
float pill_room() {
  push_font(12, true);
  float w = 0;
  for (const char* t : {"Running Schedule 88/88", "Next check: 888h 88m", "Schedule due"})
    w = std::max(w, ImGui::CalcTextSize(t).x);
  pop_font();
  return w + ImGui::GetStyle().FramePadding.x * 2;
}

// The tab strip between the logo and `right_edge`, giving way to the buttons at the right.
// Each tab's button has the room of its label with the counts it shows in practice, so
// that the strip's fold depends on the window's width alone, never on a count in a label
// (a rarer, longer count is cut at the button's edge, and shown whole on hover).
void draw_tab_strip(App& app, const Palette& p, float top, float right_edge) {
  const std::vector<MainTab> tabs = visible_tabs(app);
  std::vector<std::string> labels;
  std::vector<float> widths, more_widths;
  const std::string more_plain = "More \u00bb";
  for (MainTab t : tabs) {
    labels.push_back(tab_label(app, t));
    const std::string room = tab_label_room(t);
    widths.push_back(text_width(room, kTextSizes.button, true));
    more_widths.push_back(text_width(room + " \u00bb", kTextSizes.button, true));
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  const float available = right_edge - ImGui::GetCursorPosX();
  const size_t active = size_t(std::find(tabs.begin(), tabs.end(), app.active_tab) - tabs.begin());
  const TabStripFit fit = fit_tab_strip(widths, more_widths, available, text_width(more_plain, kTextSizes.button, true),
                                        style.FramePadding.x, style.ItemSpacing.x);
  // The list's button names the active tab when that tab is in the list.
  const bool active_in_list = fit.shown < tabs.size() && active >= fit.shown && active < tabs.size();
  const std::string more = active_in_list ? labels[active] + " \u00bb" : more_plain;

  const float tab_h = frame_height(kTextSizes.button);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(fit.padding, style.FramePadding.y));
  for (size_t i = 0; i < fit.shown; ++i) {
    if (i > 0) ImGui::SameLine(0, fit.spacing);
    center_in_row(top, tab_h);
    if (tab_button(labels[i], tab_id(tabs[i]), app.active_tab == tabs[i], p, widths[i] + 2 * fit.padding))
      app.active_tab = tabs[i];
  }
  ImVec2 list_at;
  if (fit.shown < tabs.size()) {
    if (fit.shown > 0) ImGui::SameLine(0, fit.spacing);
    center_in_row(top, tab_h);
    if (tab_button(more, "tab_more", active_in_list, p, fit.more + 2 * fit.padding)) ImGui::OpenPopup("tab_more_list");
    list_at = ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y + scaled(2));
  }
  ImGui::PopStyleVar();
  // The list drops from the button's left edge, wherever on the button the click landed.
  if (fit.shown < tabs.size() && ImGui::IsPopupOpen("tab_more_list")) ImGui::SetNextWindowPos(list_at);
  if (ImGui::BeginPopup("tab_more_list")) {
    push_font(kTextSizes.button, true);
    for (size_t i = fit.shown; i < tabs.size(); ++i) {
      const std::string item = labels[i] + "###" + tab_id(tabs[i]);
      if (ImGui::Selectable(item.c_str(), app.active_tab == tabs[i])) app.active_tab = tabs[i];
    }
    pop_font();
    ImGui::EndPopup();
  }
}

void draw_header(App& app, GuiContext& gui, const Palette& p, PanelRect r) {
  if (begin_panel("velmora_header", r, p[1], Margin{16, 16, 10, 10})) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddLine(ImVec2(r.pos.x, r.pos.y + r.size.y - 0.5f), ImVec2(r.pos.x + r.size.x, r.pos.y + r.size.y - 0.5f),
                to_u32(p[5]), 1.f);
    const float top = ImGui::GetCursorPosY();

    // The logo of the mode, or the product name.
    const auto& logo = app.config.dark_mode ? app.dark_logo : app.light_logo;
    if (logo && *logo) {
      ImGui::Image((*logo)->id(), ImVec2((*logo)->width_for_height(scaled(kHeaderRow)), scaled(kHeaderRow)));
    } else {
      push_font(22, true);
      center_in_row(top, ImGui::GetTextLineHeight());
      colored_text("Velmora", p[7]);
      pop_font();
    }
    ImGui::SameLine(0, scaled(14));

    // From the right edge: "Sign Out", the theme button, then the schedule pill. Their
    // places come first; the tab strip takes what they leave.
    // Each has a room of its own that no state changes: the theme button as wide as either
    // of its labels, the pill's room kept while there is no pill.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const char* theme_label = app.config.dark_mode ? "Light" : "Dark";
    const float theme_w = std::max(shell_button_width("Light", kTextSizes.body, false), shell_button_width("Dark", kTextSizes.body, false));
    const auto pill = schedule_pill(app, std::chrono::system_clock::now());
    const float pill_w = pill_room();
    const float sign_out_x = ImGui::GetWindowContentRegionMax().x - shell_button_width("Sign Out", kTextSizes.body, false);
    const float theme_x = sign_out_x - spacing - theme_w;
    const float pill_x = theme_x - spacing - scaled(6) - pill_w;
    draw_tab_strip(app, p, top, pill_x - spacing);

    const float body_h = frame_height(kTextSizes.body);
    ImGui::SameLine();
    ImGui::SetCursorPosX(sign_out_x);
    center_in_row(top, body_h);
    bool sign_out_clicked = ImGui::Button("Sign Out");
    hover_text(fmt::format("Signed in as {}", app.account ? app.account->user.email : ""));

    ImGui::SameLine();
    ImGui::SetCursorPosX(theme_x);
    center_in_row(top, body_h);
    if (ImGui::Button(theme_label, ImVec2(theme_w, 0))) {
      app.config.dark_mode = !app.config.dark_mode;
      save_app_config(app);
    }
    hover_text("Switch theme");

    if (pill) {
      push_font(12, true);
      ImGui::SameLine();
      ImGui::SetCursorPosX(pill_x);
      center_in_row(top, frame_height(12));
      ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(pill->running ? kWhite : p[10]));
      const Rgba fill = pill->running ? p[7] : p[3];
      ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(fill));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_vec4(fill));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_vec4(fill));
      ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(pill->running ? p[8] : p[9]));
      ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 99.f);
      ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.f);
      const std::string label = pill->text + "###schedule_pill";
      if (ImGui::Button(label.c_str(), ImVec2(pill_w, 0))) app.active_tab = MainTab::Schedules;
      ImGui::PopStyleVar(2);
      ImGui::PopStyleColor(5);
      pop_font();
      if (!pill->running) hover_text("Open Scheduled Rank Monitor");
    }
    if (sign_out_clicked) sign_out(app, gui);
  }
  ImGui::End();
}

void draw_footer(App& app, const Palette& p, PanelRect r) {
  if (begin_panel("velmora_footer", r, p[1], Margin{16, 16, 6, 6})) {
    ImGui::GetWindowDrawList()->AddLine(ImVec2(r.pos.x, r.pos.y + 0.5f), ImVec2(r.pos.x + r.size.x, r.pos.y + 0.5f),
                                        to_u32(p[5]), 1.f);
    const float top = ImGui::GetCursorPosY();
    styled_text(kFooterText, 11.5f, p[13]);
    if (app.status && status_visible(*app.status, SteadyClock::now())) {
      // At the right end, in the room the product line leaves it: a longer status is cut
      // there, whole on hover.
      const float gap = scaled(24);
      const float right = ImGui::GetWindowContentRegionMax().x;
      const float room = std::max(0.f, right - ImGui::GetItemRectMax().x + ImGui::GetWindowPos().x - gap);
      const float w = std::min(measure_text(app.status->text, 12, true), room);
      ImGui::SameLine();
      ImGui::SetCursorPosX(right - w);
      ImGui::SetCursorPosY(top);
      fitted_styled_text(app.status->text, 12, p[10], true, w);
    }
  }
  ImGui::End();
}

// A scroll area with an id of its own, holding a tab's body; its scrollbar's room is
// always kept, so the body never moves when the bar comes or goes.
void scroll_area(const char* id, App& app, GuiContext& gui, const Palette& p, const TabBody& body) {
  if (begin_scroll_area(id)) body(app, gui, p);
  end_scroll_area();
}

// A banner of the message layer: the bold lead, the text on at most kBannerLines lines
// (whole on hover), and a button at the right of its last line, with room before it for a
// spinner when asked. Its height is known before it is drawn, so that the layer is placed
// once, in the frame the text changes.
struct Banner {
  const char* lead;
  std::string text;
  float button_w = 0;
  float spin_room = 0;  // kept free left of the button
};

Banner error_banner(const std::string& error) {
  return Banner{"Error:", error, shell_button_width("Dismiss", kTextSizes.body, false), 0};
}

Banner held_banner(const App& app) {
  std::string text = app.config_held ? config_held_text(*app.config_held) : app.save_failure->text;
  if (!settings_retry_helps(app)) return Banner{"Settings not saved:", std::move(text), 0, 0};
  // One width for both of the button's states, so nothing moves when a read starts or ends.
  const float w = std::max(shell_button_width("Retry", kTextSizes.body, false), shell_button_width("Reading...", kTextSizes.body, false));
  return Banner{"Settings not saved:", std::move(text), w, scaled(kBannerSpin) + ImGui::GetStyle().ItemSpacing.x};
}

// The width the banner's text wraps at, in a banner `outer` wide.
float banner_text_width(const Banner& b, float outer) {
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  return outer - scaled(2 * kBannerMarginX) - text_width(b.lead, kTextSizes.body, true) - 2 * gap - b.button_w -
         b.spin_room;
}

float banner_height(const Banner& b, float outer) {
  const int lines = wrapped_line_count(b.text, kBannerLines, banner_text_width(b, outer));
  // The button stands out below the last line by its padding.
  return scaled(2 * kBannerMarginY) + float(lines) * ImGui::GetTextLineHeight() + ImGui::GetStyle().FramePadding.y;
}

// Draws the banner; `button` draws its button at the cursor, given its width, and says
// whether it was clicked.
template <class Button>
bool draw_banner(const Palette& p, const Banner& b, Button&& button) {
  const ImGuiStyle& style = ImGui::GetStyle();
  begin_frame(FrameStyle{p[20], p[21], 1.f, Margin::symmetric(kBannerMarginX, kBannerMarginY), 8.f, true});
  push_font(kTextSizes.body, true);
  colored_text(b.lead, p[22]);
  pop_font();
  ImGui::SameLine();
  const float right_edge = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  const float text_x = ImGui::GetCursorPosX();
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[11]));
  ImGui::PushTextWrapPos(text_x + std::max(1.f, right_edge - text_x - style.ItemSpacing.x - b.button_w - b.spin_room));
  wrapped_text_lines(b.text, kBannerLines);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  const ImVec2 after = ImGui::GetCursorPos();
  // Beside the last line: the banner's bottom edge, which holds still in the layer.
  const float last_line = after.y - style.ItemSpacing.y - ImGui::GetTextLineHeight();
  ImGui::SetCursorPos(ImVec2(right_edge - b.button_w, last_line - style.FramePadding.y));
  const bool clicked = button(b.button_w);
  end_frame();
  return clicked;
}

// The window's messages (settings that cannot be saved, the last error) float over the
// bottom of the area instead of taking room in it: nothing below or beside them moves when
// one comes or goes, and whatever they cover shows again when they are dismissed.
void draw_message_layer(App& app, GuiContext& gui, const Palette& p, PanelRect area, bool error) {
  const bool held = app.config_held.has_value() || app.save_failure.has_value();
  const bool shown_error = error && app.error.has_value();
  if (!held && !shown_error) return;
  const float margin = scaled(kMessageMargin);
  const float width = std::max(1.f, area.size.x - 2 * margin);
  float height = 0;
  if (shown_error) height += banner_height(error_banner(*app.error), width);
  if (held && shown_error) height += scaled(kBannerGap);
  if (held) height += banner_height(held_banner(app), width);
  height = std::min(height, std::max(0.f, area.size.y - 2 * margin));
  ImGui::SetNextWindowPos(ImVec2(area.pos.x + margin, area.pos.y + area.size.y - margin - height));
  ImGui::SetNextWindowSize(ImVec2(width, height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.f);
  const bool open = ImGui::Begin("velmora_messages", nullptr,
                                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                     ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar(2);
  if (open) {
    // The settings banner lasts until a read works: it keeps the bottom place, and an error
    // comes and goes above it.
    if (shown_error) draw_error_banner(app, p);
    if (held && shown_error) add_space(kBannerGap);
    if (held) draw_config_held_banner(app, gui, p);
  }
  ImGui::End();
}

void draw_central(App& app, GuiContext& gui, const Palette& p, PanelRect r) {
  if (begin_panel("velmora_central", r, p[0], Margin::all(16))) {
    const AppHooks& hooks = app_hooks();
    const MainTab tab = app.active_tab;
    const TabBody& body = hooks.tab_bodies[size_t(tab)];
    switch (tab) {
      case MainTab::Schedules: scroll_area("schedules_main_scroll", app, gui, p, body); break;
      case MainTab::Batch: scroll_area("batch_tab_scroll", app, gui, p, body); break;
      case MainTab::Settings: scroll_area("settings_scroll", app, gui, p, body); break;
      case MainTab::Admin:
        if (!admin_visible(app)) {
          text_outside("Admins only.");
        } else {
          body(app, gui, p);
        }
        break;
      default: body(app, gui, p); break;
    }
  }
  ImGui::End();
  // The settings banner on every tab (no change is kept meanwhile); no error on History.
  draw_message_layer(app, gui, p, r, app.active_tab != MainTab::History);
}

// While a close waits, asks or retries: a box over the window, which stays and keeps drawing.
// Asking: "Settings not saved:", why, and the choice of "Retry" (where it can help) or
// "Close without saving";
// Retrying, and a close that waits for a save for a moment: the same box turning a spinner
// beside the Retry it disables. Its size and its buttons' places are the same in every state.
void draw_close_question(App& app, GuiContext& gui, const Palette& p) {
  const CloseStage stage = app.close_stage;
  const bool waiting = stage == CloseStage::Settling && SteadyClock::now() - app.close_asked_at >= kCloseWaitShownAfter;
  const bool shown = stage == CloseStage::Asking || stage == CloseStage::Retrying || waiting;
  if (shown && !ImGui::IsPopupOpen(kCloseQuestion)) ImGui::OpenPopup(kCloseQuestion);
  if (!ImGui::IsPopupOpen(kCloseQuestion)) return;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float line = ImGui::GetTextLineHeightWithSpacing();
  const float height = scaled(2 * kQuestionMargin) + line * float(1 + kQuestionLines) + style.ItemSpacing.y +
                       ImGui::GetFrameHeight();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(scaled(kQuestionWidth), height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, scaled(ImVec2(kQuestionMargin, kQuestionMargin)));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, to_vec4(p[2]));
  ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(p[5]));
  const bool open = ImGui::BeginPopupModal(kCloseQuestion, nullptr,
                                           ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                               ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar();
  if (!open) return;
  if (!shown) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const bool busy = stage != CloseStage::Asking;
  const std::optional<std::string> reason = unsaved_change_reason(app);
  push_font(kTextSizes.body, true);
  colored_text(stage == CloseStage::Settling ? "Saving settings:" : "Settings not saved:", p[22]);
  pop_font();
  const float top = ImGui::GetCursorPosY();
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[11]));
  ImGui::PushTextWrapPos(0.f);
  wrapped_text_lines(stage == CloseStage::Settling || !reason ? "Velmora closes once your latest changes are saved."
                                                             : *reason,
                     kQuestionLines);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();

  // The buttons on the box's last line, against its right edge.
  ImGui::SetCursorPosY(top + line * float(kQuestionLines) + style.ItemSpacing.y);
  const float retry_w = widest_button({"Retry", "Saving..."});
  const float close_w = widest_button({"Close without saving"});
  const float right = ImGui::GetWindowContentRegionMax().x;
  ImGui::SetCursorPosX(right - close_w - style.ItemSpacing.x - retry_w);
  if (busy) {
    const float spin = scaled(kBannerSpin);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Turned by the frames request_timed_repaints asks for while a close waits.
    spinner_at(ImVec2(at.x - style.ItemSpacing.x - spin, at.y + (ImGui::GetFrameHeight() - spin) / 2), spin, p[8]);
  }
  bool retry = false;
  if (busy || settings_retry_helps(app)) {
    ImGui::BeginDisabled(busy);
    retry = ImGui::Button(busy ? "Saving...###close_retry" : "Retry###close_retry", ImVec2(retry_w, 0));
    ImGui::EndDisabled();
  } else {
    // Retry cannot help (a save too large for the file): its room stays, so Close without
    // saving keeps its place.
    ImGui::Dummy(ImVec2(retry_w, ImGui::GetFrameHeight()));
  }
  ImGui::SameLine();
  const bool close = ImGui::Button("Close without saving###close_anyway", ImVec2(close_w, 0));
  ImGui::EndPopup();
  if (retry) retry_close(app, gui);
  if (close) close_without_saving(app);
}

// What every frame ends with: the close's question over everything, the timed repaints, the
// frame's save, then where a close stands.
void finish_frame(App& app, GuiContext& gui, const Palette& p, bool saves_idle) {
  draw_close_question(app, gui, p);
  request_timed_repaints(app, gui);
  // Whatever this frame's messages and controls changed is copied for the disk once.
  app.in_frame = false;
  const bool handed_on = commit_app_config_save(app);
  settle_close(app, saves_idle && !handed_on);
}

}  // namespace

bool admin_visible(const App& app) { return app.account && app.account->user.role == "admin"; }

std::vector<MainTab> visible_tabs(const App& app) {
  std::vector<MainTab> tabs{MainTab::Search, MainTab::Schedules, MainTab::Batch,
                            MainTab::History, MainTab::Research, MainTab::QaChecks};
  if (admin_visible(app)) tabs.push_back(MainTab::Admin);
  tabs.push_back(MainTab::Settings);
  return tabs;
}

TabStripFit fit_tab_strip(std::span<const float> label_widths, std::span<const float> more_widths, float available,
                          float more_width, float padding, float spacing) {
  auto width_of = [&](size_t n, float pad, float gap) {
    float w = 0;
    for (size_t i = 0; i < n; ++i) w += label_widths[i] + 2 * pad;
    return n > 1 ? w + gap * float(n - 1) : w;
  };
  const size_t n = label_widths.size();
  if (width_of(n, padding, spacing) <= available) return {padding, spacing, n, 0};
  const float pad = std::min(padding, scaled(kTightTabPadding)), gap = std::min(spacing, scaled(kTightTabSpacing));
  if (width_of(n, pad, gap) <= available) return {pad, gap, n, 0};
  // The list's button is as wide as it is when it names any tab of the list.
  auto more_of = [&](size_t shown) {
    float w = more_width;
    for (size_t i = shown; i < n && i < more_widths.size(); ++i) w = std::max(w, more_widths[i]);
    return w;
  };
  size_t shown = n;
  while (shown > 0 && width_of(shown, pad, gap) + gap + more_of(shown) + 2 * pad > available) --shown;
  return {pad, gap, shown, more_of(shown)};
}

std::string tab_label_room(MainTab tab) {
  switch (tab) {
    case MainTab::Schedules: return "Schedules (88)";
    case MainTab::QaChecks: return "QA Checks (8 running)";
    default: return plain_tab_label(tab);
  }
}

std::string tab_label(const App& app, MainTab tab) {
  switch (tab) {
    case MainTab::Schedules: {
      const auto enabled = std::count_if(app.config.schedules.begin(), app.config.schedules.end(),
                                         [](const ScheduleJob& j) { return j.enabled; });
      return enabled ? fmt::format("Schedules ({})", enabled) : "Schedules";
    }
    case MainTab::QaChecks:
      return app.qa_in_flight.empty() ? "QA Checks" : fmt::format("QA Checks ({} running)", app.qa_in_flight.size());
    default: return plain_tab_label(tab);
  }
}

std::optional<SchedulePill> schedule_pill(const App& app, SysTime now) {
  if (app.running_schedule_id) {
    return SchedulePill{fmt::format("Running Schedule {}/{}", app.schedule_progress_index + 1, app.schedule_progress_total),
                        true};
  }
  bool any_enabled = false;
  std::optional<int64_t> soonest;
  for (const ScheduleJob& j : app.config.schedules) {
    if (!j.enabled) continue;
    any_enabled = true;
    if (!j.next_run_rfc3339) continue;
    const auto at = parse_rfc3339(*j.next_run_rfc3339);
    if (!at) continue;
    const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(*at - now).count();
    if (!soonest || secs < *soonest) soonest = secs;
  }
  if (!any_enabled) return std::nullopt;
  if (soonest && *soonest >= 1) return SchedulePill{"Next check: " + format_elapsed(uint64_t(*soonest)), false};
  return SchedulePill{"Schedule due", false};
}

void draw_error_banner(App& app, const Palette& p) {
  if (!app.error) return;
  if (draw_banner(p, error_banner(*app.error), [](float width) { return ImGui::Button("Dismiss##error_banner", ImVec2(width, 0)); }))
    dismiss_error(app);
}

void draw_config_held_banner(App& app, GuiContext& gui, const Palette& p) {
  // Saves held back since the start, or a save that failed and waits to be tried again.
  if (!app.config_held && !app.save_failure) return;
  const bool busy = app.config_held && app.config_rereading;
  if (!settings_retry_helps(app)) {
    draw_banner(p, held_banner(app), [](float) { return false; });
    return;
  }
  const bool retry = draw_banner(p, held_banner(app), [&](float width) {
    if (busy) {
      // Drawn only, in the room the banner keeps left of the button.
      const float spin = scaled(kBannerSpin);
      const ImVec2 at = ImGui::GetCursorScreenPos();
      spinner_at(ImVec2(at.x - ImGui::GetStyle().ItemSpacing.x - spin, at.y + (ImGui::GetFrameHeight() - spin) / 2), spin,
                 p[8]);
      gui.request_repaint_after(std::chrono::milliseconds(120));
    }
    ImGui::BeginDisabled(busy);
    const bool clicked = ImGui::Button(busy ? "Reading...###config_retry" : "Retry###config_retry", ImVec2(width, 0));
    ImGui::EndDisabled();
    return clicked;
  });
  if (retry && !busy) {
    if (app.config_held) {
      start_config_reread(app, gui);
    } else {
      retry_app_config_save(app);
    }
  }
}

void request_timed_repaints(const App& app, GuiContext& gui) {
  using std::chrono::milliseconds;
  if (app.search_busy) gui.request_repaint_after(milliseconds(120));
  if (!app.qa_in_flight.empty()) gui.request_repaint_after(milliseconds(250));
  if (app.research_busy) gui.request_repaint_after(milliseconds(300));
  if (app.batch_qa_running) gui.request_repaint_after(milliseconds(400));
  const bool schedule_on = app.running_schedule_id ||
                           std::any_of(app.config.schedules.begin(), app.config.schedules.end(),
                                       [](const ScheduleJob& j) { return j.enabled; });
  if (signed_in(app) && schedule_on) gui.request_repaint_after(milliseconds(1000));
  // A close waits for an outcome that may come without a message (a save that works).
  if (app.close_stage == CloseStage::Settling || app.close_stage == CloseStage::Retrying)
    gui.request_repaint_after(milliseconds(120));
}

void update(App& app, GuiContext& gui) {
  FontLibrary::set_current(&gui.fonts());
  app.in_frame = true;
  // Before the messages: when no save is in flight now, every outcome one had is among them.
  const bool saves_idle = !config_saves_in_flight();
  poll_worker_messages(app, gui);
  begin_thumbnail_frame(app);
  const Palette p = apply_theme(gui, app.config.dark_mode);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const AppHooks& hooks = app_hooks();

  if (!signed_in(app)) {
    // A message from the start (a settings file set aside) must be seen before signing in.
    const PanelRect screen{ImVec2(0, 0), display};
    if (begin_panel("velmora_sign_in", screen, p[0], Margin::all(24))) hooks.sign_in_screen(app, gui, p);
    ImGui::End();
    draw_message_layer(app, gui, p, screen, true);
    finish_frame(app, gui, p, saves_idle);
    return;
  }

  if (hooks.schedule_tick) hooks.schedule_tick(app, gui);
  const float header_h = scaled(10 + kHeaderRow + 10);
  FontLibrary* fonts = FontLibrary::current();
  ImFont* status_font = fonts ? fonts->get(12, true) : nullptr;
  const float line = status_font ? status_font->FontSize : 14.f;
  const float footer_h = scaled(6) + line + scaled(6);
  const float body_h = std::max(0.f, display.y - header_h - footer_h);
  draw_header(app, gui, p, PanelRect{ImVec2(0, 0), ImVec2(display.x, header_h)});
  draw_footer(app, p, PanelRect{ImVec2(0, display.y - footer_h), ImVec2(display.x, footer_h)});
  draw_central(app, gui, p, PanelRect{ImVec2(0, header_h), ImVec2(display.x, body_h)});
  finish_frame(app, gui, p, saves_idle);
}

}  // namespace vm
