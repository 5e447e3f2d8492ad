#pragma once
// One call per request of Velmora's server API, each with its method, path, body, time-out
// and the part of the reply it returns. Every call blocks its worker thread and goes through
// the one request routine (headers, token, failure texts). The cloud search and the QA job
// protocol live with their callers (search run, run_qa_job).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cloud/admin.h"
#include "cloud/api_replies.h"
#include "cloud/me.h"
#include "cloud/conn.h"
#include "cloud/research.h"
#include "config/qa_report.h"
#include "platform/result.h"

namespace vm {

// ---- Sign-in and account ----

// POST /v1/auth/login, sent without a token even when `conn` holds one.
CloudResult<Me> api_sign_in(const CloudConn& conn, std::string_view email, std::string_view password);
// POST /v1/auth/password/forgot, without a token; the text to show the user.
CloudResult<std::string> api_forgot_password(const CloudConn& conn, std::string_view email);
// POST /v1/auth/logout with the token it ends. Callers drop the outcome.
CloudResult<Unit> api_sign_out(const CloudConn& conn);
// GET /v1/me.
CloudResult<Me> api_me(const CloudConn& conn);
// POST /v1/me/password; the new sign-in token ("" when the reply has none).
CloudResult<std::string> api_change_password(const CloudConn& conn, std::string_view current,
                                             std::string_view next);

// ---- Own API keys ----

CloudResult<Unit> api_save_own_key(const CloudConn& conn, std::string_view key);
CloudResult<Unit> api_set_own_key_enabled(const CloudConn& conn, bool enabled);
CloudResult<Unit> api_test_own_key(const CloudConn& conn);
CloudResult<Unit> api_remove_own_key(const CloudConn& conn);
// The DataForSEO balance in dollars (0 when the reply has no number for it).
CloudResult<double> api_save_dfs_login(const CloudConn& conn, std::string_view login,
                                       std::string_view password);
CloudResult<double> api_test_dfs_login(const CloudConn& conn);
CloudResult<Unit> api_remove_dfs_login(const CloudConn& conn);
CloudResult<Unit> api_set_dfs_login_enabled(const CloudConn& conn, bool enabled);

// ---- QA reports ----

// GET /v1/qa/{id}.
CloudResult<QaReport> api_qa_report(const CloudConn& conn, int64_t id);

// ---- Research ----

// POST /v1/research.
CloudResult<ResearchReport> api_research(const CloudConn& conn, const ResearchRequest& request);
// POST /v1/research/keywords; the seed is sent trimmed.
CloudResult<KeywordsResult> api_keyword_research(const CloudConn& conn,
                                                 const KeywordResearchRequest& request);
// GET /v1/research/{id}.
CloudResult<ResearchReport> api_research_report(const CloudConn& conn, int64_t id);
// GET /v1/research?limit=100: the user's own runs.
CloudResult<ListReply<ResearchReport>> api_research_history(const CloudConn& conn);

// ---- Admin panel ----

CloudResult<AdminOverview> api_admin_overview(const CloudConn& conn);
CloudResult<ListReply<AdminUser>> api_admin_users(const CloudConn& conn);

// The create-client reply.
struct CreatedClient {
  AdminUser user;
  std::optional<std::string> temp_password;  // secret: show to the admin, never log or store
  bool email_sent = false;
  std::optional<std::string> email_error;

  bool operator==(const CreatedClient&) const = default;
};
// POST /v1/admin/users with admin_client_payload(form, true).
CloudResult<CreatedClient> api_admin_create_user(const CloudConn& conn, const nlohmann::json& payload);
// PATCH /v1/admin/users/{id} is admin_update_user (cloud/admin.h).

// Per-client requests. `id` is the AdminUser id from the server; it is sent as one
// percent-encoded path segment, and an empty id fails before anything is sent.
CloudResult<Unit> api_admin_delete_user(const CloudConn& conn, std::string_view id);
// The temporary password, when the reply carries one as a string.
CloudResult<std::optional<std::string>> api_admin_reset_password(const CloudConn& conn,
                                                                std::string_view id);
CloudResult<Unit> api_admin_send_setup_link(const CloudConn& conn, std::string_view id);
CloudResult<Unit> api_admin_send_reset_link(const CloudConn& conn, std::string_view id);
CloudResult<Unit> api_admin_sign_out_user(const CloudConn& conn, std::string_view id);
CloudResult<ListReply<Device>> api_admin_devices(const CloudConn& conn, std::string_view id);
CloudResult<Unit> api_admin_remove_device(const CloudConn& conn, std::string_view id,
                                          int64_t device);

// "/v1/admin/{list}?limit=150", then "&user=" and the percent-encoded filter when it is not
// empty. `list` is "research" or "qa".
std::string admin_list_path(std::string_view list, std::string_view user_filter);
CloudResult<ListReply<ResearchReport>> api_admin_research(const CloudConn& conn, std::string_view user_filter);
CloudResult<ListReply<QaReport>> api_admin_qa_reports(const CloudConn& conn, std::string_view user_filter);

// POST /v1/admin/email/test; the address the server sent to ("" when the reply names none).
CloudResult<std::string> api_admin_send_test_email(const CloudConn& conn);
// PUT /v1/admin/settings.
CloudResult<Unit> api_admin_save_settings(const CloudConn& conn, bool allow_own_keys);

}  // namespace vm
