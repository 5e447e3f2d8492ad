#pragma once
// What the admin panel exchanges with the server: client accounts, their computers, the
// server's overview and settings, and the body of the create and edit client requests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cloud/conn.h"
#include "json/codec.h"
#include "platform/result.h"

namespace vm {

// The texts of a client account that the admin's editor shows and sends back, one bit each.
enum ClientText : uint8_t {
  kClientEmail = 1,
  kClientName = 2,
  kClientRole = 4,
  kClientStatus = 8,
  kClientPlan = 16,
  kClientPaidUntil = 32,
  kClientNotes = 64,
  kClientOwnKeys = 128,
};

// Limits (the six caps and max_devices): -1 unlimited, 0 the server's default, else the limit.
// The texts the editor sends back are kept as the server sent them (up to kMaxKeptChars): the
// card holds them to its places when it is made, not here.
struct AdminUser {
  std::string id;  // the path segment of every per-client request
  std::string email;
  std::string name;
  std::string role;    // "user" or "admin"
  std::string status;  // "active" or "suspended"
  std::string plan;
  bool paid = false;
  std::optional<std::string> paid_until;  // "YYYY-MM-DD"; absent: no end date
  int64_t daily_search_cap = 0;
  int64_t daily_qa_cap = 0;
  std::string notes;
  std::string own_keys;  // "default" (also when empty), "allow" or "deny"
  bool has_own_key = false;
  bool own_key_enabled = false;
  int64_t daily_research_cap = 0;
  bool has_dfs_key = false;
  bool dfs_key_enabled = false;
  int64_t research_today = 0;
  int64_t research_30d = 0;
  std::optional<std::string> created_at;
  std::optional<std::string> last_login_at;
  std::string app_version;
  std::optional<std::string> app_seen_at;
  int64_t searches_today = 0;
  int64_t qa_today = 0;
  int64_t searches_30d = 0;
  int64_t qa_30d = 0;
  int64_t qa_passed_30d = 0;
  int64_t monthly_search_cap = 0;
  int64_t monthly_qa_cap = 0;
  int64_t monthly_research_cap = 0;
  int64_t max_devices = 0;
  int64_t searches_month = 0;
  int64_t qa_month = 0;
  int64_t research_month = 0;
  int64_t devices = 0;  // computers signed in now (a count)
  // The ClientText bits of the texts that came longer than kMaxKeptChars: held to it, for
  // showing only; the editor never sends them back.
  uint8_t held = 0;

  bool operator==(const AdminUser&) const = default;
};

// Holds the editable texts of a record just read to kMaxKeptChars, marking each one cut.
void keep_client_texts(AdminUser& user);

// How many clients the admin's list keeps, and computers a client's panel: past these the
// server's entries are dropped as they are read, and the admin is told (json::HeldList).
// The tab is made for thousands of clients; a panel lists a client's computers in rows.
inline constexpr json::ListHold kAdminClients{10000, "clients"};
inline constexpr json::ListHold kClientComputers{100, "computers"};

// One computer signed in to a client account.
struct Device {
  int64_t id = 0;  // last path segment of the request that removes it
  std::string name;
  std::string app_version;
  bool current = false;
  bool legacy = false;  // runs an older version of the program
  std::optional<std::string> first_seen;
  std::optional<std::string> last_seen;

  bool operator==(const Device&) const = default;
};

struct AdminSettings {
  bool allow_own_keys = false;

  bool operator==(const AdminSettings&) const = default;
};

struct AdminOverview {
  int64_t users = 0;
  int64_t active = 0;
  int64_t suspended = 0;
  int64_t paid = 0;
  int64_t searches_today = 0;
  int64_t qa_today = 0;
  int64_t qa_7d = 0;
  int64_t qa_passed_7d = 0;
  bool cloud_ready = false;
  bool email_ready = false;
  bool research_ready = false;
  int64_t research_today = 0;
  bool downloads_ready = false;
  int64_t downloads_7d = 0;
  int64_t downloads_total = 0;
  AdminSettings settings;

  bool operator==(const AdminOverview&) const = default;
};

// The admin's client editor form.
struct ClientForm {
  std::string email;
  std::string name;
  std::string role = "user";  // "user" or "admin"
  std::string status;         // "active" or "suspended" when editing; empty for a new client
  std::string plan = "standard";
  std::string paid_until;  // "YYYY-MM-DD"; blank for no end date
  std::string notes;
  std::string password;  // new clients only; blank lets the server make a temporary one
  std::string own_keys = "default";
  int64_t daily_search_cap = 0;
  int64_t daily_qa_cap = 0;
  int64_t daily_research_cap = 0;
  int64_t monthly_search_cap = 0;
  int64_t monthly_qa_cap = 0;
  int64_t monthly_research_cap = 0;
  int64_t max_devices = 0;
  bool paid = false;
  bool send_email = false;  // new clients only: e-mail a link to set the password
  // The ClientText bits of the texts opened too long to keep whole: shown read-only and
  // left out of the payload, so the server keeps them as they are.
  uint8_t held = 0;

