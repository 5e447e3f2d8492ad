#pragma once
// One video of a results page, as the whole program knows it.
#include <cstdint>
#include <string>

namespace vm {

struct VideoResult {
  uint64_t position = 0;  // 1-based place in the page's list; 0 until numbered
  uint64_t rank = 0;      // same number as position once the page is parsed
  std::string video_id;
  std::string title;
  std::string channel;
  std::string channel_id;
  std::string views_text;
  std::string published_text;
  std::string duration_text;  // "LIVE" for a live stream, "SHORT" for a Shorts item
  std::string description;
  std::string thumbnail_url;
  std::string url;  // Shorts address for a Short, else the watch address
  bool is_short = false;
  bool is_live = false;
  bool is_verified = false;

  bool operator==(const VideoResult&) const = default;
};

}  // namespace vm
