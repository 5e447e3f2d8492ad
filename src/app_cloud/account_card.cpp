/*
 * Draws the Account card: a header with Refresh and Sign Out, then the account grid, a load error
 * or a loading spinner, then a row for changing the password. Drawing gathers presses into
 * AccountCardRequests, and draw_account_card acts on them by signing out or by starting a password
 * change. That change runs on a worker thread and posts PasswordChanged back through the App's
 * link. The text helpers turn the loaded Me record into label and value rows, with the server
 * address always last.
 */
#include "app_cloud/account_card.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <chrono>

#include "app/fonts.h"
#include "app/session.h"
#include "app/widgets.h"
#include "cloud/api.h"
#include "cloud/device.h"
#include "platform/utf8.h"

namespace vm {

namespace {

// Each count is shown over its limit, and a missing limit reads "unlimited"; for example, 3
// searches with a limit of 20 and no QA limit give "3 / 20 cloud searches · 0 / unlimited QA
// checks · …".
std::string usage_text(int64_t searches, std::optional<int64_t> searches_limit, int64_t qa,
                       std::optional<int64_t> qa_limit, int64_t research, std::optional<int64_t> research_limit) {
  return fmt::format("{} / {} cloud searches \u00b7 {} / {} QA checks \u00b7 {} / {} Velmora Research runs", searches,
                     limit_text(searches_limit), qa, limit_text(qa_limit), research, limit_text(research_limit));
}

// Dereferences app.account, so it may run only once the account has loaded; with no device
// identity the device name is empty.
void draw_account_grid(const App& app, const Palette& p) {
  const Me& me = *app.account;
  const DeviceIdentity* device = device_identity();
  const auto rows = account_rows(me, device ? std::string_view(device->device_name) : std::string_view(),
                                 app.config.api_url);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, scaled(ImVec2(16.f / 2, 6.f / 2)));
  // The label column keeps its fixed width while the value column stretches; row() writes the
  // label and leaves the cursor in the value cell.
  if (ImGui::BeginTable("acct_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    auto row = [&](std::string_view label) {
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      colored_text(label, p[13]);
      ImGui::TableSetColumnIndex(1);
    };
    row("Signed in as:");
    styled_text_wrapped(me.user.email, kTextSizes.body, p[11], true);
    for (size_t i = 0; i < rows.size(); ++i) {
      row(rows[i].first);
      // Only the last row, which account_rows always makes "Server:", is drawn smaller at size 12
      // and with the extra flag.
      const bool server = i + 1 == rows.size();
      styled_text_wrapped(rows[i].second, server ? 12.f : kTextSizes.body, p[11], false, server);
    }
    ImGui::EndTable();
  }
  // Popped outside the if so that the push stays balanced even when BeginTable returns false.
  ImGui::PopStyleVar();
}

}  // namespace

std::string account_error_text(std::string_view reason) {
  return fmt::format("Couldn't load the account: {} Press Refresh to try again.", reason);
}

std::string limit_text(std::optional<int64_t> limit) {
  return limit ? std::to_string(*limit) : std::string("unlimited");
}

// For example, plan "pro" with role "admin" and a paid_until value gives "pro · Admin · paid
// through " followed by that value.
std::string plan_text(const MeUser& user) {
  std::string text = user.plan;
  if (user.role == "admin") text += " \u00b7 Admin";
  if (user.paid_until) text += fmt::format(" \u00b7 paid through {}", *user.paid_until);
  return text;
}

std::vector<std::pair<std::string, std::string>> account_rows(const Me& me, std::string_view device_name,
                                                              std::string_view api_url) {
  const MeUsage& u = me.usage;
  const MeLimits& l = me.limits;
  return {
      {"Plan:", plan_text(me.user)},
      {"Used today:", usage_text(u.searches_today, l.searches_per_day, u.qa_today, l.qa_per_day, u.research_today,
                                 l.research_per_day)},
      {"This month:", usage_text(u.searches_month, l.searches_per_month, u.qa_month, l.qa_per_month, u.research_month,
                                 l.research_per_month)},
      {"Computers:", fmt::format("{} of {} in use (this one: {})", u.devices, limit_text(l.devices), device_name)},
      // Shown without a user:password@ the address may carry.
      {"Server:", without_credentials(api_url)},
  };
}

