#include "youtube/normalize.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "youtube/html.h"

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

std::string normalize_title(std::string_view text) {
  const std::string decoded = decode_html_entities(text);
  std::string out;
  out.reserve(decoded.size());
  bool gap = false;
  const char* s = decoded.data();
  size_t i = 0, n = decoded.size();
  while (i < n) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, n, c);
    if (!is_letter_or_digit(static_cast<char32_t>(c))) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    append_full_lower(static_cast<char32_t>(c), out);
  }
  return out;
}

}  // namespace vm
