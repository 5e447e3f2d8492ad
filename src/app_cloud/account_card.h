#pragma once
// The Settings tab's account card: who is signed in, the plan, usage against the limits,
// the computers and the server address; "Refresh", "Sign Out" and the password change.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/theme.h"

namespace vm {

// What the card shows in place of the account when it could not be loaded.
std::string account_error_text(std::string_view reason);
// A limit as the card prints it: the number, or "unlimited" when the server sets none.
std::string limit_text(std::optional<int64_t> limit);
// "Plan:" — the plan, " · Admin" for the role "admin" exactly, " · paid through {}".
std::string plan_text(const MeUser& user);
// The grid's rows after "Signed in as:": label and value, in order.
std::vector<std::pair<std::string, std::string>> account_rows(const Me& me, std::string_view device_name,
                                                              std::string_view api_url);

// What the card asked for in this frame; acted on right after it, sign-out first.
struct AccountCardRequests {
  bool sign_out = false;
  bool change_password = false;
};

AccountCardRequests draw_account_card_body(App& app, GuiContext& gui, const Palette& p);

// The card and then its requests; true when it signed out (the tab skips the cards that
// follow in that frame).
bool draw_account_card(App& app, GuiContext& gui, const Palette& p);

// Refuses a new password under 8 characters in the banner; else sends both fields as
// typed on a worker.
void start_change_password(App& app, GuiContext& gui);
// POST /v1/me/password, then PasswordChanged.
void run_change_password_worker(CloudConn conn, std::string current, std::string next, WorkerLink<AppMessage> link);

}  // namespace vm
