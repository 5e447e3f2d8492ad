/*
 * Reads quoted attribute values out of a tag's text and decodes a fixed set of HTML entities with
 * plain string searches, without a parser.
 */
#include "youtube/html.h"

#include <array>
#include <utility>

namespace vm {
namespace {

// The first occurrence of name=quote is taken, and the value runs to the next quote of the same
// kind, so the other quote kind may appear inside it.
std::optional<std::string> quoted_attribute(std::string_view tag, std::string_view name, char quote) {
  std::string opener(name);
  opener += '=';
  opener += quote;
  size_t at = tag.find(opener);
  if (at == std::string_view::npos) return std::nullopt;
  size_t from = at + opener.size();
  size_t to = tag.find(quote, from);
  if (to == std::string_view::npos) return std::nullopt;
  return std::string(tag.substr(from, to - from));
}

// Builds one new string in a single left-to-right pass over non-overlapping matches; text that a
// replacement puts in is not rescanned in that same pass.
void replace_all(std::string& text, std::string_view entity, std::string_view with) {
  size_t at = text.find(entity);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  while (at != std::string::npos) {
    out.append(text, from, at - from);
    out += with;
    from = at + entity.size();
    at = text.find(entity, from);
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::optional<std::string> html_attribute(std::string_view tag, std::string_view name) {
  if (auto value = quoted_attribute(tag, name, '"')) return value;
  return quoted_attribute(tag, name, '\'');
}

std::string decode_html_entities(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kEntities = {{
      {"&amp;", "&"},
      {"&quot;", "\""},
      {"&#39;", "'"},
      {"&apos;", "'"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&#x27;", "'"},
      {"&#x2F;", "/"},
      {"&nbsp;", " "},
  }};
  std::string out(text);
  // Text without '&' can hold no entity, so it is returned without the nine passes.
  if (out.find('&') == std::string::npos) return out;
  // A later pass sees an earlier pass's output. "&amp;lt;" becomes "&lt;" on the first pass and
  // "<" on the fifth.
  for (const auto& [entity, with] : kEntities) replace_all(out, entity, with);
  return out;
}

}  // namespace vm
