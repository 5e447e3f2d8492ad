#pragma once
// Titles cut to a number of code points, for the matcher's tests and benchmark (no ICU,
// so a benchmark may include it too).
#include <cstddef>
#include <string>

namespace vm::test {

// The first `n` code points of a UTF-8 text: every byte that does not continue a
// sequence starts one.
inline std::string cut_code_points(const std::string& s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

}  // namespace vm::test
