#pragma once
// The form in which titles are compared.
#include <string>
#include <string_view>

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

}  // namespace vm
