// The float texts, string escaping, the pretty and compact forms, and round trips.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

#include "json/json.h"
#include "test_records.h"

namespace {

using vm::json::format_f32;
using vm::json::format_f64;

// Each case pins the shortest text that reads back as the same float: plain when the leading
// digit's exponent is from -6 to 12, exponent form otherwise, whole numbers keeping ".0", and
// infinities and NaN written as null. For example 123456789.0f is held as 123456792, and
// "123456790.0" is the shortest text that rounds back to it.
TEST(FloatText, F32ShortestFormWithItsNotationBounds) {
  const std::pair<float, const char*> cases[] = {
      {0.6f, "0.6"},
      {0.75f, "0.75"},
      {0.05f, "0.05"},
      {0.000001f, "0.000001"},  // leading digit at exponent -6: still plain
      {1e-7f, "1e-7"},
      {1.0f, "1.0"},
      {12.5f, "12.5"},
      {100.0f, "100.0"},
      {1e12f, "1000000000000.0"},  // exponent 12: still plain
      {1.5e13f, "1.5e+13"},
      {1e13f, "1e+13"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {-2.5f, "-2.5"},
      {-1.25e-9f, "-1.25e-9"},
      {123456789.0f, "123456790.0"},
      {0.35f, "0.35"},
      {0.95f, "0.95"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (auto [v, text] : cases) {
    EXPECT_EQ(format_f32(v), text);
    // Only finite values are read back, since the others are written as null.
    if (std::isfinite(v)) {  // reads back as the same float
      auto back = vm::json::read<float>(format_f32(v));
      ASSERT_TRUE(back.ok()) << back.error();
      EXPECT_EQ(*back, v) << text;
    }
  }
}

// Reading rounds to the nearest float: 16777217 lies halfway between 2^24 and 2^24+2 and goes to
// the even 2^24; texts at or past the midpoint above the largest float give infinity, and 1e-50
// underflows to 0.
TEST(FloatText, ReadingRoundsToTheNearestF32AndOverflowsToInfinity) {
  const std::pair<const char*, float> cases[] = {
      {"0.6", 0.6f},
      {"1", 1.0f},
      {"16777217", 16777216.0f},
      {"3.4028235e38", std::numeric_limits<float>::max()},
      {"3.40282356779733e38", std::numeric_limits<float>::max()},
      {"3.4028235677973366e38", std::numeric_limits<float>::infinity()},  // the halfway point rounds to even
      {"3.4028236e38", std::numeric_limits<float>::infinity()},
      {"1e300", std::numeric_limits<float>::infinity()},
      {"-1e39", -std::numeric_limits<float>::infinity()},
      {"1e-50", 0.0f},
  };
  for (auto [text, expected] : cases) {
    auto v = vm::json::read<float>(text);
    ASSERT_TRUE(v.ok()) << text << ": " << v.error();
    EXPECT_EQ(*v, expected) << text;
  }
}

// Plain bounds for doubles run from exponent -5 to 15, so 0.00001 stays plain while 0.000001 is
// 1e-6, and 1e15 is plain while 1e16 is 1e+16; 0.6000000238418579 is 0.6f widened, written with
// all its digits.
TEST(FloatText, F64BoundsDifferFromF32) {
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},   {3.0, "3.0"},      {0.00001, "0.00001"}, {0.000001, "1e-6"},
      {1e15, "1000000000000000.0"},      {1e16, "1e+16"},      {0.6000000238418579, "0.6000000238418579"},
      {-1e300, "-1e+300"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(format_f64(v), text);
}

TEST(Escaping, OnlyQuoteBackslashAndControlBytes) {
  std::string out;
  vm::json::append_escaped(out, "q\"b\\s/\b\t\n\f\r\x01\x1f\x7f \xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(out, "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f \xc3\xa9\xe2\x82\xac\"");
  out.clear();
  vm::json::append_escaped(out, std::string("a\0b", 3));
  EXPECT_EQ(out, "\"a\\u0000b\"");
}

TEST(Escaping, MatchesNlohmannsDumpForValidText) {
  // nlohmann's dump without ASCII escaping writes strings the same way.
  std::string all;
  for (int c = 1; c < 128; ++c) all += static_cast<char>(c);
  all += "\xc3\xa9\xf0\x9f\x98\x80";
  std::string ours;
  vm::json::append_escaped(ours, all);
  // dump(-1, ' ', false) means no indent and no ASCII escaping, so the multibyte characters stay
  // raw as in append_escaped.
  EXPECT_EQ(ours, nlohmann::json(all).dump(-1, ' ', false));
}

// Every member is set away from its default, some at the edge of their type: 255 is the uint8_t
// maximum and 4294967295 the uint32_t maximum; items stays empty and secret gets a value to show
// it is left out.
jt::Settings sample() {
  jt::Settings s;
  s.url = "https://example.test/\u00e9";
  s.scroll = 255;
  s.secs = 4294967295u;
  s.threshold = 0.75f;
  s.dark = false;
  s.checks = {{"play", "pass"}, {"like\n", "warn"}};
  s.note = "n";
  s.id = -5;
  s.ratio = 1e-7;
  s.secret = "kept out of the file";
  return s;
}

// Members come in declaration order with two spaces of indent per level, the empty list as [], no
// secret member, and ratio 1e-7 in exponent form as format_f64 gives it.
TEST(PrettyForm, RecordInDeclarationOrderWithNestedLists) {
  EXPECT_EQ(vm::json::to_pretty(sample()),
            "{\n"
            "  \"url\": \"https://example.test/\u00e9\",\n"
            "  \"scroll\": 255,\n"
            "  \"secs\": 4294967295,\n"
            "  \"threshold\": 0.75,\n"
            "  \"dark\": false,\n"
            "  \"items\": [],\n"
            "  \"checks\": [\n"
            "    {\n"
            "      \"key\": \"play\",\n"
            "      \"status\": \"pass\"\n"
            "    },\n"
            "    {\n"
            "      \"key\": \"like\\n\",\n"
            "      \"status\": \"warn\"\n"
            "    }\n"
            "  ],\n"
            "  \"note\": \"n\",\n"
            "  \"id\": -5,\n"
            "  \"ratio\": 1e-7\n"
            "}");
}

// For a default Settings, ratio is the last member written because secret is skipped, so "0.0" is
// followed directly by the closing brace, and the text ends without a newline.
TEST(PrettyForm, AbsentOptionalIsNullAndDefaultsAreWritten) {
  std::string text = vm::json::to_pretty(jt::Settings{});
  EXPECT_NE(text.find("\n  \"note\": null,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"threshold\": 0.6,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"ratio\": 0.0\n}"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

TEST(PrettyForm, WrittenRecordReadsBackTheSame) {
  jt::Settings s = sample();
  auto back = vm::json::read<jt::Settings>(vm::json::to_pretty(s));
  ASSERT_TRUE(back.ok()) << back.error();
  // secret is read but not written, so the record read back has it empty, and the original must
  // match that before comparing.
  s.secret.clear();  // never written
  EXPECT_EQ(*back, s);

  // A required optional left empty writes null and reads back as std::nullopt.
  jt::Entry e{"q", std::nullopt, false};
  auto eb = vm::json::read<jt::Entry>(vm::json::to_pretty(e));
  ASSERT_TRUE(eb.ok()) << eb.error();
  EXPECT_EQ(*eb, e);
  EXPECT_EQ(vm::json::to_pretty(e), "{\n  \"name\": \"q\",\n  \"rank\": null,\n  \"found\": false\n}");
}

// The nlohmann object keeps its keys sorted, so a, b, c come out in that order whatever the
// insertion order; empty containers stay on one line.
TEST(PrettyForm, TreeValues) {
  nlohmann::json v = {{"b", nlohmann::json::array()}, {"a", nlohmann::json::object()}, {"c", {1, "x", nullptr}}};
  EXPECT_EQ(vm::json::dump_pretty(v),
            "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    1,\n    \"x\",\n    null\n  ]\n}");
}

// Keys sort by byte, so the capitalised "Mid" precedes "alpha"; f32_number keeps 0.6f and 0.1f in
// their short float form rather than the widened double's digits, an infinite f32 becomes null,
// and the uint64_t maximum stays exact.
TEST(CompactForm, SortedKeysNoWhiteSpaceAndShortF32) {
  nlohmann::json body;
  body["zeta"] = "a\"b";
  body["alpha"] = {true, nullptr, -1, 18446744073709551615ull};
  body["Mid"] = vm::json::f32_number(0.6f);
  body["inner"] = {{"y", 2.5}, {"x", vm::json::f32_number(0.1f)}};
  body["inf"] = vm::json::f32_number(std::numeric_limits<float>::infinity());
  EXPECT_EQ(vm::json::dump_compact(body),
            R"({"Mid":0.6,"alpha":[true,null,-1,18446744073709551615],"inf":null,"inner":{"x":0.1,"y":2.5},"zeta":"a\"b"})");
  EXPECT_EQ(vm::json::dump_compact(nlohmann::json::object()), "{}");
}

TEST(CompactForm, RecordAndItsTree) {
  jt::Check c{"k", "pass"};
  // to_compact keeps declaration order, key before status, unlike the sorted tree below.
  EXPECT_EQ(vm::json::to_compact(c), R"({"key":"k","status":"pass"})");
  jt::Settings s;
  s.threshold = 0.6f;
  nlohmann::json tree = vm::json::to_tree(s);
  // The tree sorts the members; the float keeps its short form.
  EXPECT_EQ(vm::json::dump_compact(tree),
            R"({"checks":[],"dark":true,"id":0,"items":[],"note":null,"ratio":0.0,"scroll":4,"secs":60,"threshold":0.6,"url":"http://default"})");
}

}  // namespace
