#pragma once
// Research figures made up from the query, shared by the research and admin routes and
// their tests.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "state.h"

namespace vm::server {

struct ResearchOrder {
  std::string query;    // trimmed, not empty
  std::string country;  // two upper-case letters
  int depth = 20;       // 1 to 100
  bool deep = false;
  std::string target;  // "" or a video ID
};

// A report without its id, creation time and user: the same order gives the same figures.
Json fake_research_report(const ResearchOrder& order);
// The figures of one keyword in one country.
Json fake_keyword_volume(std::string_view keyword, std::string_view country);
// A KeywordsResult: volumes of `keywords`, and up to `limit` ideas grown from `seed`.
Json fake_keywords_result(const std::vector<std::string>& keywords, std::string_view seed,
                          std::string_view country, int64_t limit);

// A stored research report as an item of a list: kept as the JSON text it is sent as.
void append_research(std::string& out, const std::string& text);

// The `limit` query value of a list request held to 1 to `most`; `most` when there is none or
// it is not a number.
size_t list_limit(const Request& req, size_t most);

}  // namespace vm::server
