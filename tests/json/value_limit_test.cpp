// A text held to a number of values: the value after the count ends the document in the
// error at its first byte, on both tokenising paths, and no more events than that are laid
// out; a text within the count reads as it always did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_dump.h"
#include "json/json.h"

namespace {

using vm::json::Document;
using vm::json::Event;
using vm::json::EventKind;
using vm::json::kAnyValues;
using vm::json::test::dump;

struct LimitCase {
  const char* what;
  std::string text;
  bool fast;  // simdjson vouches for it (else the strict tokeniser reads it)
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.what; }

// The dump of a document's first `n` events.
std::string first_events(const Document& doc, size_t n) {
  const std::string all = dump(doc);
  size_t end = 0;
  for (size_t i = 0; i < n && end != std::string::npos; ++i) end = all.find('\n', end) + 1;
  return all.substr(0, end);
}

class ValueLimit : public ::testing::TestWithParam<LimitCase> {};

// Every count from none to all the text holds: within it, the text's own events (a fault
// included); past it, the values up to the count and then the error where the next one
// starts. The same on the path the text takes (simdjson's where it gets that far) and on the
// strict one.
TEST_P(ValueLimit, TheValueAfterTheCountEndsTheDocumentWhereItStarts) {
  const LimitCase& c = GetParam();
  const Document whole = Document::tokenize_strict(c.text);
  ASSERT_EQ(Document::tokenize(c.text).fast(), c.fast) << c.what;
  const size_t values = whole.events().size() - 1;  // all but the terminal event
  for (size_t limit = 0; limit <= values + 1; ++limit) {
    SCOPED_TRACE(::testing::Message() << c.what << ", " << limit << " values allowed");
    const Document fast = Document::tokenize(c.text, limit);
    const Document strict = Document::tokenize_strict(c.text, limit);
    EXPECT_EQ(dump(fast), dump(strict));
    if (limit >= values) {
      EXPECT_EQ(dump(fast), dump(whole));
      continue;
    }
    ASSERT_EQ(fast.events().size(), limit + 1);
    EXPECT_EQ(first_events(fast, limit), first_events(whole, limit));
    const Event& end = fast.events().back();
    const Event& over = whole.events()[limit];
    EXPECT_EQ(end.kind, EventKind::Error);
    EXPECT_EQ(end.begin, over.begin);
    EXPECT_EQ(fast.error(), "more than " + std::to_string(limit) + " values" + whole.at(over.begin + 1));
  }
}

const LimitCase kLimitCases[] = {
    {"every kind of value", R"({"a":[1,-2,3.5,true,false,null,"s"],"b":{},"c":[[],{}],"d":{"e":"f"}})", true},
    {"escapes, white space and lines",
     "{\n  \"k\\n\": [ \"\\u00e9\\t\" , {} ,\n\t[ ] ],\n  \"x\" : \"\\ud83d\\ude00\"\n}\n", true},
    {"a value alone", "\"only\"", true},
    {"empty containers only", "[[],{},[[]],{\"a\":{}}]", true},
    // An integer past 64 bits leaves the whole text to the strict tokeniser.
    {"strict: an integer past 64 bits first", R"([18446744073709551616,{"a":[1,{},[]],"b":"c"},{}])", false},
    {"strict: nested, one past 64 bits last", "[[{\"a\":[]}],\n {},\n 99999999999999999999]", false},
    // Faults: the fault where it stands, the count where it comes first.
    {"a fault after values", R"({"a":[1,2,3 4]})", false},
    {"a key without its colon", R"({"a":1,"b" 2})", false},
    {"a bad escape in a key", R"({"a":[],"b\x":1})", false},
    {"trailing characters", "[1,2] 3", false},
    {"cut short", "[1,[2,{\"a\":", false},
};

INSTANTIATE_TEST_SUITE_P(Texts, ValueLimit, ::testing::ValuesIn(kLimitCases));

// A long text of many values and a small count: the events laid out stop at the count on
// either path, wherever the text ends. A counted text past a megabyte is indexed by simdjson
// only where it has no more than 2 bytes a value allowed.
TEST(ValueLimitLong, AManyValuedTextLaysOutNoMoreThanTheCount) {
  auto ideas = [](int count) {
    std::string t = "{\"ideas\":[";
    for (int i = 0; i < count; ++i) t += i ? ",{}" : "{}";
    return t + "]}";
  };
  const std::string many = ideas(200'000);  // 600 kB
  const std::string strict_many = "[18446744073709551616," + many + "]";
  const std::string past_a_megabyte = ideas(400'000);
  const uint64_t two_bytes_a_value = past_a_megabyte.size() / 2;
  struct Case {
    const char* what;
    const std::string& text;
    uint64_t limit;
    bool fast;
  } cases[] = {
      // From 2: the strict text's integer is its second value.
      {"simdjson", many, 2, true},
      {"simdjson", many, 7, true},
      {"simdjson", many, 1000, true},
      {"strict", strict_many, 2, false},
      {"strict", strict_many, 1000, false},
      {"past a megabyte", past_a_megabyte, 1000, false},
      {"past a megabyte, 2 bytes a value", past_a_megabyte, two_bytes_a_value - 1000, false},
      {"past a megabyte, 2 bytes a value", past_a_megabyte, two_bytes_a_value, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << ", " << c.limit << " values allowed");
    const Document doc = Document::tokenize(c.text, c.limit);
    EXPECT_EQ(doc.fast(), c.fast);
    const size_t values = Document::tokenize(c.text).events().size() - 1;
    if (c.limit >= values) {
      EXPECT_EQ(doc.events().size(), values + 1);
      EXPECT_EQ(doc.events().back().kind, EventKind::End);
      continue;
    }
    EXPECT_EQ(doc.events().size(), c.limit + 1);
    EXPECT_EQ(doc.events().back().kind, EventKind::Error);
    EXPECT_EQ(doc.error().rfind("more than " + std::to_string(c.limit) + " values at line 1 column ", 0), 0u)
        << doc.error();
  }
  // No count: the whole text, as the program's own files are read.
  const Document whole = Document::tokenize(past_a_megabyte, kAnyValues);
  EXPECT_TRUE(whole.fast());
  EXPECT_EQ(whole.events().size(), 400'000 * 2 + 6u);
}

// A typed read stops at the count as at any other fault: its message is the reader's.
TEST(ValueLimitLong, ATypedReadFailsWithTheCountsMessage) {
  const std::string text = "[1,2,3,4,5]";
  EXPECT_EQ(vm::json::read<std::vector<int>>(text, 7).value(), (std::vector<int>{1, 2, 3, 4, 5}));
  auto cut = vm::json::read<std::vector<int>>(text, 6);  // the closing bracket is the seventh
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error(), "more than 6 values at line 1 column 11");
  auto any = vm::json::parse_any(text, 3);
  ASSERT_FALSE(any.ok());
  EXPECT_EQ(any.error(), "more than 3 values at line 1 column 6");
}

}  // namespace
