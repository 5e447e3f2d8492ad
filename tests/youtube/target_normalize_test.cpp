#include "youtube/normalize.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <string>

namespace vm {
namespace {

TEST(NormalizeTitle, LettersAndDigitsLowerCasedOthersOneBlank) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Hello,   World!!", "hello world"},
      {"  --Leading and trailing--  ", "leading and trailing"},
      {"Tom &amp; Jerry", "tom jerry"},
      {"Tom & Jerry", "tom jerry"},
      {"don&#39;t stop", "don t stop"},
      {"well-known", "well known"},
      {"Caf\xC3\xA9 CR\xC3\x88ME", "caf\xC3\xA9 cr\xC3\xA8me"},
      // A combining mark is not a letter: it splits the word.
      {"Cafe\xCC\x81 noir", "cafe noir"},
      {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2 \xD0\x9C\xD0\xB8\xD1\x80",
       "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80"},  // ПРИВЕТ Мир
      // Letter by letter: a word-final capital sigma becomes the medial sigma.
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"},
      // Full mapping: dotted capital I gives i and a combining dot.
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},
      {"\xE1\xBA\x9E", "\xC3\x9F"},              // capital sharp s
      {"\xC7\x85", "\xC7\x86"},                  // title-case digraph
      {"\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC 2024",
       "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC 2024"},  // 東京タワー
      {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7\xD8\x8C \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85",
       "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85"},  // Arabic comma
      {"\xD9\xA3\xD9\xA4", "\xD9\xA3\xD9\xA4"},  // Arabic-Indic digits
      {"\xF0\x9F\x94\xA5Pizza\xF0\x9F\x8D\x95Napoli\xF0\x9F\x94\xA5", "pizza napoli"},
      // Number categories No and Nl stay; the Roman numeral lower-cases.
      {"\xC2\xBD price \xE2\x85\xAB \xC2\xB2", "\xC2\xBD price \xE2\x85\xBB \xC2\xB2"},
      {"\xEF\xBC\xA6\xEF\xBD\x95\xEF\xBD\x8C\xEF\xBD\x8C", "\xEF\xBD\x86\xEF\xBD\x95\xEF\xBD\x8C\xEF\xBD\x8C"},
      {"", ""},
      {"!!! ... ???", ""},
      {"&quot;&#39;&amp;", ""},
      {"ab\xFF" "cd", "ab cd"},
      {"\xE2\x82", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_title(c.in), c.want) << c.in;
}

// The per-character lower-casing skips ICU for characters that do not change;
// over every code point it must give exactly the full mapping.
TEST(NormalizeTitle, LowerCasingEqualsFullMappingForEveryCodePoint) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    UChar src[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(src, n, c);
    UChar dst[16];
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = u_strToLower(dst, 16, src, n, "", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    std::string want;
    for (int32_t i = 0; i < len;) {
      UChar32 l;
      U16_NEXT(dst, i, len, l);
      char buf[4];
      int32_t k = 0;
      U8_APPEND_UNSAFE(buf, k, l);
      want.append(buf, k);
    }
    std::string got;
    append_full_lower(static_cast<char32_t>(c), got);
    ASSERT_EQ(got, want) << std::hex << c;
  }
}

}  // namespace
}  // namespace vm
