/*
 * Builds the search, watch, Shorts and thumbnail addresses and pulls a video ID out of pasted
 * text. Extraction tries query markers first, then known path prefixes matched without regard to
 * ASCII case, then the whole trimmed text as a bare ID. Each candidate is the run of ID characters
 * after the marker, and it counts only when that run is exactly eleven long.
 */
#include "youtube/url.h"


#include <array>

#include "platform/http.h"
#include "youtube/text.h"

namespace vm {
namespace {

bool is_id_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
}

// The run of ID characters starting at `from`, if it is exactly a video ID.
std::optional<std::string> id_run_at(std::string_view text, size_t from) {
  size_t end = from;
  while (end < text.size() && is_id_char(text[end])) ++end;
  std::string_view run = text.substr(from, end - from);
  if (!is_video_id(run)) return std::nullopt;
  return std::string(run);
}

std::string_view sp_code(SortOrder sort, UploadFilter filter) {
  // A chosen upload filter wins over the sort order: only one sp code is sent, and with Relevance
  // over any time none is.
  switch (filter) {
    case UploadFilter::LastHour: return "EgIIAQ%3D%3D";
    case UploadFilter::Today: return "EgIIAg%3D%3D";
    case UploadFilter::ThisWeek: return "EgIIAw%3D%3D";
    case UploadFilter::ThisMonth: return "EgIIBA%3D%3D";
    case UploadFilter::ThisYear: return "EgIIBQ%3D%3D";
    case UploadFilter::AnyTime: break;
  }
  switch (sort) {
    case SortOrder::UploadDate: return "CAI%3D";
    case SortOrder::ViewCount: return "CAM%3D";
    case SortOrder::Rating: return "CAE%3D";
    case SortOrder::Relevance: break;
  }
  return {};
}

}  // namespace

std::string build_search_url(std::string_view query, SortOrder sort, UploadFilter filter) {
  std::string url = "https://";
  url += kYoutubeWebHost;
  url += "/results?search_query=";
  // A query that cannot be escaped leaves search_query empty.
  url += http_escape(trim_unicode_space(query)).value_or(std::string());
  url += "&hl=en&gl=US";
  if (auto code = sp_code(sort, filter); !code.empty()) {
    url += "&sp=";
    url += code;
  }
  return url;
}

std::optional<std::string> extract_video_id(std::string_view input) {
  std::string_view text = trim_unicode_space(input);
  if (text.empty()) return std::nullopt;

  for (std::string_view marker : {"?v=", "&v=", "&amp;v="}) {
    size_t at = text.find(marker);
    // Only the first occurrence of each marker is tried; if no ID follows it, the next marker is.
    if (at == std::string_view::npos) continue;
    if (auto id = id_run_at(text, at + marker.size())) return id;
  }

  const std::string domain(kYoutubeDomain);
  // Host-qualified prefixes come before the bare paths, so the first one found in that order
  // decides.
  const std::array<std::string, 8> paths = {
      std::string(kYoutubeShortHost) + "/", domain + "/shorts/", domain + "/embed/", domain + "/live/",
      domain + "/v/", "/shorts/", "/embed/", "/live/"};
  // Lower-casing ASCII keeps every byte position, so a match maps back to the original text.
  std::string lowered = ascii_lower(text);
  for (const auto& path : paths) {
    size_t at = lowered.find(path);
    if (at == std::string::npos) continue;
    if (auto id = id_run_at(text, at + path.size())) return id;
  }

  // Reached only when no marker or prefix yields an ID.
  if (is_video_id(text)) return std::string(text);
  return std::nullopt;
}

bool is_video_id(std::string_view text) {
  if (text.size() != 11) return false;
  for (char c : text) {
    if (!is_id_char(c)) return false;
  }
  return true;
}

std::string thumbnail_address(std::string_view video_id) {
  std::string out = "https://";
  out += kYoutubeThumbnailHost;
  out += "/vi/";
  out += video_id;
  out += "/mqdefault.jpg";
  return out;
}

std::string watch_address(std::string_view video_id) {
  std::string out = "https://";
  out += kYoutubeWebHost;
  out += "/watch?v=";
  out += video_id;
  return out;
}

std::string shorts_address(std::string_view video_id) {
  std::string out = "https://";
  out += kYoutubeWebHost;
  out += "/shorts/";
  out += video_id;
  return out;
}

}  // namespace vm
