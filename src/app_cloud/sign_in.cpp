#include "app_cloud/sign_in.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/hooks.h"
#include "app/widgets.h"
#include "app_cloud/account_card.h"
#include "app_cloud/app_cloud.h"
#include "app_cloud/own_keys.h"
#include "app_cloud/qa_check.h"
#include "cloud/api.h"
#include "cloud/default_api_url.h"
#include "platform/utf8.h"

namespace vm {

namespace {

constexpr float kCardContent = 380.f;
constexpr float kCardMargin = 14.f;
constexpr float kBoxMargin = 6.f;  // above and below a message's text
constexpr float kBoxGap = 8.f;
// The lines one message has in its room; with both messages, one each.
constexpr int kMessageLines = 3;

float box_height(int lines) { return scaled(2 * kBoxMargin) + float(lines) * ImGui::GetTextLineHeight(); }

// The room kept for the messages, shown or not: one of kMessageLines lines, or two of one.
float message_room() { return std::max(box_height(kMessageLines), 2 * box_height(1) + scaled(kBoxGap)); }

// A box holding one message of the card: the notice or the error, on at most `lines`
// lines (a longer one is cut, whole on hover).
void message_box(const std::string& text, Rgba fill, Rgba stroke, Rgba color, float x0, int lines) {
  begin_frame(FrameStyle{fill, stroke, 1.f, Margin{10, 10, kBoxMargin, kBoxMargin}, 6.f, false});
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(color));
  ImGui::PushTextWrapPos(x0 + scaled(kCardContent - 10));
  wrapped_text_lines(text, lines);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  // The box is as wide as the card.
  ImGui::SetCursorPosX(x0 + scaled(10));
  ImGui::Dummy(ImVec2(scaled(kCardContent - 20), 0));
  end_frame();
}

// A button drawn as text only.
bool frameless_button(const char* label, float size, Rgba color, bool enabled) {
  push_font(size);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(color));
  for (ImGuiCol c : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive})
    ImGui::PushStyleColor(c, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.f);
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Button(label);
  if (!enabled) ImGui::EndDisabled();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  pop_font();
  return clicked && enabled;
}

}  // namespace

std::string_view theme_button_label(bool dark_mode) { return dark_mode ? "Light Theme" : "Dark Theme"; }

SignInRequests draw_sign_in_screen(App& app, GuiContext& gui, const Palette& p) {
  SignInRequests asked;
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float top = std::round(std::max(scaled(20.f), avail.y * 0.12f) * 32.f) / 32.f;
  add_space(top / ui_scale());

  // One column of the card's width, centred.
  const float column = scaled(kCardContent) + 2 * scaled(kCardMargin);
  const float left = ImGui::GetCursorPosX() + std::max(0.f, (avail.x - column) / 2);
  auto centre = [&](float w) { ImGui::SetCursorPosX(left + std::max(0.f, (column - w) / 2)); };

  const auto& logo = app.config.dark_mode ? app.dark_logo : app.light_logo;
  if (logo && *logo) {
    const float w = (*logo)->width_for_height(scaled(64));
    centre(w);
    ImGui::Image((*logo)->id(), ImVec2(w, scaled(64)));
  }
  add_space(14);

  ImGui::SetCursorPosX(left);
  begin_frame(FrameStyle{p[2], p[5], 1.f, Margin::all(kCardMargin), 10.f, false});
  const float x0 = ImGui::GetCursorPosX();
  styled_text("Sign in to Velmora", 20, p[10], true);
  ImGui::PushTextWrapPos(x0 + scaled(kCardContent));
  styled_text("Use the email and password from your Velmora administrator.", 12.5f, p[12]);
  ImGui::PopTextWrapPos();

  add_space(12);
  colored_text("Email", p[13]);
  ImGui::SetNextItemWidth(scaled(kCardContent));
  input_text("##sign_in_email", app.sign_in_email, "you@company.com");

  add_space(6);
  colored_text("Password", p[13]);
  ImGui::SetNextItemWidth(scaled(kCardContent));
  input_text("##sign_in_password", app.sign_in_password, nullptr, ImGuiInputTextFlags_Password);
  if (ImGui::IsItemDeactivated() && enter_pressed()) asked.sign_in = true;

  add_space(10);
  // The notice and the error in room that is always kept, so that Sign In and what
  // follows never move when one comes or goes.
  const float room_top = ImGui::GetCursorPosY();
  const int lines = app.sign_in_notice && app.sign_in_error ? 1 : kMessageLines;
  if (app.sign_in_notice) {
    message_box(*app.sign_in_notice, p[14], p[15], p[11], x0, lines);
    add_space(kBoxGap);
  }
  if (app.sign_in_error) message_box(*app.sign_in_error, p[20], p[21], p[11], x0, lines);
  ImGui::SetCursorPosY(room_top + message_room() + scaled(kBoxGap));

  // Sign In (with a spinner while busy); at the right end "Forgot password?" and the
  // server toggle.
  const float row_y = ImGui::GetCursorPosY();
  const char* sign_label = app.sign_in_busy ? "Signing in...###sign_in" : "Sign In###sign_in";
  if (styled_button(sign_label, p[7], p[8], scaled(ImVec2(120, 32)), !app.sign_in_busy)) asked.sign_in = true;
  if (app.sign_in_busy) {
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_y + scaled(8));
    spinner(scaled(16), p[8]);
  }
  const char* server_label = app.show_server_field ? "Hide server###server_toggle" : "Server...###server_toggle";
  // The toggle as wide as its wider label: neither it nor "Forgot password?" moves when it
  // is pressed.
  const float server_w = widest_button({"Hide server", "Server..."});
  push_font(12.5f);
  const float forgot_w = button_width("Forgot password?");
  const float forgot_h = ImGui::GetFrameHeight();
  pop_font();
  // Both centred on Sign In's middle line, so their texts stand on one line.
  const float row_middle = row_y + scaled(32) / 2;
  ImGui::SameLine();
  ImGui::SetCursorPosX(x0 + scaled(kCardContent) - server_w - style.ItemSpacing.x - forgot_w);
  ImGui::SetCursorPosY(row_middle - forgot_h / 2);
  if (frameless_button("Forgot password?", 12.5f, p[10], !app.sign_in_busy)) asked.forgot = true;
  ImGui::SameLine();
  ImGui::SetCursorPosX(x0 + scaled(kCardContent) - server_w);
  ImGui::SetCursorPosY(row_middle - ImGui::GetFontSize() / 2);  // a small button is as tall as its text
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, 0));  // as a small button
  if (ImGui::Button(server_label, ImVec2(server_w, 0))) app.show_server_field = !app.show_server_field;
  ImGui::PopStyleVar();
  ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), row_y + scaled(32) + style.ItemSpacing.y));

  if (app.show_server_field) {
    add_space(8);
    styled_text("Velmora server", 12, p[13]);
    ImGui::SetNextItemWidth(scaled(kCardContent));
    // The address in memory only: Sign In settles it and the next save writes it.
    input_text("##server_address", app.config.api_url, "https://");
  }
  end_frame();

  add_space(10);
  const std::string_view theme = theme_button_label(app.config.dark_mode);
  centre(button_width(theme));
  if (ImGui::Button(theme.data())) {
    app.config.dark_mode = !app.config.dark_mode;
    save_app_config(app);
  }
  (void)gui;
  return asked;
}

