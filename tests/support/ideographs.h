#pragma once
// Text made of distinct CJK ideographs, for the tests and benchmarks of the font atlas.
#include <string>

namespace vm::test {

constexpr char32_t kFirstIdeograph = 0x4E00;

// `count` ideographs in a row, UTF-8, the first the n-th from U+4E00 (there are 20,992 up to
// U+9FFF).
inline std::string ideographs(int from, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const char32_t c = kFirstIdeograph + char32_t(from + i);
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace vm::test
