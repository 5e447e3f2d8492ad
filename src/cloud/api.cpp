/*
 * Carries out each server request the API header declares: it builds the path and body, picks a
 * time-out in seconds and sends them through one of the cloud_request_* routines, then cuts the
 * reply down to what the caller gets. Calls whose reply has nothing to give go through `dropped`,
 * list calls hand their list and held counts on through `listed`, and per-client admin calls build
 * their paths with `api_reply::client_path`. The two replies that may hold a temporary password
 * are read as raw text, so that the text can be wiped once parsed. No state is shared between
 * calls; each depends only on its `conn` and arguments.
 */
#include "cloud/api.h"

#include "cloud/api_replies.h"
#include "cloud/reply.h"
#include "cloud/request.h"
#include "platform/secret.h"
#include "json/codec.h"
#include "platform/utf8.h"

namespace vm {

namespace {

using Json = nlohmann::json;

// Copies the trimmed view into an owned string, so it can go into a JSON body without pointing
// into the caller's text.
std::string trimmed(std::string_view s) { return std::string(trim_white_space(s)); }

// A member of an object reply when it is a string.
std::optional<std::string> string_member(const Json& reply, const char* key) {
  // Arrays, null and scalars give nothing, so callers fall back to their value_or default.
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find(key);
  // A member that is there but not a string, such as {"message": 5}, counts as missing.
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The `balance` member when it is a number of any form, else 0.
double balance_of(const Json& reply) {
  if (!reply.is_object()) return 0.0;
  auto it = reply.find("balance");
  // is_number takes integer, unsigned and floating forms alike, so {"balance": 12} gives 12.0,
  // while {"balance": "12"} gives 0.
  if (it == reply.end() || !it->is_number()) return 0.0;
  return it->get<double>();
}

// The reply is dropped, but it still has to be JSON.
CloudResult<Unit> dropped(const CloudConn& conn, HttpMethod method, std::string_view path,
                          const std::optional<Json>& body, uint32_t timeout) {
  // The reply is still parsed here, so a reply that is not JSON fails the call even though its
  // value is thrown away.
  auto r = cloud_request_json(conn, method, path, body, timeout);
  if (!r) return Err{std::move(r.error())};
  return Unit{};
}

// A list reply's list and what its reading left out.
template <class T, class Reply>
ListReply<T> listed(std::vector<T> Reply::*list, Reply& reply) {
  // Moves the list out of `reply`, whose vector is left empty; the held counts go along so the
  // caller can tell the user what was left out.
  return ListReply<T>{std::move(reply.*list), reply.held};
}

// Built where it is used: workers may still run when the process ends, so no global of its kind.
Json empty_object() { return Json::object(); }

// Builds the path before anything is sent, so an id that cannot be a path segment fails without a
// request.
CloudResult<Unit> client_action(const CloudConn& conn, std::string_view id, HttpMethod method,
                                std::string_view suffix, const std::optional<Json>& body,
                                uint32_t timeout) {
  auto path = api_reply::client_path(conn, id, suffix);
  if (!path) return Err{std::move(path.error())};
  return dropped(conn, method, *path, body, timeout);
}

}  // namespace

CloudResult<std::string> api_reply::client_path(const CloudConn& conn, std::string_view id,
                                                std::string_view suffix) {
  // The header says an empty id fails here.
  auto segment = cloud_path_segment(id);
  if (!segment) {
    // A blank address is left for the request routine to refuse: its text wins.
    if (normalize_base_url(conn.base_url).empty()) return std::string("/v1/admin/users/");
    return Err{std::move(segment.error())};
  }
  // For example, segment "42" with suffix "/devices" gives "/v1/admin/users/42/devices".
  return "/v1/admin/users/" + *segment + std::string(suffix);
}

// ---- Sign-in and account ----

CloudResult<Me> api_sign_in(const CloudConn& conn, std::string_view email, std::string_view password) {
  // A copy with an empty token, so no token stored from an earlier sign-in goes out with the
  // login.
  CloudConn anonymous{conn.base_url, ""};
  // Only the e-mail is trimmed; the password goes out exactly as typed.
  Json body = {{"email", trimmed(email)}, {"password", std::string(password)}};
  return cloud_request_me(anonymous, HttpMethod::Post, "/v1/auth/login", body, 30);
}

CloudResult<std::string> api_forgot_password(const CloudConn& conn, std::string_view email) {
  CloudConn anonymous{conn.base_url, ""};
  // Sent without a token, like the sign-in.
  auto r = cloud_request_json(anonymous, HttpMethod::Post, "/v1/auth/password/forgot",
                              Json{{"email", trimmed(email)}}, 30);
  if (!r) return Err{std::move(r.error())};
  // The fixed text is shown when the reply carries no string `message`.
  return string_member(*r, "message")
      .value_or("If that email has an account, a reset link is on its way.");
}

CloudResult<Unit> api_sign_out(const CloudConn& conn) {
  return dropped(conn, HttpMethod::Post, "/v1/auth/logout", empty_object(), 15);
}

CloudResult<Me> api_me(const CloudConn& conn) {
  return cloud_request_me(conn, HttpMethod::Get, "/v1/me", std::nullopt, 20);
}

CloudResult<std::string> api_change_password(const CloudConn& conn, std::string_view current,
                                             std::string_view next) {
  Json body = {{"current", std::string(current)}, {"next", std::string(next)}};
  auto r = cloud_request_json(conn, HttpMethod::Post, "/v1/me/password", body, 30);
  if (!r) return Err{std::move(r.error())};
  // A missing or non-string `token` becomes "", which is returned without the check below.
  std::string token = string_member(*r, "token").value_or("");
  // The token goes into a header of every later request: nothing that could break one.
  if (!token.empty() && !is_valid_token(token))
    return Err{unexpected_response("the sign-in token holds characters a token cannot have")};
  return token;
}

// ---- Own API keys ----

CloudResult<Unit> api_save_own_key(const CloudConn& conn, std::string_view key) {
  // The key is trimmed before it is sent.
  return dropped(conn, HttpMethod::Put, "/v1/me/key", Json{{"key", trimmed(key)}}, 60);
}

CloudResult<Unit> api_set_own_key_enabled(const CloudConn& conn, bool enabled) {
  return dropped(conn, HttpMethod::Patch, "/v1/me/key", Json{{"enabled", enabled}}, 30);
}

CloudResult<Unit> api_test_own_key(const CloudConn& conn) {
  return dropped(conn, HttpMethod::Post, "/v1/me/key/test", empty_object(), 60);
}

CloudResult<Unit> api_remove_own_key(const CloudConn& conn) {
  return dropped(conn, HttpMethod::Delete, "/v1/me/key", std::nullopt, 30);
}

CloudResult<double> api_save_dfs_login(const CloudConn& conn, std::string_view login,
                                       std::string_view password) {
  // Both login and password are trimmed, unlike the sign-in password.
  Json body = {{"login", trimmed(login)}, {"password", trimmed(password)}};
  auto r = cloud_request_json(conn, HttpMethod::Put, "/v1/me/keys/dataforseo", body, 60);
  if (!r) return Err{std::move(r.error())};
  return balance_of(*r);
}

CloudResult<double> api_test_dfs_login(const CloudConn& conn) {
  auto r = cloud_request_json(conn, HttpMethod::Post, "/v1/me/keys/dataforseo/test", empty_object(), 60);
  if (!r) return Err{std::move(r.error())};
  return balance_of(*r);
}

CloudResult<Unit> api_remove_dfs_login(const CloudConn& conn) {
  return dropped(conn, HttpMethod::Delete, "/v1/me/keys/dataforseo", std::nullopt, 30);
}

CloudResult<Unit> api_set_dfs_login_enabled(const CloudConn& conn, bool enabled) {
  return dropped(conn, HttpMethod::Patch, "/v1/me/keys/dataforseo", Json{{"enabled", enabled}}, 30);
}

// ---- QA reports ----

CloudResult<QaReport> api_qa_report(const CloudConn& conn, int64_t id) {
  // The id goes into the path in decimal; the wrapper requires a `report` member, so a reply
  // without one fails.
  auto r = cloud_request_typed<api_reply::Report<QaReport>>(
      conn, HttpMethod::Get, "/v1/qa/" + std::to_string(id), std::nullopt, 60);
  if (!r) return Err{std::move(r.error())};
  return std::move(r->report);
}

// ---- Research ----

CloudResult<ResearchReport> api_research(const CloudConn& conn, const ResearchRequest& request) {
  auto r = cloud_request_typed<api_reply::Report<ResearchReport>>(
      conn, HttpMethod::Post, "/v1/research", json::to_tree(request), 190);
  if (!r) return Err{std::move(r.error())};
  return std::move(r->report);
}

CloudResult<KeywordsResult> api_keyword_research(const CloudConn& conn,
                                                 const KeywordResearchRequest& request) {
  // Works on a copy so the caller's request keeps its seed as typed.
  KeywordResearchRequest body = request;
  body.seed = trimmed(request.seed);
  return cloud_request_typed<KeywordsResult>(conn, HttpMethod::Post, "/v1/research/keywords",
                                             json::to_tree(body), 150);
}

CloudResult<ResearchReport> api_research_report(const CloudConn& conn, int64_t id) {
  auto r = cloud_request_typed<api_reply::Report<ResearchReport>>(
      conn, HttpMethod::Get, "/v1/research/" + std::to_string(id), std::nullopt, 60);
  if (!r) return Err{std::move(r.error())};
  return std::move(r->report);
}

CloudResult<ListReply<ResearchReport>> api_research_history(const CloudConn& conn) {
  using Reply = api_reply::Reports<ResearchReport, kOwnResearchReports>;
  // The limit sent is the hold's max_items, so the server sends no more entries than reading
  // keeps.
  auto r = cloud_request_typed<Reply>(conn, HttpMethod::Get,
                                      "/v1/research?limit=" + std::to_string(kOwnResearchReports.max_items),
                                      std::nullopt, 30);
  if (!r) return Err{std::move(r.error())};
  return listed(&Reply::reports, *r);
}

// ---- Admin panel ----

CloudResult<AdminOverview> api_admin_overview(const CloudConn& conn) {
  return cloud_request_typed<AdminOverview>(conn, HttpMethod::Get, "/v1/admin/overview",
                                            std::nullopt, 30);
}

CloudResult<ListReply<AdminUser>> api_admin_users(const CloudConn& conn) {
  // The `users` member is required; entries past kAdminClients are dropped as they are read and
  // counted in `held`.
  auto r = cloud_request_typed<api_reply::Users>(conn, HttpMethod::Get, "/v1/admin/users",
                                                 std::nullopt, 30);
  if (!r) return Err{std::move(r.error())};
  return listed(&api_reply::Users::users, *r);
}

CloudResult<CreatedClient> api_admin_create_user(const CloudConn& conn, const nlohmann::json& payload) {
  // The reply may hold a temporary password: its text is wiped once read.
  auto text = cloud_request_text(conn, HttpMethod::Post, "/v1/admin/users", payload, 45);
  if (!text) return Err{std::move(text.error())};
  auto r = read_reply<api_reply::Created>(*text);
  // Wiped before `r` is checked, so the text is cleared whether parsing worked or failed.
  wipe(*text);
  // A reply that does not fit the Created record becomes an unexpected-response failure, not a
  // refused status.
  if (!r) return Err{unexpected_response(r.error())};
  return CreatedClient{std::move(r->user), std::move(r->temp_password), r->email_sent,
                       std::move(r->email_error)};
}

CloudResult<Unit> api_admin_delete_user(const CloudConn& conn, std::string_view id) {
  return client_action(conn, id, HttpMethod::Delete, "", std::nullopt, 30);
}

CloudResult<std::optional<std::string>> api_admin_reset_password(const CloudConn& conn,
                                                                std::string_view id) {
  auto path = api_reply::client_path(conn, id, "/reset-password");
  if (!path) return Err{std::move(path.error())};
  // The reply's text and its parsed value hold the password: both are wiped once it is out.
  auto text = cloud_request_text(conn, HttpMethod::Post, *path, empty_object(), 30);
  if (!text) return Err{std::move(text.error())};
  // The reply is parsed to a tree here, so the password is held both in `text` and in the tree
  // until each is wiped.
  auto reply = parse_reply_json(*text);
  wipe(*text);
  if (!reply) return Err{unexpected_response(reply.error())};
  // The copy that is returned; the tree's own string is wiped on the next lines.
  std::optional<std::string> password = string_member(*reply, "temp_password");
  // The same conditions string_member checks, so the tree's string is wiped exactly when a
  // password was taken from it.
  if (auto it = reply->find("temp_password"); reply->is_object() && it != reply->end() && it->is_string())
    wipe(it->get_ref<std::string&>());
  return password;
}

CloudResult<Unit> api_admin_send_setup_link(const CloudConn& conn, std::string_view id) {
  return client_action(conn, id, HttpMethod::Post, "/send-setup", empty_object(), 45);
}

CloudResult<Unit> api_admin_send_reset_link(const CloudConn& conn, std::string_view id) {
  return client_action(conn, id, HttpMethod::Post, "/send-reset", empty_object(), 45);
}

CloudResult<Unit> api_admin_sign_out_user(const CloudConn& conn, std::string_view id) {
  return client_action(conn, id, HttpMethod::Post, "/sign-out", empty_object(), 30);
}

CloudResult<ListReply<Device>> api_admin_devices(const CloudConn& conn, std::string_view id) {
  auto path = api_reply::client_path(conn, id, "/devices");
  if (!path) return Err{std::move(path.error())};
  // A missing or null `devices` member reads as an empty list; entries past kClientComputers are
  // dropped and counted.
  auto r = cloud_request_typed<api_reply::Devices>(conn, HttpMethod::Get, *path, std::nullopt, 30);
  if (!r) return Err{std::move(r.error())};
  return listed(&api_reply::Devices::devices, *r);
}

CloudResult<Unit> api_admin_remove_device(const CloudConn& conn, std::string_view id,
                                          int64_t device) {
  // The device id goes in as a decimal segment, so device 7 gives ".../devices/7".
  return client_action(conn, id, HttpMethod::Delete, "/devices/" + std::to_string(device),
                       std::nullopt, 30);
}

std::string admin_list_path(std::string_view list, std::string_view user_filter) {
  // The limit asked for is the count the reply's list is held to.
  const uint64_t limit = list == "qa" ? kClientQaReports.max_items : kClientResearchReports.max_items;
  std::string path = "/v1/admin/" + std::string(list) + "?limit=" + std::to_string(limit);
  // When http_escape gives no value the parameter still goes out, empty, as "&user=".
  if (!user_filter.empty()) path += "&user=" + http_escape(user_filter).value_or(std::string());
  return path;
}

CloudResult<ListReply<ResearchReport>> api_admin_research(const CloudConn& conn, std::string_view user_filter) {
  using Reply = api_reply::Reports<ResearchReport, kClientResearchReports>;
  // The same limit is used both in the path and to hold the reply's list.
  auto r = cloud_request_typed<Reply>(conn, HttpMethod::Get, admin_list_path("research", user_filter), std::nullopt, 30);
  if (!r) return Err{std::move(r.error())};
  return listed(&Reply::reports, *r);
}

CloudResult<ListReply<QaReport>> api_admin_qa_reports(const CloudConn& conn, std::string_view user_filter) {
  using Reply = api_reply::Reports<QaReport, kClientQaReports>;
  auto r = cloud_request_typed<Reply>(conn, HttpMethod::Get, admin_list_path("qa", user_filter), std::nullopt, 30);
  if (!r) return Err{std::move(r.error())};
  return listed(&Reply::reports, *r);
}

CloudResult<std::string> api_admin_send_test_email(const CloudConn& conn) {
  // The body's `to` is empty; the reply's `to` names where the server sent the message.
  auto r = cloud_request_json(conn, HttpMethod::Post, "/v1/admin/email/test", Json{{"to", ""}}, 45);
  if (!r) return Err{std::move(r.error())};
  return string_member(*r, "to").value_or("");
}

CloudResult<Unit> api_admin_save_settings(const CloudConn& conn, bool allow_own_keys) {
  // Only whether the server accepted the setting matters; the reply is checked as JSON and
  // dropped.
  return dropped(conn, HttpMethod::Put, "/v1/admin/settings",
                 Json{{"allow_own_keys", allow_own_keys}}, 30);
}

}  // namespace vm
