#pragma once
// The form in which titles are compared.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

// Entities decoded, then letters and digits (in the Unicode sense) lower-cased
// with the full mapping, and every run of anything else turned into one blank;
// no blank at either end.
std::string normalize_title(std::string_view text);

// True for a letter or digit in the Unicode sense: Alphabetic, or of the
// number categories Nd, Nl or No.
bool is_letter_or_digit(char32_t c);

// Appends the full lower-case mapping of c (possibly several code points).
void append_full_lower(char32_t c, std::string& out);

// Normalises one title after another into a buffer of the caller's, asking ICU
// about each distinct non-ASCII character once rather than at every sighting.
class TitleNormalizer {
 public:
  // `out` becomes normalize_title(text); its storage is reused. Returns the
  // number of code points in `out`.
  size_t normalize(std::string_view text, std::string& out);

  // What one non-ASCII character becomes.
  struct Entry {
    char32_t c = 0;       // 0: empty (the character is never ASCII)
    uint8_t letter = 0;   // a letter or digit
    uint8_t length = 0;   // bytes in `lower`; kLong when they did not fit
    uint8_t code_points = 0;  // in `lower`
    char lower[10] = {};  // the lower-case form in UTF-8
  };
  static constexpr uint8_t kLong = 0xFF;

 private:
  std::vector<Entry> memo_;  // direct-mapped by code point, made at the first non-ASCII character
};

}  // namespace vm
