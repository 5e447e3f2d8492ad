#include "config/csv.h"

namespace vm {

std::string csv_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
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

}  // namespace vm
