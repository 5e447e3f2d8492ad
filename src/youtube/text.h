#pragma once
// Small text helpers shared by the page reader and the target matching.
#include <string>
#include <string_view>

namespace vm {

// The text without the Unicode White_Space characters at both ends.
std::string_view trim_unicode_space(std::string_view s);
// The text without the Unicode White_Space characters at its start.
std::string_view trim_unicode_space_start(std::string_view s);

// Length in bytes of the UTF-8 character at s[i]: its sequence length when it is
// well formed, else 1 (a stray byte counts as one character).
size_t utf8_char_length(std::string_view s, size_t i);

// Copy with the ASCII letters turned to lower case; every other byte stays.
std::string ascii_lower(std::string_view s);

}  // namespace vm
