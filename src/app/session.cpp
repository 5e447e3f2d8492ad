#include "app/session.h"

#include <nlohmann/json.hpp>

#include "app/worker.h"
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
  } else {
    app.error = error.message;
  }
}

void sign_out(App& app, GuiContext& gui, std::optional<std::string> reason) {
  if (!reason && !app.config.auth_token.empty()) {
    // Telling the server is best effort: the local sign-out happens at once either way.
    CloudConn conn = cloud_client_from_config(app.config);
    spawn_worker([conn = std::move(conn)] {
      (void)cloud_request_json(conn, HttpMethod::Post, "/v1/auth/logout", nlohmann::json::object(), 15);
    });
  }
  app.batch_cancel->store(true);
  app.schedule_cancel->store(true);
  app.config.auth_token.clear();
  (void)save_config(app.config);
  app.account.reset();
  app.sign_in_password.clear();
  app.sign_in_error = std::move(reason);
  app.sign_in_busy = false;
  app.admin_users.clear();
  app.admin_overview.reset();
  app.admin_qa_reports.clear();
  app.admin_loaded = false;
  app.temp_password_notice.reset();
  app.opened_qa_report.reset();
  app.active_tab = MainTab::Search;
}

void refresh_account(App& app, GuiContext& gui) {
  if (app.config.auth_token.empty()) return;
  spawn_worker([conn = cloud_client_from_config(app.config), link = app.link(gui)] {
    link.post(AccountLoaded{cloud_request_me(conn, HttpMethod::Get, "/v1/me", std::nullopt, 20)});
  });
}

std::optional<std::string> cloud_sign_in_required(const AppConfig& config) {
  if (config.provider == Provider::Cloud && trim_white_space(config.auth_token).empty())
    return "Sign in to use Velmora Cloud.";
  return std::nullopt;
}

}  // namespace vm
