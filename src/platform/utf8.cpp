#include "platform/utf8.h"

#include <cstdint>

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

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t i = 0, skip;
  while (i < s.size()) {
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

}  // namespace vm
