#pragma once
#include <string>
#include <string_view>

namespace vm {

// Every double quote doubled; nothing else changed, no surrounding quotes.
std::string csv_escape(std::string_view text);
// The text bare, or quoted with inner quotes doubled when it holds a comma, a double
// quote, CR or LF.
std::string csv_field(std::string_view text);

}  // namespace vm
