#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace vm {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid; for an
// invalid one, *skip is the length of the maximal invalid prefix (as the WHATWG
// decoder and Rust's from_utf8_lossy count it), so each gets one U+FFFD.
size_t valid_seq(std::string_view s, size_t i, size_t* skip) {
  auto b = [&](size_t k) -> uint8_t { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  *skip = 1;
  if (c < 0x80) return 1;
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) { need = 2; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) need = 2;
  else if (c == 0xED) { need = 2; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) need = 2;
  else if (c == 0xF0) { need = 3; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) { need = 3; hi = 0x8F; }
  else return 0;
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    uint8_t d = b(i + k);
    uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) return 0;
    *skip = k + 1;
  }
  return need + 1;
}

bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point of the valid sequence of length n at s[i].
uint32_t decode(std::string_view s, size_t i, size_t n) {
  auto b = [&](size_t k) -> uint32_t { return static_cast<uint8_t>(s[i + k]); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  size_t skip;
  size_t start = 0;
  while (start < s.size()) {
    size_t n = valid_seq(s, start, &skip);
    if (n == 0 || !is_white_space(decode(s, start, n))) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last character (at most 3 continuation bytes).
    size_t k = end - 1;
    while (k > start && end - k < 4 && (static_cast<uint8_t>(s[k]) & 0xC0) == 0x80) --k;
    size_t n = valid_seq(s, k, &skip);
    if (n != end - k || !is_white_space(decode(s, k, n))) break;
    end = k;
  }
  return s.substr(start, end - start);
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0, skip;
  while (i < s.size()) {
    // Runs of ASCII, eight bytes at a time: most texts are mostly ASCII.
    while (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= s.size()) break;
    size_t n = valid_seq(s, i, &skip);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0, skip;
  while (i < s.size()) {
    size_t n = valid_seq(s, i, &skip);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += skip;
    }
  }
  return out;
}

#ifdef _WIN32
std::optional<std::wstring> utf8_to_wide(std::string_view s) {
  if (s.empty()) return std::wstring();
  if (s.size() > 0x7fffffff) return std::nullopt;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), out.data(), n);
  return out;
}

std::optional<std::string> wide_to_utf8(std::wstring_view s) {
  if (s.empty()) return std::string();
  if (s.size() > 0x7fffffff) return std::nullopt;
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, s.data(), int(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}
#endif

std::string count_noun(uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + ' ' + std::string(n == 1 ? one : many);
}

std::string grouped_digits(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

namespace {

// Where character `n` (from 0) starts, or npos when the text has no more than `n`. Counts
// lead bytes only, so a text of any bytes is cut between characters, and reads no further
// than that character whatever the text's length.
size_t char_start(std::string_view text, size_t n) {
  if (text.size() <= n) return std::string_view::npos;
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == n) return i;
    ++chars;
  }
  return std::string_view::npos;
}

// Where a text longer than `max_chars` characters is cut (after `max_chars - 1` of them),
// or npos when it fits.
size_t hold_point(std::string_view text, size_t max_chars) {
  if (max_chars == 0 || char_start(text, max_chars) == std::string_view::npos) return std::string_view::npos;
  return char_start(text, max_chars - 1);
}

}  // namespace

std::string held_text(std::string_view text, size_t max_chars) {
  const size_t cut = hold_point(text, max_chars);
  if (cut == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, cut));
  out += "\u2026";
  return out;
}

bool hold_text(std::string& text, size_t max_chars) {
  const size_t cut = hold_point(text, max_chars);
  if (cut == std::string_view::npos) return false;
  text.resize(cut);
  text += "\u2026";
  text.shrink_to_fit();  // the long text's memory goes back now
  return true;
}

std::string_view leading_chars(std::string_view text, size_t max_chars) {
  const size_t end = char_start(text, max_chars);
  return end == std::string_view::npos ? text : text.substr(0, end);
}

}  // namespace vm
