#include "youtube/normalize.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "youtube/html.h"
#include "platform/utf8.h"

namespace vm {
namespace {

void append_utf8(char32_t c, std::string& out) {
  char buf[U8_MAX_LENGTH];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(buf, len, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
  if (!error) out.append(buf, static_cast<size_t>(len));
}

}  // namespace

bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  UChar32 u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(u);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

void append_full_lower(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c));
    return;
  }
  // Most letters (CJK, Arabic, lower-case ones) map to themselves; only the
  // rest pay for a full mapping call.
  UChar32 u = static_cast<UChar32>(c);
  if (!u_hasBinaryProperty(u, UCHAR_CHANGES_WHEN_LOWERCASED)) {
    append_utf8(c, out);
    return;
  }
  UChar src[2];
  int32_t src_len = 0;
  UBool error = false;
  U16_APPEND(src, src_len, 2, u, error);
  // One code point at a time with the root locale: no language rules and no
  // context (a lone capital sigma always becomes the medial form).
  UChar dst[16];
  UErrorCode status = U_ZERO_ERROR;
  int32_t dst_len = u_strToLower(dst, 16, src, src_len, "", &status);
  if (error || U_FAILURE(status)) {
    append_utf8(c, out);
    return;
  }
  for (int32_t i = 0; i < dst_len;) {
    UChar32 l;
    U16_NEXT(dst, i, dst_len, l);
    append_utf8(static_cast<char32_t>(l), out);
  }
}

namespace {

// ASCII letters and digits in lower case; 0 for every other ASCII byte.
constexpr auto kAsciiFold = [] {
  std::array<uint8_t, 128> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<uint8_t>(c);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<uint8_t>(c);
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<uint8_t>(c | 0x20);
  return t;
}();

constexpr size_t kMemoSize = 512;

void fill_entry(char32_t c, TitleNormalizer::Entry& e) {
  e.c = c;
  e.letter = is_letter_or_digit(c);
  e.length = 0;
  if (!e.letter) return;
  std::string lower;  // a few bytes: no allocation
  append_full_lower(c, lower);
  if (lower.size() > sizeof e.lower) {
    e.length = TitleNormalizer::kLong;
    return;
  }
  lower.copy(e.lower, lower.size());
  e.length = static_cast<uint8_t>(lower.size());
  e.code_points = static_cast<uint8_t>(utf8_char_count(lower));
}

// ASCII bytes are decided by a table, which gives what the Unicode rules give
// for them; other characters go through ICU, or through `memo` when there is one.
// Returns the code points written: each ASCII byte kept is one, and the forms
// of other characters are counted as they are written.
size_t normalize_into(std::string_view text, std::string& out, std::vector<TitleNormalizer::Entry>* memo) {
  std::string decoded;
  if (text.find('&') != std::string_view::npos) {
    decoded = decode_html_entities(text);
    text = decoded;
  }
  // Written in place: ASCII never grows, and room for the longest form of one
  // character is made before each other one.
  constexpr size_t kRoom = 32;
  out.resize(text.size() + kRoom);
  size_t w = 0;
  size_t beyond_ascii = 0;  // bytes written for other characters, less their code points
  bool gap = false;
  auto start_word = [&] {
    if (gap && w != 0) out[w++] = ' ';
    gap = false;
  };
  const char* s = text.data();
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      // A run of ASCII without branches on the bytes: the blank is written
      // and kept only before a letter that follows a gap, the byte kept only
      // when it is a letter or digit.
      char* o = out.data();
      size_t at = w;
      bool g = gap;
      bool started = w != 0;
      for (; i < n && static_cast<uint8_t>(s[i]) < 0x80; ++i) {
        const uint8_t folded = kAsciiFold[static_cast<uint8_t>(s[i])];
        const bool letter = folded != 0;
        const size_t blank = static_cast<size_t>(g & letter & started);
        o[at] = ' ';
        o[at + blank] = static_cast<char>(folded);  // a zero past the end when not kept
        at += blank + static_cast<size_t>(letter);
        g = !letter;
        started |= letter;
      }
      w = at;
      gap = g;
      continue;
    }
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, n, c);
    const auto cp = static_cast<char32_t>(c);
    if (out.size() < w + (n - i) + kRoom) out.resize(w + (n - i) + 2 * kRoom);
    if (memo == nullptr) {
      if (!is_letter_or_digit(cp)) {
        gap = true;
        continue;
      }
      start_word();
      out.resize(w);
      append_full_lower(cp, out);
      beyond_ascii += out.size() - w - utf8_char_count(std::string_view(out).substr(w));
      w = out.size();
      out.resize(w + (n - i) + kRoom);
      continue;
    }
    if (memo->empty()) memo->resize(kMemoSize);
    TitleNormalizer::Entry& e = (*memo)[cp % kMemoSize];
    if (e.c != cp) fill_entry(cp, e);
    if (!e.letter) {
      gap = true;
      continue;
    }
    start_word();
    if (e.length == TitleNormalizer::kLong) {
      out.resize(w);
      append_full_lower(cp, out);
      beyond_ascii += out.size() - w - utf8_char_count(std::string_view(out).substr(w));
      w = out.size();
      out.resize(w + (n - i) + kRoom);
    } else {
      std::copy_n(e.lower, e.length, out.data() + w);
      w += e.length;
      beyond_ascii += e.length - e.code_points;
    }
  }
  out.resize(w);
  return w - beyond_ascii;
}

}  // namespace

size_t TitleNormalizer::normalize(std::string_view text, std::string& out) { return normalize_into(text, out, &memo_); }

std::string normalize_title(std::string_view text) {
  std::string out;
  normalize_into(text, out, nullptr);
  return out;
}

}  // namespace vm
