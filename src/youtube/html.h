#pragma once
// The two HTML text helpers of the page reader.
#include <optional>
#include <string>
#include <string_view>

namespace vm {

// The raw value of attribute `name` in a tag's text: name="..." first, then name='...';
// neither trimmed nor decoded. Unquoted values are not read.
std::optional<std::string> html_attribute(std::string_view tag, std::string_view name);

// Replaces the nine entities YouTube uses, "&amp;" first, each pass over the previous
// pass's output; nothing else is decoded.
std::string decode_html_entities(std::string_view text);

}  // namespace vm
