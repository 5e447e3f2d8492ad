// The simdjson path gives the strict tokeniser's events, ranges, strings and messages for
// every text, and takes the texts it can vouch for itself.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "event_dump.h"
#include "json/json.h"
#include "test_records.h"

namespace {

using vm::json::Document;
using vm::json::test::dump;
using vm::json::test::strict_dump;

// Builds `levels` nested empty arrays: 3 gives [[[]]].
std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }
// Builds `levels` nested objects, each with key a, around a final 1: 2 gives {"a":{"a":1}}.
std::string nested_objects(int levels) {
  std::string t;
  for (int i = 0; i < levels; ++i) t += "{\"a\":";
  return t + "1" + std::string(levels, '}');
}

struct PathCase {
  const char* what;
  std::string text;
  bool fast;  // simdjson vouches for it (else the strict tokeniser reads it)
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.what; }

class Paths : public ::testing::TestWithParam<PathCase> {};

// Whichever path tokenize takes, its events must dump exactly as the strict tokeniser's do, and
// fast() must report the expected path.
TEST_P(Paths, SameEventsAndMessagesEitherWay) {
  const PathCase& c = GetParam();
  Document doc = Document::tokenize(c.text);
  EXPECT_EQ(dump(doc), strict_dump(c.text)) << c.what << "\n  input: " << c.text;
  EXPECT_EQ(doc.fast(), c.fast) << c.what;
  // With room allocated after the text, as a file's text may have: the same again.
  std::string held = c.text;
  // Only the capacity changes here, not the text, so any difference in the dump comes from the
  // spare room after the text.
  held.reserve(held.size() + 64);
  Document in_place = Document::tokenize(held);
  EXPECT_EQ(dump(in_place), strict_dump(c.text)) << c.what << " (in place)";
}

