/*
 * Reads the admin replies from JSON and builds the body sent when a client is created or edited. A
 * bitmask (held) links the two. keep_client_texts sets a bit for each text it could not keep
 * whole, and admin_client_payload drops those keys so a cut text is never sent back over the
 * server's full one. admin_update_user sends that body with PATCH to one client's path and returns
 * the user from the reply.
 */
#include "cloud/admin.h"

#include "cloud/api_replies.h"
#include "cloud/request.h"
#include "platform/utf8.h"

namespace vm {

void keep_client_texts(AdminUser& u) {
  // Cleared first, so bits from an earlier read never survive into this one.
  u.held = 0;
  auto keep = [&](std::string& text, ClientText bit) {
    if (hold_text(text, kMaxKeptChars)) u.held |= bit;
  };
  keep(u.email, kClientEmail);
  keep(u.name, kClientName);
  keep(u.role, kClientRole);
  keep(u.status, kClientStatus);
  keep(u.plan, kClientPlan);
  // paid_until is optional; its bit can only be set when a value is present.
  if (u.paid_until) keep(*u.paid_until, kClientPaidUntil);
  keep(u.notes, kClientNotes);
  keep(u.own_keys, kClientOwnKeys);
}

Status<> read_admin_user(json::Reader& r, AdminUser& out) { return json::read_value(r, out); }

Result<AdminUser> read_admin_user(std::string_view text) { return json::read<AdminUser>(text); }

Status<> read_devices(json::Reader& r, std::vector<Device>& out) {
  // A JSON null is consumed and read as an empty list instead of failing the read.
  if (r.peek().kind == json::EventKind::Null) {
    r.next();
    out.clear();
    return ok_status();
  }
  return json::HeldList<kClientComputers>::read(r, out);
}

Status<> read_admin_settings(json::Reader& r, AdminSettings& out) { return json::read_value(r, out); }

Result<AdminOverview> read_admin_overview(std::string_view text) {
  return json::read<AdminOverview>(text);
}

nlohmann::json admin_client_payload(const ClientForm& form, bool new_client) {
  auto trimmed = [](const std::string& s) { return std::string(trim_white_space(s)); };
  nlohmann::json p = nlohmann::json::object();
  p["email"] = trimmed(form.email);
  p["name"] = trimmed(form.name);
  // Any role other than "admin", including an empty one, is sent as "user".
  p["role"] = form.role == "admin" ? "admin" : "user";
  std::string plan = trimmed(form.plan);
  // A blank plan is sent as "standard".
  p["plan"] = plan.empty() ? std::string("standard") : plan;
  p["paid"] = form.paid;
  p["paid_until"] = trimmed(form.paid_until);
  p["daily_search_cap"] = form.daily_search_cap;
  p["daily_qa_cap"] = form.daily_qa_cap;
  p["daily_research_cap"] = form.daily_research_cap;
  p["monthly_search_cap"] = form.monthly_search_cap;
  p["monthly_qa_cap"] = form.monthly_qa_cap;
  p["monthly_research_cap"] = form.monthly_research_cap;
  p["max_devices"] = form.max_devices;
  p["note"] = form.notes;  // the server's body key is `note`, its record's `notes`
  p["own_keys"] = form.own_keys == "deny" ? "deny" : form.own_keys == "allow" ? "allow" : "default";
  // An empty status leaves the key out.
  if (!form.status.empty()) p["status"] = form.status;
  if (new_client) {
    // Sent as typed: surrounding blanks may be part of the password.
    if (!trim_white_space(form.password).empty()) p["password"] = form.password;
    // Sent only when creating a client.
    p["send_email"] = form.send_email;
  }
  // A text the window could not keep whole is not sent at all: cut, it would replace the
  // server's whole text.
  for (auto [bit, key] : {std::pair{kClientEmail, "email"}, {kClientName, "name"}, {kClientRole, "role"},
                          {kClientStatus, "status"}, {kClientPlan, "plan"}, {kClientPaidUntil, "paid_until"},
                          {kClientNotes, "note"}, {kClientOwnKeys, "own_keys"}})
    if (form.held & bit) p.erase(key);
  return p;
}

CloudResult<AdminUser> admin_update_user(const CloudConn& conn, std::string_view id,
                                         const nlohmann::json& body) {
  // The id comes from a reply: as one encoded segment it can never reach another path.
  auto path = api_reply::client_path(conn, id, "");
  // A failure to build the path is returned before any request is made.
  if (!path) return Err{std::move(path.error())};
  auto reply = cloud_request_typed<api_reply::User>(conn, HttpMethod::Patch, *path, body, 30);
  if (!reply) return Err{std::move(reply.error())};
  return std::move(reply->user);
}

}  // namespace vm