  bool operator==(const ClientForm&) const = default;
};

Status<> read_admin_user(json::Reader& r, AdminUser& out);
Result<AdminUser> read_admin_user(std::string_view text);
// The `devices` member of the computers reply: null gives none; otherwise an array.
Status<> read_devices(json::Reader& r, std::vector<Device>& out);
// An object, or an array of one boolean; null and anything else fail.
Status<> read_admin_settings(json::Reader& r, AdminSettings& out);
Result<AdminOverview> read_admin_overview(std::string_view text);

// The create (`new_client`) or edit body made from the form, without the form's held texts.
// Keys come out sorted.
nlohmann::json admin_client_payload(const ClientForm& form, bool new_client);

// PATCH /v1/admin/users/{id} with `body` (a client payload, {"status": ...} or
// {"paid": ...}); returns the account as the server now has it.
CloudResult<AdminUser> admin_update_user(const CloudConn& conn, std::string_view id,
                                         const nlohmann::json& body);

}  // namespace vm

template <>
struct vm::json::RecordTraits<vm::AdminUser> {
  using R = vm::AdminUser;
  static constexpr std::string_view name = "AdminUser";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("email", &R::email), field("name", &R::name), field("role", &R::role),
      field("status", &R::status), field("plan", &R::plan), field("paid", &R::paid),
      field("paid_until", &R::paid_until), field("daily_search_cap", &R::daily_search_cap),
      field("daily_qa_cap", &R::daily_qa_cap), field("notes", &R::notes), field("own_keys", &R::own_keys),
      field("has_own_key", &R::has_own_key), field("own_key_enabled", &R::own_key_enabled),
      field("daily_research_cap", &R::daily_research_cap), field("has_dfs_key", &R::has_dfs_key),
      field("dfs_key_enabled", &R::dfs_key_enabled), field("research_today", &R::research_today),
      field("research_30d", &R::research_30d), field_with<HeldText<kMaxLineChars>>("created_at", &R::created_at),
      field_with<HeldText<kMaxLineChars>>("last_login_at", &R::last_login_at), field_with<HeldText<kMaxLineChars>>("app_version", &R::app_version),
      field_with<HeldText<kMaxLineChars>>("app_seen_at", &R::app_seen_at), field("searches_today", &R::searches_today),
      field("qa_today", &R::qa_today), field("searches_30d", &R::searches_30d),
      field("qa_30d", &R::qa_30d), field("qa_passed_30d", &R::qa_passed_30d),
      field("monthly_search_cap", &R::monthly_search_cap),
      field("monthly_qa_cap", &R::monthly_qa_cap),
      field("monthly_research_cap", &R::monthly_research_cap),
      field("max_devices", &R::max_devices), field("searches_month", &R::searches_month),
      field("qa_month", &R::qa_month), field("research_month", &R::research_month),
      field("devices", &R::devices));
  static void finish(R& user) { vm::keep_client_texts(user); }
};

template <>
struct vm::json::RecordTraits<vm::Device> {
  using R = vm::Device;
  static constexpr std::string_view name = "Device";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field_with<HeldText<kMaxLineChars>>("name", &R::name), field_with<HeldText<kMaxLineChars>>("app_version", &R::app_version),
      field("current", &R::current), field("legacy", &R::legacy),
      field_with<HeldText<kMaxLineChars>>("first_seen", &R::first_seen), field_with<HeldText<kMaxLineChars>>("last_seen", &R::last_seen));
};

template <>
struct vm::json::RecordTraits<vm::AdminSettings> {
  using R = vm::AdminSettings;
  static constexpr std::string_view name = "AdminSettings";
  static constexpr auto fields = std::make_tuple(field("allow_own_keys", &R::allow_own_keys));
};

template <>
struct vm::json::RecordTraits<vm::AdminOverview> {
  using R = vm::AdminOverview;
  static constexpr std::string_view name = "AdminOverview";
  static constexpr auto fields = std::make_tuple(
      field("users", &R::users), field("active", &R::active), field("suspended", &R::suspended),
      field("paid", &R::paid), field("searches_today", &R::searches_today),
      field("qa_today", &R::qa_today), field("qa_7d", &R::qa_7d),
      field("qa_passed_7d", &R::qa_passed_7d), field("cloud_ready", &R::cloud_ready),
      field("email_ready", &R::email_ready), field("research_ready", &R::research_ready),
      field("research_today", &R::research_today), field("downloads_ready", &R::downloads_ready),
      field("downloads_7d", &R::downloads_7d), field("downloads_total", &R::downloads_total),
      field("settings", &R::settings));
};
