/*
 * Describes the signed-in account as the server reports it. A Me record holds an optional token,
 * the user's details, limits per day and month, current usage counts, readiness flags, and the
 * optional status of the account's own keys. Each RecordTraits specialisation gives the record a
 * name and pairs JSON member names with member pointers for the json codec. The nested records
 * (MeUser, MeLimits, MeUsage, OwnKey, OwnDfsKey) each have their own specialisation, which Me's
 * fields refer to by type. Every record has a defaulted equality, so two replies can be compared
 * member by member.
 */
#pragma once
// The signed-in account as the server describes it (sign-in and account replies).
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cloud/conn.h"
#include "platform/http.h"
#include "json/codec.h"

namespace vm {

struct MeUser {
  std::string id;
  std::string email;
  std::string name;
  // Only the exact text "admin" counts as an administrator; an empty or other role is a client.
  std::string role;  // "admin" for an administrator; anything else is a client
  std::string plan;
  std::string status;
  bool paid = false;
  // Kept as text for display; it is not parsed as a date.
  std::optional<std::string> paid_until;  // display text

  bool operator==(const MeUser&) const = default;
};

// Absent means the server sets no limit ("unlimited").
struct MeLimits {
  // These are optional, unlike the plain counts in MeUsage. A missing limit stays distinct from a
  // limit of 0.
  std::optional<int64_t> searches_per_day;
  std::optional<int64_t> qa_per_day;
  std::optional<int64_t> research_per_day;
  std::optional<int64_t> searches_per_month;
  std::optional<int64_t> qa_per_month;
  std::optional<int64_t> research_per_month;
  std::optional<int64_t> devices;

  bool operator==(const MeLimits&) const = default;
};

struct MeUsage {
  // Each count starts at 0, so a usage member the reply leaves out reads as no use.
  int64_t searches_today = 0;
  int64_t qa_today = 0;
  int64_t research_today = 0;
  int64_t searches_month = 0;
  int64_t qa_month = 0;
  int64_t research_month = 0;
  int64_t devices = 0;

  bool operator==(const MeUsage&) const = default;
};

// The account's own Scrapeless key.
struct OwnKey {
  bool set = false;
  bool enabled = false;
  // Only a short hint of the key is held, never the key itself.
  std::string last4;
  bool active = false;

  bool operator==(const OwnKey&) const = default;
};

// The account's own DataForSEO login.
struct OwnDfsKey {
  bool set = false;
  bool enabled = false;
  std::string login_hint;
  bool active = false;

  bool operator==(const OwnDfsKey&) const = default;
};

struct Me {
  // Present only in replies that issue one; cloud_request_me rejects a token that fails
  // is_valid_token.
  std::optional<std::string> token;  // issued with a sign-in reply; secret, never logged
  MeUser user;
  MeLimits limits;
  MeUsage usage;
  bool cloud_ready = false;
  bool own_keys_allowed = false;
  // Absent when the reply carries no own_key member; set, enabled and active then have no value to
  // read.
  std::optional<OwnKey> own_key;
  bool research_ready = false;
  std::optional<OwnDfsKey> own_dfs_key;

  bool operator==(const Me&) const = default;
};

// The typed request with Me as the record. A token in the reply that could not travel in a
// header (anything but printable ASCII without spaces) fails as an unexpected response.
CloudResult<Me> cloud_request_me(const CloudConn& conn, HttpMethod method, std::string_view path,
                                 const std::optional<nlohmann::json>& body,
                                 uint32_t timeout_seconds);

// Reads a Me reply text by the common record rule.
Result<Me> read_me(std::string_view text);

}  // namespace vm

// The name string identifies the record to the codec; the order of fields follows the struct's
// members.
template <>
struct vm::json::RecordTraits<vm::MeUser> {
  static constexpr std::string_view name = "MeUser";
  // id is read with plain field; every other text member goes through
  // field_with<HeldText<kMaxLineChars>>.
  static constexpr auto fields = std::make_tuple(
      field("id", &MeUser::id), field_with<HeldText<kMaxLineChars>>("email", &MeUser::email), field_with<HeldText<kMaxLineChars>>("name", &MeUser::name),
      field_with<HeldText<kMaxLineChars>>("role", &MeUser::role), field_with<HeldText<kMaxLineChars>>("plan", &MeUser::plan),
      field_with<HeldText<kMaxLineChars>>("status", &MeUser::status), field("paid", &MeUser::paid),
      field_with<HeldText<kMaxLineChars>>("paid_until", &MeUser::paid_until));
};

template <>
struct vm::json::RecordTraits<vm::MeLimits> {
  static constexpr std::string_view name = "MeLimits";
  static constexpr auto fields = std::make_tuple(
      field("searches_per_day", &MeLimits::searches_per_day),
      field("qa_per_day", &MeLimits::qa_per_day),
      field("research_per_day", &MeLimits::research_per_day),
      field("searches_per_month", &MeLimits::searches_per_month),
      field("qa_per_month", &MeLimits::qa_per_month),
      field("research_per_month", &MeLimits::research_per_month),
      field("devices", &MeLimits::devices));
};

template <>
struct vm::json::RecordTraits<vm::MeUsage> {
  static constexpr std::string_view name = "MeUsage";
  static constexpr auto fields = std::make_tuple(
      field("searches_today", &MeUsage::searches_today), field("qa_today", &MeUsage::qa_today),
      field("research_today", &MeUsage::research_today),
      field("searches_month", &MeUsage::searches_month), field("qa_month", &MeUsage::qa_month),
      field("research_month", &MeUsage::research_month), field("devices", &MeUsage::devices));
};

template <>
struct vm::json::RecordTraits<vm::OwnKey> {
  static constexpr std::string_view name = "OwnKey";
  static constexpr auto fields =
      std::make_tuple(field("set", &OwnKey::set), field("enabled", &OwnKey::enabled),
                      field_with<HeldText<kMaxLineChars>>("last4", &OwnKey::last4), field("active", &OwnKey::active));
};

template <>
struct vm::json::RecordTraits<vm::OwnDfsKey> {
  static constexpr std::string_view name = "OwnDfsKey";
  static constexpr auto fields =
      std::make_tuple(field("set", &OwnDfsKey::set), field("enabled", &OwnDfsKey::enabled),
                      field_with<HeldText<kMaxLineChars>>("login_hint", &OwnDfsKey::login_hint), field("active", &OwnDfsKey::active));
};

template <>
struct vm::json::RecordTraits<vm::Me> {
  static constexpr std::string_view name = "Me";
  // user, limits, usage, own_key and own_dfs_key are read through the specialisations above.
  static constexpr auto fields = std::make_tuple(
      field("token", &Me::token), field("user", &Me::user), field("limits", &Me::limits),
      field("usage", &Me::usage), field("cloud_ready", &Me::cloud_ready),
      field("own_keys_allowed", &Me::own_keys_allowed), field("own_key", &Me::own_key),
      field("research_ready", &Me::research_ready), field("own_dfs_key", &Me::own_dfs_key));
};
