#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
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

// What each column of an export holds, so that every export says in one place which of its
// fields are free text. Free text (titles, channels, queries, keywords, notes, errors from
// YouTube, the server or the user) is guarded against being run as a formula; exact fields
// (IDs, links, the program's own words and figures) are written byte for byte, quoted only
// where CSV needs it.
enum class CsvKind : uint8_t { Exact, FreeText };
inline constexpr CsvKind kCsvFree = CsvKind::FreeText;
struct CsvColumn {
  std::string_view name;
  CsvKind kind = CsvKind::Exact;
  bool always_quoted = false;  // between double quotes whenever the line fills it
};
// A value of one line; none leaves the field empty, never quoted.
using CsvValue = std::optional<std::string_view>;

// The column names joined by commas, without a line end.
std::string csv_header(std::span<const CsvColumn> columns);
// One line: a value per column, joined by commas, then a line feed.
void append_csv_line(std::string& out, std::span<const CsvColumn> columns, std::initializer_list<CsvValue> values);

}  // namespace vm
