#pragma once
// Code points to UTF-8, for building test texts (surrogates too, as ill-formed input).
#include <unicode/utf8.h>

#include <string>
#include <string_view>

namespace vm::test {

inline std::string utf8(std::u32string_view cps) {
  std::string out;
  for (char32_t c : cps) {
    char buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

inline std::string utf8(char32_t c) { return utf8(std::u32string_view(&c, 1)); }

}  // namespace vm::test