// Returns the Sign Out and Update presses to the caller instead of acting on them; Refresh is the
// one button that starts its work here.
AccountCardRequests draw_account_card_body(App& app, GuiContext& gui, const Palette& p) {
  AccountCardRequests asked;
  begin_frame(card_style(p));

  // Header: the title, and at the right end "Refresh" then "Sign Out".
  push_font(16, true);
  ImGui::AlignTextToFramePadding();
  colored_text("Account", p[10]);
  pop_font();
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  // Reserves the width of both buttons plus one spacing gap, so "Sign Out" ends at the card's
  // right edge.
  place_at_right(button_width("Refresh") + gap + button_width("Sign Out"));
  // Every press starts a request of its own; the later reply wins.
  if (ImGui::Button("Refresh##account_refresh")) refresh_account(app, gui);
  ImGui::SameLine();
  if (ImGui::Button("Sign Out##account_sign_out")) asked.sign_out = true;

  add_space(6);
  // When both an account and an error are present, the grid wins; the error shows only while no
  // account has loaded.
  if (!app.account && app.account_error) {
    // The load failed: say why; "Refresh" tries again.
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p[22]));
    text_outside_wrapped(account_error_text(*app.account_error));
    ImGui::PopStyleColor();
  } else if (!app.account) {
    spinner(scaled(16), p[13]);
    ImGui::SameLine();
    colored_text("Loading account\u2026", p[13]);
    // Repainting every 100 ms keeps the spinner turning while no other event arrives.
    gui.request_repaint_after(std::chrono::milliseconds(100));
  } else {
    draw_account_grid(app, p);
  }

  add_space(8);
  {
    // The row wraps at the smallest window rather than running past the card.
    const ImGuiStyle& style = ImGui::GetStyle();
    FlowRow row;
    row.next(ImGui::CalcTextSize("Change password:").x);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Change password:");
    row.next(scaled(150));
    ImGui::SetNextItemWidth(scaled(150));
    input_text("##current_password", app.current_password, "current", ImGuiInputTextFlags_Password);
    row.next(scaled(150));
    ImGui::SetNextItemWidth(scaled(150));
    input_text("##new_password", app.new_password, "new (8+ characters)", ImGuiInputTextFlags_Password);
    // Room for the spinner is kept whether or not it turns, so the row wraps the same way.
    row.next(button_width("Update") + style.ItemSpacing.x + scaled(16));
    if (app.password_busy) ImGui::BeginDisabled();
    if (ImGui::Button("Update##password_update")) asked.change_password = true;
    // While busy, the button is disabled and the flag is cleared anyway, so no second change can
    // be requested.
    if (app.password_busy) {
      ImGui::EndDisabled();
      asked.change_password = false;
      spinner_beside_last_item(scaled(16), p[8]);
      gui.request_repaint_after(std::chrono::milliseconds(100));
    }
  }
  end_frame();
  return asked;
}

// Returns true only after a sign-out, so the caller can stop drawing anything that depends on the
// session.
bool draw_account_card(App& app, GuiContext& gui, const Palette& p) {
  const AccountCardRequests asked = draw_account_card_body(app, gui, p);
  if (asked.sign_out) {
    sign_out(app, gui);
    return true;
  }
  if (asked.change_password) start_change_password(app, gui);
  return false;
}

void start_change_password(App& app, GuiContext& gui) {
  if (app.password_busy) return;
  // Counts UTF-8 characters, not bytes, so a multibyte letter counts once; seven characters are
  // rejected before any request is made.
  if (utf8_char_count(app.new_password) < 8) {
    show_action_error(app, kPasswordAction, "New password needs at least 8 characters.");
    return;
  }
  // Set before the worker starts, so a press in the next frame is dropped by the check above.
  app.password_busy = true;
  // The worker gets its own copies of the connection, both passwords and the link, so after
  // spawning it never reads the App.
  spawn_worker([conn = cloud_client_from_config(app.config), current = app.current_password, next = app.new_password,
                link = app.link(gui)]() mutable {
    run_change_password_worker(std::move(conn), std::move(current), std::move(next), std::move(link));
  });
}

void run_change_password_worker(CloudConn conn, std::string current, std::string next, WorkerLink<AppMessage> link) {
  // Wraps the API result in PasswordChanged, and the App receives it as a message on its side.
  link.post(PasswordChanged{api_change_password(conn, current, next)});
}

}  // namespace vm
