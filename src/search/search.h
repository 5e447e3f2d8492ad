#pragma once
// One YouTube search, fetched from this computer (Direct) or through Velmora's
// server (Cloud), read into ranked videos with the request's diagnostics.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/enums.h"
#include "json/codec.h"
#include "platform/result.h"
#include "youtube/video.h"

namespace vm {

struct SearchRequest {
  std::string api_url;     // Cloud only: the server address as the connection holds it
  std::string auth_token;  // Cloud only: sent as a bearer token when not empty
  std::string query;       // as typed
  std::string proxy_country;  // Cloud only: a setting name such as "UnitedStates", or a code
  Provider provider = Provider::Direct;
  RequestMode request_mode = RequestMode::Request;  // Cloud only
  bool include_shorts = true;
  SortOrder sort = SortOrder::Relevance;
  UploadFilter upload_filter = UploadFilter::AnyTime;
  uint8_t scroll_count = 0;  // Cloud Browser only
};

struct SearchResponse {
  std::optional<uint16_t> http_status;
  std::string provider_label;
  std::string target_url;
  std::string request_payload;  // pretty JSON of what was asked, never a key or token
  std::string final_url;
  std::string location_label;
  std::string route_label;
  std::string parser_notes;
  uint64_t provider_elapsed_ms = 0;
  uint64_t total_elapsed_ms = 0;
  uint64_t html_bytes = 0;
  bool consent_wall = false;
  bool verified = false;
  std::string query;  // trimmed
  std::vector<VideoResult> videos;  // at most kMaxListedVideos
  uint64_t videos_in_page = 0;      // the different videos the page named: more than listed when cut
};

// The server's reply to a cloud search.
struct SearchHtml {
  std::string html;
  uint64_t elapsed_ms = 0;
  std::string country;
};

// What only tests change: where YouTube's pages are fetched from and how long a
// Direct fetch may wait.
struct SearchEndpoints {
  std::string youtube_origin = "https://www.youtube.com";
  uint64_t direct_timeout_seconds = 30;
};

// Blocks until the page is fetched and read, or the search has failed; a failure is
// the text for the user.
Result<SearchResponse> run_search(const SearchRequest& request, const SearchEndpoints& endpoints = {});

// The proxy-country setting as the two-letter code the server expects, or "ANY".
std::string_view proxy_country_code(std::string_view setting);

}  // namespace vm

template <>
struct vm::json::RecordTraits<vm::SearchHtml> {
  static constexpr std::string_view name = "SearchHtml";
  static constexpr auto fields = std::make_tuple(field("html", &SearchHtml::html),
                                                 field("elapsed_ms", &SearchHtml::elapsed_ms),
                                                 field("country", &SearchHtml::country));
};
