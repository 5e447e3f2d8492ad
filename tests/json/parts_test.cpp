// A large text read in two parts at once, each on its own thread, reads as the whole text
// does: the same events, and the same record or the same message.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "event_dump.h"
#include "shares.h"
#include "json/json.h"
#include "test_records.h"

namespace {

using vm::json::Document;
using vm::json::test::dump;

// A record whose members hold arrays of objects, one of them not as a list.
struct Holder {
  std::vector<jt::Check> items;
  nlohmann::json extra;
  std::string tail;
  bool operator==(const Holder&) const = default;
};

}  // namespace

template <>
struct vm::json::RecordTraits<Holder> {
  static constexpr std::string_view name = "Holder";
  static constexpr auto fields =
      std::make_tuple(field("items", &Holder::items), field("extra", &Holder::extra), field("tail", &Holder::tail));
};

namespace {

// Settings with `n` items (keys of every length, some with escapes and other scripts).
std::string settings_text(size_t n) {
  jt::Settings s;
  for (size_t i = 0; i < n; ++i)
    s.items.push_back({std::string(i % 23, 'k') + (i % 5 == 0 ? "q\"d\u00e9" : "") + std::to_string(i),
                       i % 3 ? "pass" : "fail\\warn"});
  s.checks = {{"a", "b"}};
  s.note = "after";
  return vm::json::to_pretty(s);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Every "\n    {" element line's split, with the latest "\n  \"" key before it.
std::vector<Document::Split> element_splits(const std::string& text) {
  std::vector<Document::Split> out;
  size_t key = std::string::npos;
  for (size_t i = 0; i + 6 < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (text.compare(i + 1, 3, "  \"") == 0) key = i + 3;
    if (text.compare(i + 1, 5, "    {") == 0 && key != std::string::npos)
      out.push_back({i + 5, key, text.find('"', key + 1) - key - 1});
  }
  return out;
}

template <class T>
std::string result_outcome(const vm::Result<T>& r) {
  return r ? vm::json::to_compact(*r) : "error: " + r.error();
}

TEST(Parts, TheTwoPartsHoldTheWholeTextsEvents) {
  const std::string text = settings_text(300);
  const std::vector<std::string> whole = lines(dump(Document::tokenize(text)));
  const std::vector<Document::Split> splits = element_splits(text);
  ASSERT_EQ(splits.size(), 301u);  // every item and the one check
  for (const Document::Split& s : splits) {
    auto first = Document::tokenize_part(text, {}, s);
    auto second = Document::tokenize_part(text, s, {text.size()});
    ASSERT_TRUE(first && second) << s.at;
    // Less what each part adds: the closes and End at the first's end, the root object,
    // the member's key and its array at the second's start.
    std::vector<std::string> joined = lines(dump(*first));
    joined.resize(joined.size() - 3);
    const std::vector<std::string> rest = lines(dump(*second));
    joined.insert(joined.end(), rest.begin() + 3, rest.end());
    ASSERT_EQ(joined, whole) << "split at " << s.at;
  }
}

TEST(Parts, SplitsThatDoNotStandWhereTheySayAreRefused) {
  const std::string text =
      "{\n  \"items\": [\n    {\n      \"key\": \"a {\",\n      \"status\": \"s\"\n    },\n"
      "    {\n      \"key\": \"b\",\n      \"status\": [\n        {\n          \"x\": 1\n        }\n      ]\n"
      "    }\n  ],\n  \"checks\": [\n    {\n      \"key\": \"c\",\n      \"status\": \"t\"\n    }\n  ]\n}";
  const size_t items = text.find("\"items\""), checks = text.find("\"checks\"");
  const size_t second_item = text.find("    {\n      \"key\": \"b\"") + 4;
  struct Case {
    const char* why;
    Document::Split split;
  };
  const Case cases[] = {
      {"another member's key", {second_item, checks, 6}},
      {"an element a level deeper", {text.find("        {") + 8, items, 5}},
      {"a brace inside a string", {text.find("a {") + 2, items, 5}},
      {"not at a brace", {second_item + 1, items, 5}},
      {"past the text", {text.size() + 1, items, 5}},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(Document::tokenize_part(text, {}, c.split) && Document::tokenize_part(text, c.split, {text.size()}))
        << c.why;
  // The same text split where it says reads.
  const Document::Split good{second_item, items, 5};
  EXPECT_TRUE(Document::tokenize_part(text, {}, good));
  EXPECT_TRUE(Document::tokenize_part(text, good, {text.size()}));
}

TEST(Parts, ALargeTextIsSplitNearItsMiddleAndAPrettyOneOnly) {
  const std::string text = settings_text(6000);
  ASSERT_GT(text.size(), size_t{256} << 10);
  const auto split = Document::middle_split(text);
  ASSERT_TRUE(split);
  EXPECT_GT(split->at, text.size() / 4);
  EXPECT_LT(split->at, text.size() * 3 / 4);
  EXPECT_EQ(text.substr(split->key, split->key_len + 2), "\"items\"");
  EXPECT_FALSE(Document::middle_split(settings_text(100)));  // too small to gain
  EXPECT_FALSE(Document::middle_split(vm::json::to_compact(*vm::json::read<jt::Settings>(text))));
}

// Edits of every kind around the split and on either side of it: the read in parts gives
// the whole read's record or message. The cases and the random rounds after them are split
// into shares, each a test case of its own (see shares.h).
constexpr int kShares = 6;
constexpr int kRandomRounds = 150;
class PartsShare : public ::testing::TestWithParam<int> {};

TEST_P(PartsShare, ReadInPartsGivesTheWholeReadsOutcome) {
  const std::string text = settings_text(6000);
  const size_t at = Document::middle_split(text)->at;
  const size_t end = text.rfind('}');
  std::string holder = "{\n  \"items\": [],\n  \"extra\": [\n";
  for (int i = 0; i < 12000; ++i) holder += "    {\n      \"n\": " + std::to_string(i) + "\n    },\n";
  holder += "    {}\n  ],\n  \"tail\": \"t\"\n}";
  struct Case {
    const char* why;
    std::string text;
  };
  auto edited = [&](size_t pos, size_t len, const std::string& with) {
    std::string t = text;
    return t.replace(pos, len, with);
  };
  const Case cases[] = {
      {"clean", text},
      {"a member before the split given again after it", edited(end, 0, ",\"url\":\"x\"")},
      {"the split member given again", edited(end, 0, ",\"items\":[]")},
      {"an unknown member after it", edited(end, 0, ",\"zz\":[1]")},
      {"a type error before it", edited(text.find("\"scroll\": 4"), 11, "\"scroll\": 400")},
      {"a type error after it", edited(text.find("\"status\"", at), 8, "\"status\": 1,\"key\"")},
      {"a syntax error just before it", edited(at - 1, 0, ",")},
      {"a syntax error just after it", edited(at + 1, 0, "]")},
      {"the split member's key escaped", edited(text.find("\"items\""), 7, "\"it\\u0065ms\"")},
      {"the array closed early", edited(at - 6, 1, "],\"x\":[")},
      {"cut short", text.substr(0, text.size() - 3)},
      {"a list that is not a list member", holder},
  };
  const int fixed = int(std::size(cases));
  const vm::test::Share share = vm::test::share_of(fixed + kRandomRounds, GetParam(), kShares);
  for (int round = share.begin; round < share.end; ++round) {
    if (round < fixed) {
      const Case& c = cases[round];
      ASSERT_GT(c.text.size(), size_t{256} << 10) << c.why;
      EXPECT_EQ(result_outcome(vm::json::read_in_parts<jt::Settings>(c.text)), result_outcome(vm::json::read<jt::Settings>(c.text)))
          << c.why;
      if (c.text == holder) {
        EXPECT_EQ(result_outcome(vm::json::read_in_parts<Holder>(holder)), result_outcome(vm::json::read<Holder>(holder)));
      }
      continue;
    }
    // Random bytes in the lines around the split.
    std::mt19937 rng(7 + round);
    const char alphabet[] = "{}[]:,\"\\ 0a\n";
    std::string t = text;
    const size_t pos = at - 80 + rng() % 160;
    t[pos] = alphabet[rng() % (sizeof alphabet - 1)];
    ASSERT_EQ(result_outcome(vm::json::read_in_parts<jt::Settings>(t)), result_outcome(vm::json::read<jt::Settings>(t)))
        << "byte at " << pos;
  }
}

INSTANTIATE_TEST_SUITE_P(Shares, PartsShare, ::testing::Range(0, kShares));

}  // namespace
