// Every list of every server reply is held to its count as it is read. Each reply record is
// fed a reply whose every list (in it, in its records, in the first entry of each list) holds
// one entry more than its count, made from the record's own field table, so a list added
// later is fed too; the reading keeps the count and says what it left out. The compile-time
// walk of the same tables (json::lists_held) refuses a reply with a list read whole.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cloud/api.h"
#include "cloud/api_replies.h"
#include "cloud/qa_job.h"
#include "cloud/request.h"
#include "config/app_config.h"
#include "search/search.h"

namespace vm {
namespace {

using Json = nlohmann::json;
using json::detail::is_held_list;
using json::detail::is_optional;

// The settings file's own lists are bounded where they grow (push_history_entry, ...), not as
// they are read: a file may hold more, and reads whole.
static_assert(!json::lists_held<AppConfig>());
static_assert(json::lists_held<QaReport>(), "a stored report's lists come from the server");

template <class T>
Json over_count();

// A value for a member: lists one past their count, records filled the same way, anything
// else left to its default (nothing).
template <class M, class C>
std::optional<Json> member_over_count() {
  if constexpr (is_held_list<C>::value) {
    using Item = typename M::value_type;
    Json list = Json::array();
    list.push_back(over_count<Item>());  // the first entry with its own lists past their counts
    for (uint64_t i = 0; i < C::hold.max_items; ++i) {
      if constexpr (json::Record<Item>)
        list.push_back(Json::object());
      else
        list.push_back("");
    }
    return list;
  } else if constexpr (json::Record<M>) {
    return over_count<M>();
  } else if constexpr (is_optional<M>::value) {
    if constexpr (json::Record<typename M::value_type>) return over_count<typename M::value_type>();
    return std::nullopt;
  } else {
    return std::nullopt;
  }
}

template <class T>
Json over_count() {
  if constexpr (json::Record<T>) {
    Json out = Json::object();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using F = std::remove_cvref_t<decltype(f)>;
                if (auto v = member_over_count<typename F::member_type, typename F::codec>()) out[std::string(f.key)] = *v;
              }(),
              ...);
        },
        json::RecordTraits<T>::fields);
    return out;
  } else {
    return "";
  }
}

// Checks what over_count sent was held; returns how many lists were cut in the value.
template <class T>
uint64_t expect_held(const T& value, const std::string& where);

template <class M, class C>
uint64_t member_held(const M& member, const std::string& where) {
  if constexpr (is_held_list<C>::value) {
    EXPECT_EQ(member.size(), C::hold.max_items) << where;
    if (member.empty()) return 1;
    return 1 + expect_held(member.front(), where + "[0]");
  } else if constexpr (json::Record<M>) {
    return expect_held(member, where);
  } else if constexpr (is_optional<M>::value) {
    if constexpr (json::Record<typename M::value_type>) {
      EXPECT_TRUE(member.has_value()) << where;
      return member ? expect_held(*member, where) : 0;
    }
    return 0;
  } else {
    return 0;
  }
}

template <class T>
uint64_t expect_held(const T& value, const std::string& where) {
  if constexpr (json::Record<T>) {
    uint64_t lists = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using F = std::remove_cvref_t<decltype(f)>;
                lists += member_held<typename F::member_type, typename F::codec>(value.*(f.member),
                                                                                 where + "." + std::string(f.key));
              }(),
              ...);
        },
        json::RecordTraits<T>::fields);
    if constexpr (requires { json::RecordTraits<T>::held; }) {
      const json::HeldLists& held = value.*(json::RecordTraits<T>::held);
      EXPECT_EQ(held.lists, lists) << where << ": the record keeps what its lists left out";
      if (lists > 0) {
        EXPECT_EQ(held.sent, held.kept + 1) << where;
        EXPECT_FALSE(held.noun.empty()) << where;
      }
    }
    return lists;
  } else {
    return 0;
  }
}

// Every reply record the server client reads (cloud_request_typed and read_reply).
template <class T>
class HeldReplies : public ::testing::Test {};
using Replies = ::testing::Types<
    Me, QaStart, QaJobState, api_reply::Report<QaReport>, api_reply::Report<ResearchReport>,
    api_reply::Reports<ResearchReport, kOwnResearchReports>, api_reply::Reports<ResearchReport, kClientResearchReports>,
    api_reply::Reports<QaReport, kClientQaReports>, api_reply::Users, api_reply::User, api_reply::Created,
    api_reply::Devices, KeywordsResult, AdminOverview, SearchHtml>;
TYPED_TEST_SUITE(HeldReplies, Replies);

TYPED_TEST(HeldReplies, EveryListKeepsItsCountAndTheReplySaysWhatWasLeftOut) {
  static_assert(json::lists_held<TypeParam>());
  const std::string text = over_count<TypeParam>().dump();
  auto read = read_reply<TypeParam>(text);
  ASSERT_TRUE(read.ok()) << read.error();
  expect_held(*read, std::string(json::RecordTraits<TypeParam>::name));
}

// The counts are what the requests ask for.
TEST(HeldReplyCounts, TheListRequestsAskForTheirCounts) {
  EXPECT_EQ(admin_list_path("research", ""), "/v1/admin/research?limit=" + std::to_string(kClientResearchReports.max_items));
  EXPECT_EQ(admin_list_path("qa", ""), "/v1/admin/qa?limit=" + std::to_string(kClientQaReports.max_items));
  EXPECT_EQ(KeywordResearchRequest{}.limit, kKeywordIdeas.max_items);
}

}  // namespace
}  // namespace vm
