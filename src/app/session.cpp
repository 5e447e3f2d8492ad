#include "app/session.h"

#include <fmt/format.h>

#include "app/hooks.h"
#include "app/worker.h"
#include "cloud/api.h"
#include "cloud/device.h"
#include "cloud/me.h"
#include "platform/utf8.h"

namespace vm {

bool is_refusal(const CloudError& e) {
  return e.unauthorized || e.status == 402 ||
         (e.status == 403 && e.message.find("suspended") != std::string::npos);
}

bool is_refusal_text(std::string_view t) {
  return t.find("sign in again") != std::string_view::npos || t.starts_with("Please sign in") ||
         t.find("account is suspended") != std::string_view::npos ||
         t.find("subscription ended") != std::string_view::npos;
}

void handle_cloud_error(App& app, GuiContext& gui, const CloudError& error) {
  if (is_refusal(error)) {
    sign_out(app, gui, error.message);
  } else if (error.no_reply) {
    show_action_error(app, kServerAction, error.message);
  } else {
    app.error = error.message;
  }
}

void show_action_error(App& app, std::string_view action, std::string text) {
  app.action_error = App::ActionError{std::string(action), text};
  app.error = std::move(text);
}

void handle_action_error(App& app, GuiContext& gui, std::string_view action, const CloudError& error) {
  if (is_refusal(error)) {
    sign_out(app, gui, error.message);
  } else {
    show_action_error(app, error.no_reply ? kServerAction : action, error.message);
  }
}

void clear_action_error(App& app, std::string_view action) {
  if (!app.action_error || app.action_error->action != action) return;
  // Only while the banner still shows that failure: a later one of another kind stays.
  if (app.error == app.action_error->text) app.error.reset();
  app.action_error.reset();
}

void clear_session_errors(App& app) {
  const bool file = app.action_error && app.action_error->action == kSettingsFileAction &&
                    app.error == app.action_error->text;
  if (file) return;
  app.error.reset();
  app.action_error.reset();
}

void sign_out(App& app, GuiContext& gui, std::optional<std::string> reason) {
  if (!reason && !app.config.auth_token.empty()) {
    // Telling the server is best effort: the local sign-out happens at once either way.
    CloudConn conn = cloud_client_from_config(app.config);
    spawn_worker([conn = std::move(conn)] { (void)api_sign_out(conn); });
  }
  app.batch_cancel->store(true);
  app.schedule_cancel->store(true);
  // Checks not yet sent would only be refused; those the server took stay its jobs.
  app.batch_qa_stop->store(true);
  app.config.auth_token.clear();
  save_app_config(app);
  ++app.session;
  app.account.reset();
  app.account_error.reset();
  app.account_loads = 0;  // their replies belong to the ended session
  app.account_reload_wanted = false;
  clear_session_errors(app);
  app.sign_in_password.clear();
  // Secrets typed into the Settings tab are not left for the next account signed in here.
  app.current_password.clear();
  app.new_password.clear();
  app.own_key_input.clear();
  app.dfs_password_input.clear();
  app.sign_in_error = std::move(reason);
  app.sign_in_busy = false;
  // Every wait of the ended session ends now, not when its reply comes: the next account
  // signed in here starts with nothing in flight, and those replies change none of it.
  app.search_busy = false;
  app.search_started.reset();
  app.research_busy = false;
  app.keyword_research_busy = false;
  app.own_key_busy = false;
  app.dfs_key_busy = false;
  app.password_busy = false;
  app.qa_in_flight.clear();
  app.qa_progress.clear();
  app.qa_report_loading = false;
  app.admin_busy = false;
  app.admin_qa_loading = false;
  app.client_editor_open = false;
  app.client_form.password.clear();
  app.admin_users.clear();
  app.admin_overview.reset();
  app.admin_qa_reports.clear();
  app.admin_loaded = false;
  app.temp_password_notice.reset();
  app.opened_qa_report.reset();
  // The signed-out account's research is not for the next one to sign in here.
  app.research_report.reset();
  app.keywords_result.reset();
  app.keyword_tables = {};
  app.research_history.clear();
  app.research_history_requested = false;
  app.active_tab = MainTab::Search;
}

void refresh_account(App& app, GuiContext& gui) {
  if (app.config.auth_token.empty()) return;
  // A card that told of a failed load shows the load again.
  app.account_error.reset();
  ++app.account_loads;
  spawn_session_work(app, gui, [](CloudConn conn, WorkerLink<AppMessage> link) { link.post(AccountLoaded{api_me(conn)}); });
}

bool counts_toward_usage(const AppMessage& message) {
  // Counted only when the request reached the server: one that got no reply through may
  // have changed nothing there.
  auto replied = [](const auto& result) { return result.ok() || !result.error().no_reply; };
  return std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, SearchFinished> || std::is_same_v<M, BatchRowFinished>) {
          return m.cloud;
        } else if constexpr (std::is_same_v<M, ResearchFinished>) {
          return m.own_run && replied(m.result);
        } else if constexpr (std::is_same_v<M, KeywordsFinished> || std::is_same_v<M, QaCheckFinished> ||
                             std::is_same_v<M, BatchQaResult>) {
          return replied(m.result);
        } else {
          return std::is_same_v<M, BatchQaFinished> || std::is_same_v<M, ScheduledQaReport> ||
                 std::is_same_v<M, ScheduleRunFinished> || std::is_same_v<M, ScheduleRunEnded> ||
                 std::is_same_v<M, OwnKeyResult> || std::is_same_v<M, DataForSeoKeyResult>;
        }
      },
      message);
}

