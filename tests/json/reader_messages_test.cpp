// Every reading rule with its exact message and position.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "event_dump.h"
#include "json/json.h"
#include "test_records.h"

namespace {

using vm::json::read;

// Turns a typed read into one string that can be compared: "ok" when read<T> succeeds, otherwise
// its exact error text. Every row can then be checked with one string whatever its target type is.
// A text that reads is reported as "ok" without any check of the value it produced.
template <class T>
std::string outcome(std::string_view text) {
  auto r = read<T>(text);
  return r ? "ok" : r.error();
}

using Reader = std::string (*)(std::string_view);

// One table row: a label, the reader that fixes the target type, the input text and the exact
// outcome string expected. The same row feeds both Messages tests, so each input is checked for
// its message and also for matching token events.
struct Case {
  const char* what;
  Reader read;
  std::string text;
  std::string expected;
};

// Each pointer picks a target type: records with required, optional and defaulted members, a list
// of 32-bit integers, any JSON value, and bare integer and string roots. They all fit Reader
// because outcome<T> has the same signature for every T.
const Reader kEntry = &outcome<jt::Entry>;
const Reader kSettings = &outcome<jt::Settings>;
const Reader kInts = &outcome<std::vector<int32_t>>;
const Reader kAny = &outcome<nlohmann::json>;
const Reader kU64 = &outcome<uint64_t>;
const Reader kI8 = &outcome<int8_t>;
const Reader kStr = &outcome<std::string>;

// gtest looks this up by argument lookup when it prints a parameter, so a failure report shows the
// row's label rather than the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// Parameterised over Case. Each INSTANTIATE below adds one table under its own prefix, so a
// failing row is named with its table.
class Messages : public ::testing::TestWithParam<Case> {};

TEST_P(Messages, ReadGivesTheExactOutcome) {
  const Case& c = GetParam();
  // The label and the input go into the failure message, so a failing row can be found without
  // working back from its parameter index.
  EXPECT_EQ(c.read(c.text), c.expected) << c.what << "\n  input: " << c.text;
}

// read takes the simdjson path where it can: the strict tokeniser gives the same events.
TEST_P(Messages, SimdjsonPathTokenisesAsTheStrictOne) {
  const Case& c = GetParam();
  // This runs for every row, refused inputs included, so the two tokenisers must agree on bad text
  // as well as good.
  EXPECT_EQ(vm::json::test::dump(vm::json::Document::tokenize(c.text)), vm::json::test::strict_dump(c.text))
      << c.what << "\n  input: " << c.text;
}

// Columns count bytes from 1; a position names the last byte read.
const Case kRecordRules[] = {
    {"object form", kEntry, R"({"name":"a","found":true})", "ok"},
    {"optional member may be missing", kEntry, R"({"found":true,"name":"a"})", "ok"},
    {"required member missing, at the closing brace", kEntry, R"({"name":"a"})",
     "missing field `found` at line 1 column 12"},
    {"first missing member in declaration order", kEntry, R"({})", "missing field `name` at line 1 column 2"},
    {"repeated key, before its value is read", kEntry, R"({"name":"a","name":5,"found":true})",
     "duplicate field `name` at line 1 column 18"},
    {"repeated key with white space before the colon", kEntry, R"({"found":true,"found" : x})",
     "duplicate field `found` at line 1 column 22"},
    {"unknown keys skipped whatever they hold", kEntry,
     R"({"zz":[1,{"y":null,"w":[[]]}],"name":"a","Name":7,"found":false,"x":{}})", "ok"},
    {"keys compare after escapes", kEntry, R"({"n\u0061me":"a","found":true})", "ok"},
    {"null is no bool", kEntry, R"({"name":"a","found":null})",
     "invalid type: null, expected a boolean at line 1 column 24"},
    {"null text fails", kEntry, R"({"name":null,"found":true})",
     "invalid type: null, expected a string at line 1 column 12"},
    {"null optional is absent", kEntry, R"({"name":"a","rank":null,"found":true})", "ok"},
    {"array form", kEntry, R"(["a",null,true])", "ok"},
    {"short array, optional member included", kEntry, R"(["a",null])",
     "invalid length 2, expected struct Entry with 3 elements at line 1 column 10"},
    {"empty array", kEntry, R"([])", "invalid length 0, expected struct Entry with 3 elements at line 1 column 2"},
    {"long array", kEntry, R"(["a",null,true,1])", "trailing characters at line 1 column 16"},
    {"long array ending in a comma", kEntry, R"(["a",null,true,])", "trailing comma at line 1 column 16"},
    {"long array cut off", kEntry, R"(["a",null,true)", "EOF while parsing a list at line 1 column 14"},
    {"string instead of record", kEntry, R"("a")", "invalid type: string \"a\", expected struct Entry at line 1 column 3"},
    {"number instead of record", kEntry, "5", "invalid type: integer `5`, expected struct Entry at line 1 column 1"},
    {"null instead of record", kEntry, "null", "invalid type: null, expected struct Entry at line 1 column 4"},
    {"bool instead of record", kEntry, " false", "invalid type: boolean `false`, expected struct Entry at line 1 column 6"},
    {"string shown with escapes", kStr, R"(5)", "invalid type: integer `5`, expected a string at line 1 column 1"},
    {"record members default", kSettings, R"({})", "ok"},
    {"short array of a record with defaults", kSettings, R"(["u",5])", "ok"},
    {"array longer than the record", kSettings, R"(["u",5,6,1.0,true,[],null,null,1,2.0,"s","extra"])",
     "trailing characters at line 1 column 42"},
    {"null as the empty list where allowed", kSettings, R"({"checks":null})", "ok"},
    {"null list elsewhere fails", kSettings, R"({"items":null})",
     "invalid type: null, expected a sequence at line 1 column 13"},
    {"object for a list, named before it", kSettings, R"({"items":{}})",
     "invalid type: map, expected a sequence at line 1 column 9"},
    {"array for a text", kSettings, R"({"url": [1]})", "invalid type: sequence, expected a string at line 1 column 8"},
    {"nested record error", kSettings, R"({"items":[{"key":"k","status":3}]})",
     "invalid type: integer `3`, expected a string at line 1 column 31"},
    {"nested record duplicate", kSettings, R"({"items":[{"key":"k","key":"j"}]})",
     "duplicate field `key` at line 1 column 26"},
};
// Worked position: in {"name":"a"} the closing brace is the 12th byte, so the missing required
// member is reported at column 12. The short array ["a",null] fails even though its second member
// is optional: the array form counts all three elements.
INSTANTIATE_TEST_SUITE_P(Records, Messages, ::testing::ValuesIn(kRecordRules));

// Integer members are range checked, and any number written with a fraction, an exponent or a
// minus zero counts as a float even when it is whole. That is why 3.0, 1e2 and -0 all fail for
// u32. Float members take plain integers.
const Case kNumberRules[] = {
    {"u8 upper bound", kSettings, R"({"scroll":255})", "ok"},
    {"u8 over the bound", kSettings, R"({"scroll":256})", "invalid value: integer `256`, expected u8 at line 1 column 13"},
    {"negative for unsigned", kSettings, R"({"secs":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
    {"u32 over the bound", kSettings, R"({"secs":4294967296})",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
    {"fraction for an integer, even 3.0", kSettings, R"({"secs":3.0})",
     "invalid type: floating point `3.0`, expected u32 at line 1 column 11"},
    {"exponent form for an integer", kSettings, R"({"secs":1e2})",
     "invalid type: floating point `100.0`, expected u32 at line 1 column 11"},
    {"minus zero is a float", kSettings, R"({"secs":-0})",
     "invalid type: floating point `-0.0`, expected u32 at line 1 column 10"},
    {"text for an integer", kSettings, R"({"secs":"5"})",
     "invalid type: string \"5\", expected u32 at line 1 column 11"},
    {"i64 takes negatives", kSettings, R"({"id":-9223372036854775808})", "ok"},
    {"i64 over the bound", kSettings, R"({"id":9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 25"},
    {"i8 under the bound", kI8, "-129", "invalid value: integer `-129`, expected i8 at line 1 column 4"},
    {"integer beyond 64 bits is a float", kU64, "18446744073709551616",
     "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 20"},
    {"u64 upper bound", kU64, "18446744073709551615", "ok"},
    {"float member takes an integer", kSettings, R"({"threshold":1,"ratio":-3})", "ok"},
    {"float member takes exponent forms", kSettings, R"({"threshold":1E-3,"ratio":2.5e+300})", "ok"},
    {"float member refuses text", kSettings, R"({"ratio":"1"})",
     "invalid type: string \"1\", expected f64 at line 1 column 12"},
    {"float member refuses null", kSettings, R"({"threshold":null})",
     "invalid type: null, expected f32 at line 1 column 17"},
};
// At the u64 edge, 18446744073709551615 reads, but one more no longer fits 64 bits. It is then
// taken as a float, so the error names a floating point value rather than an out-of-range integer.
INSTANTIATE_TEST_SUITE_P(Numbers, Messages, ::testing::ValuesIn(kNumberRules));

const Case kSyntaxRules[] = {
    {"empty text", kAny, "", "EOF while parsing a value at line 1 column 0"},
    {"only white space", kAny, " \n\t", "EOF while parsing a value at line 2 column 1"},
    {"trailing text", kSettings, R"({"url":"a"} x)", "trailing characters at line 1 column 13"},
    {"trailing white space is fine", kSettings, "{\"url\":\"a\"} \r\n\t ", "ok"},
    {"second value", kAny, "1 2", "trailing characters at line 1 column 3"},
    {"byte-order mark", kSettings, "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    {"comma before the closing brace", kSettings, R"({"url":"a",})", "trailing comma at line 1 column 12"},
    {"comma before the closing bracket", kInts, "[1,]", "trailing comma at line 1 column 4"},
    {"comment", kAny, "{} // note", "trailing characters at line 1 column 4"},
    {"comment inside", kAny, "[1, /* x */ 2]", "expected value at line 1 column 5"},
    {"unclosed object", kSettings, R"({"url":"a")", "EOF while parsing an object at line 1 column 10"},
    {"unclosed list", kInts, "[1,2", "EOF while parsing a list at line 1 column 4"},
    {"cut after a comma", kInts, "[1,", "EOF while parsing a value at line 1 column 3"},
    {"missing colon", kSettings, R"({"url" "a"})", "expected `:` at line 1 column 8"},
    {"key not a string", kSettings, "{url:1}", "key must be a string at line 1 column 2"},
    {"key not a string after a comma", kAny, R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
    {"missing comma in a list", kInts, "[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"missing comma in an object", kAny, R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
    {"broken literal", kSettings, R"({"dark":tru})", "expected ident at line 1 column 12"},
    {"literal cut off", kAny, "nul", "EOF while parsing a value at line 1 column 3"},
    {"unknown word", kAny, "[yes]", "expected value at line 1 column 2"},
    {"leading zero", kSettings, R"({"id":01})", "invalid number at line 1 column 8"},
    {"fraction without digits", kAny, "[1.]", "invalid number at line 1 column 4"},
    {"exponent without digits", kAny, "[1e]", "invalid number at line 1 column 4"},
    {"minus alone", kAny, "[-]", "invalid number at line 1 column 3"},
    {"plus sign", kAny, "[+1]", "expected value at line 1 column 2"},
    {"number too large", kAny, R"({"a":1e400})", "number out of range at line 1 column 10"},
    {"invalid escape", kSettings, R"({"url":"a\qb"})", "invalid escape at line 1 column 11"},
    {"short unicode escape", kSettings, R"({"url":"\u12"})", "invalid escape at line 1 column 14"},
    {"lone leading surrogate", kStr, R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
    {"lone trailing surrogate", kStr, R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
    {"surrogate pair", kStr, R"("\ud83d\ude00")", "ok"},
    {"control character in a string", kStr, "\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"unterminated string", kStr, "\"abc", "EOF while parsing a string at line 1 column 4"},
    {"invalid UTF-8 in a string", kStr, "\"a\xff\"", "invalid unicode code point at line 1 column 4"},
    {"lines and columns", kSettings, "{\n  \"dark\": true,\n  \"scroll\": 300\n}",
     "invalid value: integer `300`, expected u8 at line 3 column 15"},
    {"a typed error before a later syntax error wins", kSettings, R"({"scroll":300, x})",
     "invalid value: integer `300`, expected u8 at line 1 column 13"},
    {"a syntax error inside a skipped value", kSettings, R"({"other":[1,}], "scroll":300})",
     "expected value at line 1 column 13"},
    {"an array for a number is named before reading inside", kSettings, R"({"scroll":[1 2]})",
     "invalid type: sequence, expected u8 at line 1 column 10"},
};
// Worked position: in {"url":"a"} x the x is the 13th byte, which gives column 13. The last rows
// fix precedence. A type error earlier in the text wins over a later syntax error, while a syntax
// error inside a skipped unknown member still fails the read at its own byte.
INSTANTIATE_TEST_SUITE_P(Syntax, Messages, ::testing::ValuesIn(kSyntaxRules));

// Builds depth opening brackets, then inner, then the same number of closing brackets. For
// example, nested(3, "1") gives [[[1]]].
std::string nested(size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// 127 nested arrays is the deepest nesting parse_any accepts, whether the innermost array is empty
// or holds a value.
TEST(NestingLimit, OneHundredTwentySevenLevelsRead) {
  EXPECT_TRUE(vm::json::parse_any(nested(127)).ok());
  EXPECT_TRUE(vm::json::parse_any(nested(127, "1")).ok());
}

TEST(NestingLimit, TheHundredTwentyEighthLevelFails) {
  // One level more than the limit, with nothing inside.
  auto r = vm::json::parse_any(nested(128));
  ASSERT_FALSE(r.ok());
  // The 128th opening bracket is the 128th byte, so the error names column 128, the byte that
  // opened the level too many.
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
  // Objects count the same, and so does a level inside a record's unknown member.
  std::string deep = R"({"x":)" + nested(127) + "}";
  // The wrapping object counts as one level, so 127 arrays inside it make 128. The prefix {"x": is
  // 5 bytes, so the 127th bracket is byte 5 + 127 = 132. The depth is counted even though the
  // member is unknown and only skipped.
  EXPECT_EQ(outcome<jt::Settings>(deep), "recursion limit exceeded at line 1 column 132");
  // 126 arrays plus the object make 127 levels, within the limit, and the unknown member is
  // skipped, so the read succeeds.
  EXPECT_EQ(outcome<jt::Settings>(R"({"x":)" + nested(126) + "}"), "ok");
}

TEST(NestingLimit, DeepInputDoesNotExhaustTheStack) {
  // A million opening brackets with no closing ones.
  std::string deep(1'000'000, '[');
  auto r = vm::json::parse_any(deep);
  ASSERT_FALSE(r.ok());
  // The read stops at the 128th bracket with the same message as the short case, so the input's
  // length past the limit makes no difference to the outcome.
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
}

}  // namespace
