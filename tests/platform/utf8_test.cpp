#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(Utf8, LossyReplacesEachMaximalInvalidPrefixOnce) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                          // truncated 3-byte sequence: one U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"  \t\r\n", ""},
      {" a b ", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},           // no-break space, ideographic space
      {"\xE2\x80\x82x\xE2\x80\xA9", "x"},       // en space, paragraph separator
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},       // zero-width space is not White_Space
      {"x\xC2", "x\xC2"},                          // a stray byte is kept
      {"\xC2\x85\xC3\xA9\x0B", "\xC3\xA9"},     // NEL and vertical tab
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

// A text from outside is held to its place: cut between characters after max - 1 of them,
// with an ellipsis, whatever their byte lengths; a text that fits stays byte for byte.
TEST(Utf8, HeldTextsAreCutBetweenCharactersWithAnEllipsis) {
  const std::string e = "\u00e9", han = "\u4e2d", smile = "\U0001F600", dots = "\u2026";
  struct Case {
    std::string text;
    size_t max;
    std::string held;
  } cases[] = {
      {"", 5, ""},
      {"abcde", 5, "abcde"},
      {"abcdef", 5, "abcd" + dots},
      {e + e + e + e + e, 5, e + e + e + e + e},  // ten bytes, five characters: fits
      {e + e + e + e + e + e, 5, e + e + e + e + dots},
      {"abc" + smile + han + "xyz", 5, "abc" + smile + dots},
      {smile + smile + smile, 2, smile + dots},
      {"ab\xff\xfe" "cd", 3, "ab" + dots},  // invalid bytes count as characters
      {"abc", 1, dots},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(held_text(c.text, c.max), c.held) << c.text << " " << c.max;
    std::string in_place = c.text;
    hold_text(in_place, c.max);
    EXPECT_EQ(in_place, c.held) << c.text << " " << c.max;
  }
  // A text of any length costs only what is kept, and gives its memory back.
  std::string huge(20u << 20, 'x');
  hold_text(huge, kMaxMessageChars);
  EXPECT_EQ(huge, std::string(kMaxMessageChars - 1, 'x') + dots);
  EXPECT_LT(huge.capacity(), 4096u);
}

// Characters are counted by their lead bytes: a text's first n of them end between
// characters whatever their byte lengths, and its count is its characters, not its bytes.
TEST(Utf8, LeadingCharactersAndCountsGoByCharacters) {
  const std::string e = "\u00e9", smile = "\U0001F600";
  struct Case {
    std::string text;
    size_t n;
    std::string leading;
    size_t count;
  } cases[] = {
      {"", 3, "", 0},
      {"abc", 3, "abc", 3},
      {"abcd", 3, "abc", 4},
      {e + e + e + e, 3, e + e + e, 4},
      {smile + "ab" + smile, 2, smile + "a", 4},
      {"ab\xff\xfe" "cd", 3, "ab\xff", 6},  // invalid bytes count as characters
      {"abc", 0, "", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(leading_chars(c.text, c.n), c.leading) << c.text << " " << c.n;
    EXPECT_EQ(utf8_char_count(c.text), c.count) << c.text;
  }
}

}  // namespace
}  // namespace vm
