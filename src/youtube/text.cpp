/*
 * Trims Unicode White_Space from the ends of UTF-8 text with ICU's decoding macros, measures one
 * character, and lower-cases ASCII. Each decode is given a window of at most four bytes, the
 * longest UTF-8 sequence, so a step never reads past the string or past the part already trimmed.
 */
#include "youtube/text.h"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vm {
namespace {

// Ill-formed sequences decode to a negative value, which counts as not white, so trimming stops at
// them.
bool is_white(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t start = 0, end = s.size();
  while (start < end) {
    int32_t at = 0;
    UChar32 c;
    U8_NEXT(p + start, at, static_cast<int32_t>(std::min<size_t>(4, end - start)), c);
    if (!is_white(c)) break;
    start += static_cast<size_t>(at);
  }
  while (end > start) {
    // The backward window never starts before `start`, so U8_PREV cannot reach bytes already
    // trimmed; with start 8 and end 10 it spans just those two bytes.
    size_t window = std::max(start, end - std::min<size_t>(4, end));
    int32_t at = static_cast<int32_t>(end - window);
    UChar32 c;
    U8_PREV(p + window, 0, at, c);
    if (!is_white(c)) break;
    end = window + static_cast<size_t>(at);
  }
  return s.substr(start, end - start);
}

std::string_view trim_unicode_space_start(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t start = 0;
  while (start < s.size()) {
    int32_t at = 0;
    UChar32 c;
    U8_NEXT(p + start, at, static_cast<int32_t>(std::min<size_t>(4, s.size() - start)), c);
    if (!is_white(c)) break;
    start += static_cast<size_t>(at);
  }
  return s.substr(start);
}

size_t utf8_char_length(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data()) + i;
  int32_t at = 0;
  UChar32 c;
  U8_NEXT(p, at, static_cast<int32_t>(std::min<size_t>(4, s.size() - i)), c);
  return c < 0 ? 1 : static_cast<size_t>(at);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

}  // namespace vm
