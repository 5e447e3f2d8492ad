#pragma once
// Reply wrappers: the record a reply carries under one member (the reader names every wrapper
// "struct R"), and the counts their lists are held to.
#include <optional>
#include <string>
#include <vector>

#include "cloud/admin.h"
#include "cloud/conn.h"
#include "cloud/research.h"
#include "config/qa_report.h"
#include "json/codec.h"

namespace vm {

// The lists of reports the program asks for, each held to the `limit` its request sends:
// the user's own research runs, and the admin's lists of clients' runs and QA reports.
inline constexpr json::ListHold kOwnResearchReports{100, "reports"};
inline constexpr json::ListHold kClientResearchReports{150, "reports"};
inline constexpr json::ListHold kClientQaReports{150, "reports"};

// A list a reply brought, as far as it was kept, and what its reading left out (of it or of
// the lists in its entries), for the user to be told.
template <class T>
struct ListReply {
  std::vector<T> items;
  json::HeldLists held;

  bool operator==(const ListReply&) const = default;
};

}  // namespace vm

namespace vm::api_reply {

template <class T>
struct Report {
  T report;
};
template <class T, const json::ListHold& Hold>
struct Reports {
  std::vector<T> reports;
  json::HeldLists held;
};
struct Users {
  std::vector<AdminUser> users;
  json::HeldLists held;
};
struct User {
  AdminUser user;
};
struct Created {
  AdminUser user;
  std::optional<std::string> temp_password;
  bool email_sent = false;
  std::optional<std::string> email_error;
};
struct Devices {
  std::vector<Device> devices;
  json::HeldLists held;
};

// "/v1/admin/users/{id}{suffix}" with the id as one percent-encoded segment; an empty id
// fails before anything is sent.
CloudResult<std::string> client_path(const CloudConn& conn, std::string_view id,
                                     std::string_view suffix);

}  // namespace vm::api_reply

// `report`, `reports`, `users` and `user` are required and refuse null; `devices` may be
// missing or null (both the empty list).
template <class T>
struct vm::json::RecordTraits<vm::api_reply::Report<T>> {
  using R = vm::api_reply::Report<T>;
  static constexpr std::string_view name = "R";
  static constexpr auto fields = std::make_tuple(field("report", &R::report, kRequired));
};

template <class T, const vm::json::ListHold& Hold>
struct vm::json::RecordTraits<vm::api_reply::Reports<T, Hold>> {
  using R = vm::api_reply::Reports<T, Hold>;
  static constexpr std::string_view name = "R";
  static constexpr auto fields = std::make_tuple(field_with<HeldList<Hold>>("reports", &R::reports, kRequired));
  static constexpr auto held = &R::held;
};

template <>
struct vm::json::RecordTraits<vm::api_reply::Users> {
  using R = vm::api_reply::Users;
  static constexpr std::string_view name = "R";
  static constexpr auto fields = std::make_tuple(field_with<HeldList<kAdminClients>>("users", &R::users, kRequired));
  static constexpr auto held = &R::held;
};

template <>
struct vm::json::RecordTraits<vm::api_reply::User> {
  using R = vm::api_reply::User;
  static constexpr std::string_view name = "R";
  static constexpr auto fields = std::make_tuple(field("user", &R::user, kRequired));
};

template <>
struct vm::json::RecordTraits<vm::api_reply::Created> {
  using R = vm::api_reply::Created;
  static constexpr std::string_view name = "R";
  static constexpr auto fields = std::make_tuple(
      field("user", &R::user, kRequired), field("temp_password", &R::temp_password),
      field("email_sent", &R::email_sent), field_with<HeldText<kMaxMessageChars>>("email_error", &R::email_error));
};

template <>
struct vm::json::RecordTraits<vm::api_reply::Devices> {
  using R = vm::api_reply::Devices;
  static constexpr std::string_view name = "R";
  static constexpr auto fields =
      std::make_tuple(field_with<HeldList<kClientComputers>>("devices", &R::devices, kDefault | kNullAsEmpty));
  static constexpr auto held = &R::held;
};
