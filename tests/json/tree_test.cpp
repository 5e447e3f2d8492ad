// Free-form values: any JSON text into a tree, and the real saved pages' page data.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "json/json.h"
#include "test_paths.h"

namespace {

using vm::json::parse_any;

// Each element pins the nlohmann number kind parse_any chooses: 0 and 7 are unsigned, -7 is
// signed, -0 and 1e2 are floats, and 18446744073709551615 (2^64-1) still fits uint64_t while one
// more becomes a float.
TEST(Tree, ScalarsKeepTheirKind) {
  auto v = parse_any(R"([0, 7, -7, 1.5, -0, 1e2, 18446744073709551615, 18446744073709551616, true, null, "s"])");
  ASSERT_TRUE(v.ok()) << v.error();
  const auto& a = *v;
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_EQ(a[1].get<uint64_t>(), 7u);
  EXPECT_TRUE(a[2].is_number_integer() && !a[2].is_number_unsigned());
  EXPECT_EQ(a[2].get<int64_t>(), -7);
  EXPECT_DOUBLE_EQ(a[3].get<double>(), 1.5);
  EXPECT_TRUE(a[4].is_number_float());  // -0 is a float
  EXPECT_TRUE(std::signbit(a[4].get<double>()));
  EXPECT_TRUE(a[5].is_number_float());
  EXPECT_EQ(a[6].get<uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE(a[7].is_number_float());
  EXPECT_EQ(a[8], true);
  EXPECT_TRUE(a[9].is_null());
  EXPECT_EQ(a[10], "s");
}

TEST(Tree, ObjectsSortedAndARepeatedKeyKeepsTheLastValue) {
  auto v = parse_any(R"({"b":1,"a":{"y":[],"x":{}},"b":2,"\u00e9":"\ud83d\ude00\n"})");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ((*v)["b"], 2);
  EXPECT_EQ(v->size(), 3u);
  EXPECT_EQ((*v)["\xc3\xa9"], "\xf0\x9f\x98\x80\n");
  EXPECT_EQ(vm::json::dump_compact(*v), "{\"a\":{\"x\":{},\"y\":[]},\"b\":2,\"\xc3\xa9\":\"\xf0\x9f\x98\x80\\n\"}");
}

// Any scalar may stand alone at the top level, and white space around " 1.25 " is allowed.
TEST(Tree, AnyTopLevelValue) {
  for (const char* text : {"null", "true", "0", "\"x\"", "[]", "{}", " 1.25 "}) {
    auto v = parse_any(text);
    EXPECT_TRUE(v.ok()) << text << ": " << v.error();
  }
}

// The real pages (used in place, skipped when absent): their page data and the saved
// renderers read, and survive a write and a second read unchanged.
std::filesystem::path fixtures() { return std::filesystem::path(vm::test_paths::youtube_fixtures()); }

// Binary mode passes the file's bytes through unchanged; the whole stream buffer is copied into
// the string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Three checks in turn: parse_any must agree with nlohmann::json::parse, then the compact and the
// pretty dumps must each parse back to the same tree. An ASSERT failing here returns from this
// helper only, so the caller's loop goes on to the next file.
void expect_reads_and_round_trips(const std::string& text, const std::string& what) {
  auto v = parse_any(text);
  ASSERT_TRUE(v.ok()) << what << ": " << v.error();
  // Same tree as nlohmann's own reading of the text.
  EXPECT_EQ(*v, nlohmann::json::parse(text)) << what;
  auto again = parse_any(vm::json::dump_compact(*v));
  ASSERT_TRUE(again.ok()) << what << ": " << again.error();
  EXPECT_EQ(*again, *v) << what;
  auto pretty = parse_any(vm::json::dump_pretty(*v));
  ASSERT_TRUE(pretty.ok()) << what << ": " << pretty.error();
  EXPECT_EQ(*pretty, *v) << what;
}

// Skips when the directory is absent, but once it exists it must hold at least one .json file or
// EXPECT_GT fails.
TEST(RealPages, SavedRenderersRead) {
  auto dir = fixtures() / "renderers";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no saved pages at " << dir;
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    expect_reads_and_round_trips(slurp(entry.path()), entry.path().filename().string());
    ++n;
  }
  EXPECT_GT(n, 0);
}

// Only .html pages holding the marker are counted; a page with the marker but no ";</script>"
// after it fails the whole test through ASSERT_NE.
TEST(RealPages, PageDataReads) {
  if (!std::filesystem::is_directory(fixtures())) GTEST_SKIP() << "no saved pages at " << fixtures();
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fixtures())) {
    if (entry.path().extension() != ".html") continue;
    std::string page = slurp(entry.path());
    const std::string marker = "var ytInitialData = ";
    size_t at = page.find(marker);
    if (at == std::string::npos) continue;
    // begin skips the marker itself and end stops before the semicolon, so the substring is just
    // the JSON value.
    size_t begin = at + marker.size();
    size_t end = page.find(";</script>", begin);
    ASSERT_NE(end, std::string::npos) << entry.path();
    expect_reads_and_round_trips(page.substr(begin, end - begin), entry.path().filename().string());
    ++n;
  }
  EXPECT_GT(n, 0);
}

}  // namespace

