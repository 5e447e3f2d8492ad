#pragma once
// YouTube's results-page address and the video ID rules.
#include <optional>
#include <string>
#include <string_view>

#include "config/enums.h"

namespace vm {

// YouTube's host names as the program uses them.
inline constexpr std::string_view kYoutubeWebHost = "www.youtube.com";
inline constexpr std::string_view kYoutubeDomain = "youtube.com";  // the web host without its first label
inline constexpr std::string_view kYoutubeShortHost = "youtu.be";
inline constexpr std::string_view kYoutubeThumbnailHost = "i.ytimg.com";

// The results page of `query` (trimmed, percent-encoded), English/US, with at most one
// "sp" code: the upload filter's when it is not AnyTime, else the sort's.
std::string build_search_url(std::string_view query, SortOrder sort, UploadFilter filter);

// The first video ID found in a link, an HTML-escaped link or a bare ID.
std::optional<std::string> extract_video_id(std::string_view input);

// Exactly 11 bytes of ASCII letters, digits, "-" and "_".
bool is_video_id(std::string_view text);

// The addresses every result carries.
std::string thumbnail_address(std::string_view video_id);
std::string watch_address(std::string_view video_id);
std::string shorts_address(std::string_view video_id);

}  // namespace vm