// In this table every text that fails is expected off the simdjson path. So are integers past 64
// bits, a float that overflows, and nesting of 128 levels or more. Valid texts within those
// bounds, including float underflow to zero and repeated keys, are expected on it. For example,
// 127 nested arrays stay fast and 128 do not.
const PathCase kCases[] = {
    // Numbers: kinds and values as serde_json reads them.
    {"zero and minus zero", "[0, -0, -0.0, 0e0, -0e-0]", true},
    {"minus zero alone", "-0", true},
    {"integer bounds", "[18446744073709551615, 9223372036854775807, -9223372036854775808]", true},
    {"integer past 64 bits reads as a float", "18446744073709551616", false},
    {"negative integer past 64 bits", "-9223372036854775809", false},
    {"long integer", "[123456789012345678901234567890]", false},
    {"float range", "[1.7976931348623157e308, 5e-324, 2.2250738585072011e-308, 0.1, 1E5, 1e+2]", true},
    {"float underflow reads as zero", "[1e-400, -1e-400]", true},
    {"float overflow", "[1e400]", false},
    {"leading zero", "[01]", false},
    {"bare fraction", "[.5]", false},
    {"dot without digits", "[1.]", false},
    {"exponent without digits", "[1e]", false},
    {"lone minus", "[-]", false},
    // Strings and keys.
    {"escapes", R"(["\"\\\/\b\f\n\r\t", "\u00e9\u0000", "\ud83d\ude00", "caf\u00e9 \u65e5"])", true},
    {"raw UTF-8", "[\"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\"]", true},
    {"backslashes before a quote", R"(["a\\", "b\\\"c\\\\", "\\\\\\"])", true},
    {"keys decode", R"({"n\u0061me": 1, "": 2, "a\"b": 3})", true},
    {"repeated key kept for the reader", R"({"a": 1, "a": 2})", true},
    {"lone trailing surrogate", R"(["\udc00"])", false},
    {"lone leading surrogate", R"(["\ud800"])", false},
    {"leading surrogate and a letter", R"(["\ud800\u0041"])", false},
    {"bad hex", R"(["\u00zz"])", false},
    {"unknown escape", R"(["\x"])", false},
    {"control byte", "[\"a\x01\"]", false},
    {"tab byte", "[\"a\tb\"]", false},
    {"invalid UTF-8 in a string", "[\"\xc3\x28\"]", false},
    {"overlong UTF-8", "[\"\xc0\xaf\"]", false},
    {"surrogate in UTF-8", "[\"\xed\xa0\x80\"]", false},
    {"unterminated string", "[\"abc", false},
    // Structure, white space and the whole text.
    {"white space everywhere", " \t\r\n{ \"a\" :\n[ 1 ,\t2 ] , \"b\" : { } }\r\n ", true},
    {"empty containers", R"([[], {}, [{}], {"a": []}])", true},
    {"literals", "[true, false, null]", true},
    {"scalar texts", "\"x\"", true},
    {"number text with white space", "  5  ", true},
    {"empty text", "", false},
    {"white space only", " \n ", false},
    {"trailing characters", "1 2", false},
    {"trailing comma in array", "[1,]", false},
    {"trailing comma in object", R"({"a":1,})", false},
    {"missing colon", R"({"a" 1})", false},
    {"missing comma", "[true false]", false},
    {"broken literal", "[tru]", false},
    {"byte-order mark", "\xEF\xBB\xBF[1]", false},
    {"non-ASCII outside strings", "[\xc3\xa9]", false},
    {"127 levels read", nested_arrays(127), true},
    {"the 128th level fails", nested_arrays(128), false},
    {"far too deep", nested_arrays(5000), false},
    {"128 levels of objects", nested_objects(128), false},
    {"127 levels of objects", nested_objects(127), true},
    // Faults the simdjson path must catch itself (its first stage sees only where tokens start).
    {"missing comma between numbers", "[1 2]", false},
    {"missing comma between members", R"({"a":1 "b":2})", false},
    {"doubled comma", "[1,,2]", false},
    {"doubled colon", R"({"a"::1})", false},
    {"doubled comma between members", R"({"a":1,,"b":2})", false},
    {"leading comma", "[,1]", false},
    {"leading comma in object", R"({,"a":1})", false},
    {"comma for a colon", R"({"a",1})", false},
    {"colon in an array", "[1:2]", false},
    {"key without value", R"({"a"})", false},
    {"number for a key", R"({1:2})", false},
    {"bracket closes a brace", R"({"a":1])", false},
    {"brace closes a bracket", "[1}", false},
    {"literal with more letters", "[truex]", false},
    {"short literal", "[nul]", false},
    {"capitalised literal", "[True]", false},
    {"literal joined to a number", "[true1]", false},
    {"number joined to letters", "[1x]", false},
    {"number joined to a string", "[1\"a\"]", false},
    {"string joined to a number", "[\"a\"1]", false},
    {"strings without a comma", R"(["a" "b"])", false},
    {"minus zero and a digit", "[-01]", false},
    {"point before an exponent", "[1.e5]", false},
    {"exponent sign without digits", "[1e+]", false},
    {"plus sign", "[+1]", false},
    {"two points", "[1.5.2]", false},
    {"hex number", "[0x10]", false},
    {"two minus signs", "[--1]", false},
    {"twenty digits", "[12345678901234567890, 10000000000000000000]", true},
    {"twenty digits past 64 bits", "[99999999999999999999]", false},
    {"signed bounds and next", "[-1, -9223372036854775807, 9223372036854775808]", true},
    {"tiny fraction reads as zero", "[0.0000000000000000000000001e-300, -0.0000000000000001e-320]", true},
    {"large mantissa, small result", "[100000000000000000000000e-420]", true},
    {"large mantissa, too large result", "[1" + std::string(500, '0') + "e-100]", false},
    {"unclosed string in an object", R"({"a":"b})", false},
    {"control byte in a key", "{\"a\x01\":1}", false},
    {"short hex escape", R"(["\u12"])", false},
    {"capital U escape", R"(["\U0041"])", false},
    {"trailing surrogate first", R"(["\udc00\ud800"])", false},
    {"leading surrogate and another escape", R"(["\ud800\n"])", false},
    {"escapes in keys", R"({"a\nb": 1, "\u00e9": 2, "\"": 3})", true},
    {"escapes around long plain runs",
     R"(["\tstarts with an escape and runs on plainly for a while", "ends with one after a long run\n",
        "mixed \u00e9 and \ud83d\ude00 in a longer text \\ of words \/ and \"quotes\"", "\b\f\r"])",
     true},
    {"escaped string as the whole text", R"("ab\ncd")", true},
    {"short strings at the end", R"(["a", "\n", ""])", true},
    {"closing bracket doubled", "[1]]", false},
    {"two values", "{} {}", false},
    {"trailing comma after the value", "[1] ,", false},
    {"string and a letter", "\"a\" x", false},
};

// Each row becomes one test instance, and PrintTo puts its description in the failure output.
INSTANTIATE_TEST_SUITE_P(Texts, Paths, ::testing::ValuesIn(kCases));

// Whole records through both paths: the same value or the same message.
template <class T>
std::string parsed_outcome(const Document& doc) {
  // Folds a read into one string, either the compact rewrite of the value or the error, so the two
  // paths compare alike whether the read succeeds or fails.
  auto r = vm::json::read_document<T>(doc);
  return r ? vm::json::to_compact(*r) : r.error();
}