namespace {

// Strings are decoded by our own code; escapes and rule breaks must be found wherever
// they fall in the text, whatever stands before them.
TEST(Strings, EscapesDecodeAtEveryOffset) {
  // Pads of 0 to 17 bytes move every escape to a different offset; the decoded text must be the
  // pad, each escape's bytes, the raw multibyte text copied unchanged, then the pad again.
  for (size_t k = 0; k < 18; ++k) {
    std::string pad(k, 'a');
    std::string text = "\"" + pad + R"(\n\"\\\/\b\f\r\t\u00e9\u20ac\ud83d\ude00)" + "\xc3\xa9" + pad + "\"";
    auto v = vm::json::read<std::string>(text);
    ASSERT_TRUE(v.ok()) << k << ": " << v.error();
    EXPECT_EQ(*v, pad + "\n\"\\/\b\f\r\t\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc3\xa9" + pad) << k;
  }
}

TEST(Strings, RuleBreaksAreFoundAtEveryOffset) {
  for (size_t k = 0; k < 18; ++k) {
    std::string pad(k, 'b');
    // Columns are 1-based and count bytes: with pad k, the opening quote is column 1 and the
    // control byte sits at column k+2, the column its error reports.
    auto col = [&](size_t c) { return " at line 1 column " + std::to_string(c); };
    EXPECT_EQ(vm::json::read<std::string>("\"" + pad + "\x1f" + "cc\"").error(),
              "control character (\\u0000-\\u001F) found while parsing a string" + col(k + 2));
    EXPECT_EQ(vm::json::read<std::string>("\"" + pad + "\xc0\x80\"").error(), "invalid unicode code point" + col(k + 4));
    EXPECT_EQ(vm::json::read<std::string>("\"" + pad + "\xed\xa0\x80\"").error(),
              "invalid unicode code point" + col(k + 5));
    EXPECT_EQ(vm::json::read<std::string>("\"" + pad + "\\x\"").error(), "invalid escape" + col(k + 3));
  }
}

// Each text is a two-element array; the first element must end at the right quote despite escaped
// quotes and backslashes just before it, and the empty string ends at once.
TEST(Strings, QuotesAndBackslashesEndStringsWhereTheyShould) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(["a\\", "b"])", "a\\"},
      {R"(["a\"b", "c"])", "a\"b"},
      {R"(["\\\"", "d"])", "\\\""},
      {R"(["", "e"])", ""},
  };
  for (auto [text, first] : cases) {
    auto v = vm::json::read<std::vector<std::string>>(text);
    ASSERT_TRUE(v.ok()) << text << ": " << v.error();
    ASSERT_EQ(v->size(), 2u) << text;
    EXPECT_EQ((*v)[0], first) << text;
  }
  // The escaped final quote leaves the string open, so the reader runs out of text; the message
  // names column 6, that last quote's column.
  EXPECT_EQ(vm::json::read<std::string>(R"("abc\")").error(), "EOF while parsing a string at line 1 column 6");
  EXPECT_EQ(vm::json::read<std::vector<int>>("[1 \n\t 2]").error(), "expected `,` or `]` at line 2 column 3");
  // Spaces, blank lines and indentation between tokens are accepted.
  EXPECT_EQ(vm::json::read<std::vector<int>>(" [ 1 ,\n\n   2 ] ").value(), (std::vector<int>{1, 2}));
}

}  // namespace
