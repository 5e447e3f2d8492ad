#pragma once
#include <string>
#include <string_view>

namespace vm {

bool is_valid_utf8(std::string_view s);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);
// The text without the Unicode White_Space characters at both ends (invalid bytes stay).
std::string_view trim_white_space(std::string_view s);

}  // namespace vm
