/*
 * Turns text into CSV fields and lines. csv_escape doubles quotes, and csv_field adds surrounding
 * quotes only when a comma, quote, CR or LF is present. The free-text variants also put an
 * apostrophe inside the quotes when the first character would make a spreadsheet read a formula.
 * append_csv_line picks one of these for each value from its column's kind and always_quoted flag.
 */
#include "config/csv.h"

namespace vm {

std::string csv_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  // Each quote found is copied after the text before it and then doubled, so a"b becomes a""b; the
  // text after the last quote is appended below.
  for (size_t q; (q = text.find('"', pos)) != std::string_view::npos; pos = q + 1) {
    out.append(text.substr(pos, q - pos));
    out.append("\"\"");
  }
  out.append(text.substr(pos));
  return out;
}

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  out.append(csv_escape(text));
  out.push_back('"');
  return out;
}

bool csv_reads_as_formula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

std::string csv_text_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 3);
  out.push_back('"');
  // The apostrophe goes inside the quotes, before the escaped text, so =1+1 becomes "'=1+1".
  if (csv_reads_as_formula(text)) out.push_back('\'');
  out.append(csv_escape(text));
  out.push_back('"');
  return out;
}

std::string csv_text_field(std::string_view text) {
  return csv_reads_as_formula(text) ? csv_text_quoted(text) : csv_field(text);
}

std::string csv_header(std::span<const CsvColumn> columns) {
  std::string out;
  for (const CsvColumn& c : columns) {
    if (!out.empty()) out += ',';
    out += c.name;
  }
  return out;
}

void append_csv_line(std::string& out, std::span<const CsvColumn> columns, std::initializer_list<CsvValue> values) {
  // Fewer values than columns end the line after the last value given; no empty fields are added
  // for the remaining columns.
  size_t i = 0;
  for (const CsvValue& v : values) {
    if (i > 0) out += ',';
    if (i == columns.size()) break;  // more values than columns: the line keeps its columns
    const CsvColumn& c = columns[i++];
    if (!v) continue;
    if (c.kind == CsvKind::FreeText) {
      out += c.always_quoted ? csv_text_quoted(*v) : csv_text_field(*v);
    } else if (c.always_quoted) {
      out += '"';
      out += csv_escape(*v);
      out += '"';
    } else {
      out += csv_field(*v);
    }
  }
  out += '\n';
}

}  // namespace vm
