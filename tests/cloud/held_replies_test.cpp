// Every list of every server reply is held to its count as it is read, and the whole reply to
// a count of values before it is laid out for reading. Each reply record is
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
#include "stand_in.h"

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

// A value whose every held list is at its count, each entry as full again, and every record
// that may be absent given: the fullest reply the record keeps.
template <class T>
void fill_to_counts(T& value);

template <class M, class C>
void fill_member(M& member) {
  if constexpr (is_held_list<C>::value) {
    member.resize(C::hold.max_items);
    for (auto& item : member) fill_to_counts(item);
  } else if constexpr (json::Record<M>) {
    fill_to_counts(member);
  } else if constexpr (is_optional<M>::value) {
    if constexpr (json::Record<typename M::value_type>) fill_to_counts(member.emplace());
  }
}

template <class T>
void fill_to_counts(T& value) {
  if constexpr (json::Record<T>) {
    std::apply(
        [&](const auto&... f) {
          (fill_member<typename std::remove_cvref_t<decltype(f)>::member_type,
                       typename std::remove_cvref_t<decltype(f)>::codec>(value.*(f.member)),
           ...);
        },
        json::RecordTraits<T>::fields);
  }
}

// Every reply the program keeps, at its fullest, holds a third of the values a reply may hold
// at most: the count refuses no reply for its size, with room for members the program does
// not read.
TYPED_TEST(HeldReplies, TheFullestReplyHoldsAThirdOfTheValuesAReplyMayHold) {
  TypeParam full{};
  fill_to_counts(full);
  const std::string text = json::to_compact(full);
  const uint64_t values = json::Document::tokenize(text).events().size() - 1;
  EXPECT_LE(values * 3, kMaxReplyValues) << values << " values in " << text.size() << " bytes";
  auto read = read_reply<TypeParam>(text);
  ASSERT_TRUE(read.ok()) << read.error();
}

// The counts are what the requests ask for.
TEST(HeldReplyCounts, TheListRequestsAskForTheirCounts) {
  EXPECT_EQ(admin_list_path("research", ""), "/v1/admin/research?limit=" + std::to_string(kClientResearchReports.max_items));
  EXPECT_EQ(admin_list_path("qa", ""), "/v1/admin/qa?limit=" + std::to_string(kClientQaReports.max_items));
  EXPECT_EQ(KeywordResearchRequest{}.limit, kKeywordIdeas.max_items);
}

// {"ideas":[{},{},...]}: 2 values an idea and 5 more.
std::string empty_ideas(size_t count) {
  std::string out = "{\"ideas\":[";
  out.reserve(count * 3 + 12);
  for (size_t i = 0; i < count; ++i) out += i ? ",{}" : "{}";
  return out + "]}";
}

class ReplyValues : public testing::StandInTest {};

// A tester's 9 MB reply of 3,000,000 ideas (6 million values) reads and keeps its first 100;
// one of 4,000,000 (8,000,005 values) is refused at the value past kMaxReplyValues (the
// closing brace of its 3,999,999th idea), read by its record or by another.
TEST_F(ReplyValues, AReplyPastItsCountIsRefusedWhereTheCountRunsOut) {
  sign_in();
  server::Fault within;
  within.path = "/v1/research/keywords";
  within.status = 200;
  within.body = empty_ideas(3'000'000);
  fault(within);
  KeywordResearchRequest request;
  request.seed = "espresso";
  request.country = "US";
  auto kept = api_keyword_research(conn_, request);
  ASSERT_TRUE(kept.ok()) << kept.error().message;
  EXPECT_EQ(kept->ideas.size(), kKeywordIdeas.max_items);
  EXPECT_EQ(kept->held.sent, 3'000'000u);

  const uint64_t idea = kMaxReplyValues / 2 - 2;  // 0-based: its `}` is value kMaxReplyValues + 1
  const std::string refused = "Unexpected server response: more than " + std::to_string(kMaxReplyValues) +
                              " values at line 1 column " + std::to_string(11 + 3 * idea + 1);
  server::Fault past;
  past.status = 200;
  past.body = empty_ideas(4'000'000);
  past.times = 2;
  fault(past);
  auto ideas = api_keyword_research(conn_, request);
  ASSERT_FALSE(ideas.ok());
  EXPECT_EQ(ideas.error().message, refused);
  EXPECT_EQ(ideas.error().status, 0);
  auto me = cloud_request_me(conn_, HttpMethod::Get, "/v1/me", std::nullopt, 20);  // `ideas` is no member of it
  ASSERT_FALSE(me.ok());
  EXPECT_EQ(me.error().message, refused);
}

// The replies read whole as a value (an action's reply, a refusal's body) build a tree of
// each value: they are held to kMaxReplyTreeValues.
TEST_F(ReplyValues, AValueReplyIsHeldToTheTreesCount) {
  sign_in();
  const size_t within = (kMaxReplyTreeValues - 5) / 2;  // ideas of kMaxReplyTreeValues values and no more
  server::Fault f;
  f.path = "/v1/me/key";
  f.status = 200;
  f.body = empty_ideas(within);
  fault(f);
  EXPECT_TRUE(api_remove_own_key(conn_).ok());
  f.body = empty_ideas(within + 1);
  fault(f);
  auto dropped = api_remove_own_key(conn_);
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error().message.rfind("Unexpected server response: more than " +
                                              std::to_string(kMaxReplyTreeValues) + " values at line 1 column ",
                                          0),
            0u)
      << dropped.error().message;
  // A refusal past it is named by its status.
  f.status = 400;
  f.body = "{\"error\":\"Slow down\"," + empty_ideas(within + 1).substr(1);
  fault(f);
  auto refused = api_remove_own_key(conn_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Server returned HTTP 400 Bad Request");
  f.body = "{\"error\":\"Slow down\"," + empty_ideas(within - 10).substr(1);
  fault(f);
  EXPECT_EQ(api_remove_own_key(conn_).error().message, "Slow down");
}

}  // namespace
}  // namespace vm