void start_sign_in(App& app, GuiContext& gui) {
  app.sign_in_notice.reset();
  if (app.sign_in_busy) return;
  const std::string email(trim_white_space(app.sign_in_email));
  if (email.empty() || app.sign_in_password.empty()) {
    app.sign_in_error = "Enter your email and password.";
    return;
  }
  std::string address = normalize_base_url(app.config.api_url);
  app.config.api_url = address.empty() ? default_api_url() : std::move(address);
  app.sign_in_busy = true;
  app.sign_in_error.reset();
  spawn_worker([address = app.config.api_url, email, password = app.sign_in_password, link = app.link(gui)]() mutable {
    run_sign_in_worker(std::move(address), std::move(email), std::move(password), std::move(link));
  });
}

void start_forgot_password(App& app, GuiContext& gui) {
  if (app.sign_in_busy) return;
  if (app.sign_in_email.find('@') == std::string::npos) {
    app.sign_in_error = "Type your email above, then press \"Forgot password?\" again.";
    return;
  }
  app.sign_in_busy = true;
  app.sign_in_error.reset();
  app.sign_in_notice.reset();
  std::string address(trim_white_space(app.config.api_url));
  if (address.empty()) address = default_api_url();
  spawn_worker([address = std::move(address), email = std::string(trim_white_space(app.sign_in_email)),
                link = app.link(gui)]() mutable {
    run_forgot_password_worker(std::move(address), std::move(email), std::move(link));
  });
}

void run_sign_in_worker(std::string address, std::string email, std::string password, WorkerLink<AppMessage> link) {
  const CloudConn conn{std::move(address), ""};
  link.post(SignInFinished{api_sign_in(conn, email, password)});
}

void run_forgot_password_worker(std::string address, std::string email, WorkerLink<AppMessage> link) {
  const CloudConn conn{std::move(address), ""};
  link.post(ForgotPasswordFinished{api_forgot_password(conn, email)});
}

void sign_in_frame(App& app, GuiContext& gui, const Palette& p) {
  const SignInRequests asked = draw_sign_in_screen(app, gui, p);
  if (asked.sign_in) {
    start_sign_in(app, gui);
  } else if (asked.forgot) {
    start_forgot_password(app, gui);
  }
}

void install_app_cloud() {
  app_hooks().sign_in_screen = sign_in_frame;
  app_hooks().settings_account_card = draw_account_card;
  app_hooks().settings_own_key_cards = draw_own_key_cards;
  install_qa_checks();
}

}  // namespace vm
