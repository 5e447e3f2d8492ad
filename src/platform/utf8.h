#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vm {

bool is_valid_utf8(std::string_view s);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);
// The text without the Unicode White_Space characters at both ends (invalid bytes stay).
std::string_view trim_white_space(std::string_view s);
// A count and its noun in the number the count takes: "1 check", "0 checks", "2 checks".
std::string count_noun(uint64_t n, std::string_view one, std::string_view many);

#ifdef _WIN32
// Windows' UTF-16 texts and UTF-8: nothing for invalid input (unpaired surrogates, bad
// UTF-8) instead of a silent replacement.
std::optional<std::wstring> utf8_to_wide(std::string_view s);
std::optional<std::string> wide_to_utf8(std::wstring_view s);
#endif

}  // namespace vm
