#pragma once
// Reading videos out of a results page's initial data (the ytInitialData tree).
//
// The tree is simdjson's DOM. Objects are visited with their members sorted by key in
// ascending byte order (that order decides the ranks), and a key given twice counts
// once, with its last value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <simdjson.h>

#include "youtube/video.h"

namespace vm {

using JsonElement = simdjson::dom::element;

// Objects and arrays nested this deep or deeper are refused by the reader.
inline constexpr size_t kMaxJsonNesting = 128;

// Reads a JSON text into `parser`'s tree, refusing 128 levels of nesting. When at least
// simdjson::SIMDJSON_PADDING bytes may be read past the text's end, it is not copied.
simdjson::simdjson_result<JsonElement> parse_json_tree(simdjson::dom::parser& parser, std::string_view text,
                                                       size_t readable_after = 0);

// Member `key` of an object (its last value when the key repeats); nothing for a
// missing key or a value that is not an object.
std::optional<JsonElement> json_member(JsonElement value, std::string_view key);

// The value a JSON Pointer (RFC 6901) leads to, or nothing.
std::optional<JsonElement> json_pointer(JsonElement value, std::string_view pointer);

// The text a YouTube text value shows: a string, "simpleText", the joined "runs",
// or "content"; nothing only when no value is given.
std::optional<std::string> youtube_text_of(std::optional<JsonElement> value);

// A video from the value of a `videoRenderer` member; nothing without a video ID or title.
std::optional<VideoResult> parse_video_renderer(JsonElement renderer);

// A Short from the value of a `reelItemRenderer` member.
std::optional<VideoResult> parse_reel_item(JsonElement item);

// A Short from the value of a `shortsLockupViewModel` member.
std::optional<VideoResult> parse_shorts_lockup(JsonElement item);

// Walks the tree, appending every video not yet in `seen_ids` and skipping advertising.
// Once `videos` holds `max_videos`, further new videos are only counted in `unlisted`
// (their IDs still go into `seen_ids`).
void collect_videos(JsonElement value, std::vector<VideoResult>& videos,
                    std::unordered_set<std::string>& seen_ids, bool include_shorts,
                    size_t max_videos = SIZE_MAX, size_t* unlisted = nullptr);

}  // namespace vm
