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
// The characters (code points) of a UTF-8 text: its bytes that do not continue a sequence.
inline size_t utf8_char_count(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}
// A count and its noun in the number the count takes: "1 check", "0 checks", "2 checks".
std::string count_noun(uint64_t n, std::string_view one, std::string_view many);
// A count with its thousands marked off by commas: "350,000".
std::string grouped_digits(uint64_t n);

// How long a text from outside (the server, a page, the settings file) may be in its place,
// in characters: held there before it is stored or drawn, so that no frame's cost grows
// with what was sent.
inline constexpr size_t kMaxMessageChars = 400;  // an error or a detail
inline constexpr size_t kMaxLineChars = 300;     // a title, a name, a value on one line
inline constexpr size_t kMaxUrlChars = 2048;     // an address
// A text the user may edit and send back (a client's name or notes in the admin's editor) is
// kept as it came up to this length, so that it goes back byte for byte; a longer one is held
// to it and marked, never to be sent back cut.
inline constexpr size_t kMaxKeptChars = 65536;
// Texts longer than `max_chars` characters (code points) cut to `max_chars - 1` whole ones
// and an ellipsis; shorter ones unchanged.
std::string held_text(std::string_view text, size_t max_chars);
// The same in place; true when the text was cut.
bool hold_text(std::string& text, size_t max_chars);
// The text's first `max_chars` characters (all of it when it has no more), found without
// reading further.
std::string_view leading_chars(std::string_view text, size_t max_chars);

#ifdef _WIN32
// Windows' UTF-16 texts and UTF-8: nothing for invalid input (unpaired surrogates, bad
// UTF-8) instead of a silent replacement.
std::optional<std::wstring> utf8_to_wide(std::string_view s);
std::optional<std::string> wide_to_utf8(std::wstring_view s);
#endif

}  // namespace vm