TEST(Paths, RecordsReadAlike) {
  // The texts cover a repeated key, a missing member, an array given for a record, a wrong member
  // type, an unknown member with nested values, and -0 where the other texts give true.
  const std::string texts[] = {
      R"({"name":"a","found":true})",
      R"({"name":"a","name":"b","found":true})",
      R"({"name":"a"})",
      R"(["a", true])",
      R"({"name":5,"found":true})",
      R"({"name":"a","found":true,"zz":[1,{"y":null}]})",
      R"({"name":"a","found":-0})",
  };
  for (const std::string& t : texts) {
    EXPECT_EQ(parsed_outcome<jt::Entry>(Document::tokenize(t)), parsed_outcome<jt::Entry>(Document::tokenize_strict(t))) << t;
    // A second target type repeats the comparison where the result is a general JSON value rather
    // than a record.
    EXPECT_EQ(parsed_outcome<nlohmann::json>(Document::tokenize(t)), parsed_outcome<nlohmann::json>(Document::tokenize_strict(t)))
        << t;
  }
  // These probe int8_t's range with 256, -129 and 300, and also a fraction, an integer past 64
  // bits and minus zero. Whatever each type makes of them, both paths must agree.
  for (const std::string t : {"[1, -0, 256, -129, 1.5, 18446744073709551616]", "[-0]", "[300]"}) {
    EXPECT_EQ(parsed_outcome<std::vector<int8_t>>(Document::tokenize(t)),
              parsed_outcome<std::vector<int8_t>>(Document::tokenize_strict(t)))
        << t;
    EXPECT_EQ(parsed_outcome<std::vector<double>>(Document::tokenize(t)),
              parsed_outcome<std::vector<double>>(Document::tokenize_strict(t)))
        << t;
  }
}

// Reads from many threads share the kept parsers safely.
TEST(Paths, ConcurrentReads) {
  const std::string text = R"({"a":[1,2.5,-3,true,false,null,"x\"y\\z\u00e9"],"b":{"c":{}},"d":[]})";
  // The strict dump is computed once on this thread and is the reference for every thread's
  // result.
  const std::string want = strict_dump(text);
  std::vector<std::thread> threads;
  // Atomic because all four threads may count mismatches at the same time.
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Two hundred reads per thread make it likely that reads on different threads overlap.
      for (int i = 0; i < 200; ++i)
        if (dump(Document::tokenize(text)) != want) ++bad;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// What reads keep for the next stays within its bound however dense a text was: a few
// megabytes of "{}" need events of tens of megabytes, which are not kept; the configuration
// file's kind of text still finds its buffers kept.
TEST(Paths, WhatReadsKeepIsBoundedHoweverDenseTheText) {
  // 48 MiB.
  constexpr size_t kMost = size_t{48} << 20;
  // Repeats item, comma-separated, until the text reaches `bytes`, then closes the array, so the
  // result runs slightly past `bytes`.
  auto array_of = [](const char* item, size_t bytes) {
    std::string t = "[";
    while (t.size() < bytes) {
      if (t.size() > 1) t += ',';
      t += item;
    }
    return t + "]";
  };
  struct Case {
    const char* what;
    std::string text;
  };
  // Denser texts carry more tokens per byte. 4 MiB of "{}," items is about 1.4 million items of
  // two tokens each, while the record text has far fewer tokens for its size.
  const Case cases[] = {
      {"4 MB of {}", array_of("{}", size_t{4} << 20)},
      {"1 MB of 0", array_of("0", size_t{1} << 20)},
      {"3 MB of {}", array_of("{}", size_t{3} << 20)},
      {"3 MB of records", array_of(R"({"query":"lawn care tips","rank":12,"found":true})", size_t{3} << 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every text here is valid, so each must be read on the simdjson path before its kept size is
    // checked.
    ASSERT_TRUE(Document::tokenize(c.text).fast());
    // This is checked after every read, so no single dense text, large or small, may leave more
    // than kMost behind.
    EXPECT_LE(vm::json::kept_read_bytes(), kMost);
  }
  // About 700 KiB of records, the weight of a configuration file.
  const std::string file = array_of(R"({"query":"lawn care tips","rank":12,"found":true})", size_t{700} << 10);
  ASSERT_TRUE(Document::tokenize(file).fast());
  // What is kept must exceed this text's own size, so a read of this weight leaves its buffers for
  // the next read.
  EXPECT_GT(vm::json::kept_read_bytes(), file.size());
}

}  // namespace