void settle_account_reload(App& app, GuiContext& gui) {
  // A load already on its way may have been answered before the counted action: the next
  // one goes when it is back.
  if (!app.account_reload_wanted || app.account_loads > 0) return;
  app.account_reload_wanted = false;
  refresh_account(app, gui);
}

std::optional<std::string> cloud_sign_in_required(const AppConfig& config) {
  if (config.provider == Provider::Cloud && trim_white_space(config.auth_token).empty())
    return "Sign in to use Velmora Cloud.";
  return std::nullopt;
}

void apply_sign_in_finished(App& app, GuiContext& gui, SignInFinished& m) {
  app.sign_in_busy = false;
  if (!m.result.ok()) {
    app.sign_in_error = m.result.error().message;
    return;
  }
  Me& me = m.result.value();
  if (!me.token || me.token->empty()) {
    app.sign_in_error = "The server didn't return a session. Try again.";
    return;
  }
  hand_record_to_account(app.config, me.user.email);
  app.config.auth_token = *me.token;
  if (app.config.provider == Provider::Cloud && !me.cloud_ready) app.config.provider = Provider::Direct;
  save_app_config(app);
  ++app.session;
  app.sign_in_password.clear();
  app.sign_in_error.reset();
  // The banner told of the previous session's failures.
  clear_session_errors(app);
  app.account_error.reset();
  set_status(app, fmt::format("Signed in as {}", me.user.email));
  app.account = std::move(me);
  // Checks the server took before a sign-out bring their reports now.
  if (app_hooks().look_at_pending_qa_jobs) app_hooks().look_at_pending_qa_jobs(app, gui);
}

void apply_account_loaded(App& app, GuiContext& gui, AccountLoaded& m) {
  if (m.result.ok()) {
    app.account = std::move(m.result.value());
    app.account_error.reset();
  } else if (is_refusal(m.result.error())) {
    sign_out(app, gui, m.result.error().message);
  } else if (!app.account) {
    // With nothing loaded yet the card says why, instead of loading for ever.
    app.account_error = m.result.error().message;
  }
  // A failed refresh of a loaded account is dropped: the previous account stays.
}

void apply_forgot_password_finished(App& app, GuiContext&, ForgotPasswordFinished& m) {
  app.sign_in_busy = false;
  if (m.result.ok()) {
    app.sign_in_error.reset();
    app.sign_in_notice =
        fmt::format("{} Check your inbox (and spam), then come back and sign in.", m.result.value());
  } else {
    app.sign_in_error = m.result.error().message;
  }
}

}  // namespace vm
