// Lists held to a count as they are read (HeldList): the entries past the count are skipped
// unread, texts in them are held too, and the records that keep what was left out get it,
// their own lists' and those of the records in them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "test_records.h"

namespace jt {

using vm::json::HeldLists;
using vm::json::ListHold;

inline constexpr ListHold kShelfChecks{3, "checks"};
inline constexpr ListHold kShelfTags{2, "tags"};
inline constexpr ListHold kBoxShelves{2, "shelves"};

struct Shelf {
  std::vector<Check> checks;
  std::vector<std::string> tags;
  HeldLists held;
  bool operator==(const Shelf&) const = default;
};

struct Box {
  std::vector<Shelf> shelves;
  std::optional<Shelf> spare;
  HeldLists held;
  bool operator==(const Box&) const = default;
};

// A record that keeps no count of its own: what its lists leave out goes on to the read.
struct Crate {
  Shelf shelf;
  std::vector<Shelf> plain;  // read whole
};

}  // namespace jt

template <>
struct vm::json::RecordTraits<jt::Shelf> {
  using S = jt::Shelf;
  static constexpr std::string_view name = "Shelf";
  static constexpr auto fields =
      std::make_tuple(field_with<HeldList<jt::kShelfChecks>>("checks", &S::checks, kDefault | kNullAsEmpty),
                      field_with<HeldList<jt::kShelfTags, HeldText<5>>>("tags", &S::tags));
  static constexpr auto held = &S::held;
};

template <>
struct vm::json::RecordTraits<jt::Box> {
  static constexpr std::string_view name = "Box";
  static constexpr auto fields = std::make_tuple(field_with<HeldList<jt::kBoxShelves>>("shelves", &jt::Box::shelves),
                                                 field("spare", &jt::Box::spare));
  static constexpr auto held = &jt::Box::held;
};

template <>
struct vm::json::RecordTraits<jt::Crate> {
  static constexpr std::string_view name = "Crate";
  static constexpr auto fields = std::make_tuple(field("shelf", &jt::Crate::shelf), field("plain", &jt::Crate::plain));
};

namespace vm::json {
namespace {

// Every list a value may hold is held, or the value says it is not.
static_assert(lists_held<jt::Shelf>());
static_assert(lists_held<jt::Box>());
static_assert(lists_held<std::optional<jt::Box>>());
static_assert(!lists_held<jt::Crate>(), "a list read whole inside a record");
static_assert(!lists_held<jt::Settings>());
static_assert(!lists_held<std::vector<jt::Shelf>>(), "a list read whole at the root");
struct Loose {
  nlohmann::json any;
};
}  // namespace
}  // namespace vm::json

template <>
struct vm::json::RecordTraits<vm::json::Loose> {
  static constexpr std::string_view name = "Loose";
  static constexpr auto fields = std::make_tuple(field("any", &vm::json::Loose::any));
};

