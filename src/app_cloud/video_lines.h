#pragma once
// Pasted video lines, "[keyword |] link", as batch QA and QA-only schedules read them.
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct VideoLine {
  std::string video_id;  // 11 characters
  std::string keyword;   // trimmed; empty when the line has no "keyword |" part
  bool operator==(const VideoLine&) const = default;
};

// One line per line feed, trimmed; blank lines and lines starting with "#" are skipped.
// "keyword | link" splits at the first "|". A line whose link gives no video id is
// dropped, and so is a repeat of a kept line's video id and keyword. Kept lines in order.
std::vector<VideoLine> parse_video_lines(std::string_view text);

// The most videos one batch QA run checks.
inline constexpr size_t kMaxBatchQaVideos = 200;

}  // namespace vm
