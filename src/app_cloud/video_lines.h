#pragma once
// Pasted video lines, "[keyword |] link", as batch QA and QA-only schedules read them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/enums.h"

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

// Why the lines cannot be checked on that source, or nothing. The Google Short videos
// check finds a video by searching Google for its keyword: every line needs one. Batch QA
// and the QA-only schedule editor both hold lines to this.
std::optional<std::string> video_lines_refusal(QaSource source, const std::vector<VideoLine>& lines);

// The most videos one batch QA run checks.
inline constexpr size_t kMaxBatchQaVideos = 200;

}  // namespace vm