namespace vm::json {
namespace {

static_assert(!lists_held<Loose>(), "any JSON value may hold lists of any length");

std::string items(size_t n, std::string_view item) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::string(item);
  return out + "]";
}

TEST(HeldList, KeepsTheFirstEntriesUpToItsCountAndNotesWhatCameBeyond) {
  struct Case {
    const char* what;
    std::string text;
    size_t checks, tags;
    HeldLists held;  // compared member by member
  } cases[] = {
      {"under the counts", R"({"checks":[{},{"key":"k"}],"tags":["a"]})", 2, 1, {}},
      {"at the counts", R"({"checks":[{},{},{}],"tags":["a","b"]})", 3, 2, {}},
      {"null as none", R"({"checks":null,"tags":[]})", 0, 0, {}},
      {"past the count", R"({"checks":)" + items(5, "{}") + "}", 3, 0, {1, "checks", 5, 3}},
      // Entries past the count are never read: what they hold cannot fail the read.
      {"unread past the count", R"({"checks":[{},{},{},{"key":5},"x",null,[1,2,3,4]]})", 3, 0, {1, "checks", 7, 3}},
      {"the list that lost the most is named", R"({"checks":)" + items(5, "{}") + R"(,"tags":)" + items(9, "\"t\"") + "}",
       3, 2, {2, "tags", 9, 2}},
      {"in the array form", "[" + items(4, "{}") + "," + items(3, "\"t\"") + "]", 3, 2, {2, "checks", 4, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto shelf = read<jt::Shelf>(c.text);
    ASSERT_TRUE(shelf.ok()) << shelf.error();
    EXPECT_EQ(shelf->checks.size(), c.checks);
    EXPECT_EQ(shelf->tags.size(), c.tags);
    EXPECT_EQ(shelf->held.lists, c.held.lists);
    EXPECT_EQ(shelf->held.noun, c.held.noun);
    EXPECT_EQ(shelf->held.sent, c.held.sent);
    EXPECT_EQ(shelf->held.kept, c.held.kept);
  }
}

TEST(HeldList, EntriesWithinTheCountAreReadAsEver) {
  // Texts are held to their length too; a bad entry within the count fails the whole read, as
  // does broken JSON anywhere, past the count included.
  auto shelf = read<jt::Shelf>(R"({"checks":[{"key":"play","status":"pass"}],"tags":["abcdefgh","b","c"]})");
  ASSERT_TRUE(shelf.ok()) << shelf.error();
  EXPECT_EQ(shelf->checks[0], (jt::Check{"play", "pass"}));
  EXPECT_EQ(shelf->tags, (std::vector<std::string>{"abcd\u2026", "b"}));

  auto bad = read<jt::Shelf>(R"({"checks":[{"key":5}]})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid type: integer `5`, expected a string at line 1 column 19");
  EXPECT_FALSE(read<jt::Shelf>(R"({"checks":[{},{},{},{},{"key":]})").ok());
  EXPECT_FALSE(read<jt::Shelf>(R"({"checks":[{},{},{},{})").ok());
  auto not_a_list = read<jt::Shelf>(R"({"checks":{}})");
  ASSERT_FALSE(not_a_list.ok());
  EXPECT_EQ(not_a_list.error(), "invalid type: map, expected a sequence at line 1 column 10");
}

TEST(HeldList, EachRecordKeepsItsOwnCutsAndTheOnesAroundItKeepThemToo) {
  const std::string shelf = R"({"checks":)" + items(4, "{}") + "}";
  auto box = read<jt::Box>(R"({"shelves":)" + items(5, shelf) + R"(,"spare":{"tags":["a","b","c"]}})");
  ASSERT_TRUE(box.ok()) << box.error();
  ASSERT_EQ(box->shelves.size(), 2u);
  for (const jt::Shelf& s : box->shelves) {
    EXPECT_EQ(s.checks.size(), 3u);
    EXPECT_EQ(s.held.lists, 1u);
    EXPECT_EQ(s.held.noun, "checks");
    EXPECT_EQ(s.held.sent, 4u);
  }
  ASSERT_TRUE(box->spare);
  EXPECT_EQ(box->spare->held.noun, "tags");
  // The box's own list and those of what it kept: two shelves, the spare and the shelves.
  EXPECT_EQ(box->held.lists, 4u);
  EXPECT_EQ(box->held.noun, "shelves");
  EXPECT_EQ(box->held.sent, 5u);
  EXPECT_EQ(box->held.kept, 2u);

  // A record without a count of its own hands its cuts on to the one around it.
  auto crate = read<jt::Crate>(R"({"shelf":{"checks":)" + items(6, "{}") + R"(},"plain":)" + items(5, shelf) + "}");
  ASSERT_TRUE(crate.ok()) << crate.error();
  EXPECT_EQ(crate->plain.size(), 5u);  // read whole
  EXPECT_EQ(crate->shelf.held.sent, 6u);
  EXPECT_EQ(crate->plain[4].held.sent, 4u);
}

TEST(HeldList, WrittenAsAnyListAndHowAValueWasReadIsNoPartOfIt) {
  jt::Shelf s;
  s.checks = {{"a", "pass"}, {"b", "fail"}};
  s.tags = {"x"};
  EXPECT_EQ(to_compact(s), R"({"checks":[{"key":"a","status":"pass"},{"key":"b","status":"fail"}],"tags":["x"]})");
  auto cut = read<jt::Shelf>(R"({"checks":[{"key":"a","status":"pass"},{"key":"b","status":"fail"},{},{}],"tags":["x"]})");
  ASSERT_TRUE(cut.ok());
  s.checks.push_back({});
  EXPECT_TRUE(cut->held.any());
  EXPECT_EQ(*cut, s);
}

}  // namespace
}  // namespace vm::json
