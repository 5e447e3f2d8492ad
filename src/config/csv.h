#pragma once
#include <string>
#include <string_view>

namespace vm {

// Every double quote doubled; nothing else changed, no surrounding quotes.
std::string csv_escape(std::string_view text);
// The text bare, or quoted with inner quotes doubled when it holds a comma, a double
// quote, CR or LF.
std::string csv_field(std::string_view text);

// Text from outside the program (YouTube, the server, the user) that a spreadsheet would
// take for a formula: it starts with "=", "+", "-", "@", a tab or a CR.
bool csv_reads_as_formula(std::string_view text);
// A field of such outside text: as csv_field, except that a text that reads as a formula
// gets a leading apostrophe and is quoted, so it is shown as text and never evaluated.
// The program's own figures ("+3", "-5") never go through here.
std::string csv_text_field(std::string_view text);
// The same, always between double quotes.
std::string csv_text_quoted(std::string_view text);

}  // namespace vm
