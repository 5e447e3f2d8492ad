#pragma once
// The session rules every server-facing feature shares: signing out, the refusal rule for
// server failures and failed searches, the account refresh, the Cloud-mode guard, and the
// application of the sign-in, account and forgot-password replies.
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace vm {

// A user sign-out passes no reason (and tells the server); a refusal passes its message,
// which the sign-in card then shows. Ends the session: replies still on their way from
// it change nothing when they arrive.
void sign_out(App& app, GuiContext& gui, std::optional<std::string> reason = std::nullopt);

// A refusal (401, 402, or 403 whose message holds "suspended") signs out; anything else
// goes to the error banner.
void handle_cloud_error(App& app, GuiContext& gui, const CloudError& error);
// The banner for a failure of one action (a password change, a key save), which that
// action's next success takes away; the refusal rule applies as in handle_cloud_error.
inline constexpr std::string_view kPasswordAction = "password";
inline constexpr std::string_view kOwnKeyAction = "own_key";
inline constexpr std::string_view kDfsKeyAction = "dfs_key";
// A server failure that got no reply through (the server unreachable, too slow, the
// transfer broken): whichever successful reply of the server comes next answers it.
inline constexpr std::string_view kServerAction = "server";
// The settings file's failures: they belong to no session.
inline constexpr std::string_view kSettingsFileAction = "settings_file";
void show_action_error(App& app, std::string_view action, std::string text);
void handle_action_error(App& app, GuiContext& gui, std::string_view action, const CloudError& error);
void clear_action_error(App& app, std::string_view action);
// Takes the session's failures from the banner (at sign-out and sign-in); a settings-file
// failure stays.
void clear_session_errors(App& app);
// Whether the refusal rule's HTTP conditions hold.
bool is_refusal(const CloudError& error);
// The refusal rule for a failed search, whose failure is a text only.
bool is_refusal_text(std::string_view text);

// Starts an account refresh (GET /v1/me) when signed in.
void refresh_account(App& app, GuiContext& gui);
// Whether the message is the result of an action the server counts against the account's
// figures or that changes its key state: a Cloud search, a QA check, a research run, a
// schedule run, a key change. A success or a refusal counts; a failure that got no reply
// through does not.
bool counts_toward_usage(const AppMessage& message);
// After the pump's drain: when a counted result asked for fresh figures and no account load
// is on its way, one is started (else it is started after that load's reply).
void settle_account_reload(App& app, GuiContext& gui);

// "Sign in to use Velmora Cloud." when Cloud mode is chosen without a token.
std::optional<std::string> cloud_sign_in_required(const AppConfig& config);

// The pump's application of the replies of the sign-in card and the account refresh.
// A sign-in with a token starts a new session.
void apply_sign_in_finished(App& app, GuiContext& gui, SignInFinished& message);
void apply_account_loaded(App& app, GuiContext& gui, AccountLoaded& message);
void apply_forgot_password_finished(App& app, GuiContext& gui, ForgotPasswordFinished& message);

}  // namespace vm
