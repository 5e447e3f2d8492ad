/*
 * Turns pasted "[keyword |] link" text into video lines and says whether a Google Short videos
 * check can take them. parse_video_lines keeps the first of any repeated line in input order, and
 * video_lines_refusal then looks at exactly those kept lines.
 */
#include "app_cloud/video_lines.h"

#include <algorithm>

#include "platform/utf8.h"
#include "youtube/url.h"

namespace vm {

std::optional<std::string> video_lines_refusal(QaSource source, const std::vector<VideoLine>& lines) {
  // One keyless line is enough to refuse the whole list, and only for the Google source; an empty
  // list is never refused.
  if (source == QaSource::Google &&
      std::any_of(lines.begin(), lines.end(), [](const VideoLine& l) { return l.keyword.empty(); }))
    return "Google Short videos checks need a keyword on every line:  keyword | video link";
  return std::nullopt;
}

std::vector<VideoLine> parse_video_lines(std::string_view text) {
  std::vector<VideoLine> lines;
  size_t start = 0;
  // Looping while start is at most the size still reads a last line without a line feed. Text
  // ending in "\n" leaves an empty last piece, which is skipped, and empty text gives no lines.
  while (start <= text.size()) {
    // find gives npos when no line feed is left; min turns that into the text's end.
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = trim_white_space(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    std::string_view keyword, link = line;
    // Without a bar the whole line is the link and the keyword stays empty.
    if (const size_t bar = line.find('|'); bar != std::string_view::npos) {
      keyword = trim_white_space(line.substr(0, bar));
      link = trim_white_space(line.substr(bar + 1));
    }
    auto id = extract_video_id(link);
    if (!id) continue;
    // A repeat needs both fields equal: the same video under another keyword is kept as a separate
    // line.
    const bool repeat = std::any_of(lines.begin(), lines.end(), [&](const VideoLine& kept) {
      return kept.video_id == *id && kept.keyword == keyword;
    });
    if (!repeat) lines.push_back(VideoLine{std::move(*id), std::string(keyword)});
  }
  return lines;
}

}  // namespace vm
