#pragma once
// Reading one YouTube results page into its ranked videos.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "youtube/video.h"

namespace vm {

// The most videos one page is listed with. A real results page holds up to about 80
// (videos, Shorts and shelves), and each scroll pass of the cloud browser (at most 10) adds
// about 20 to 40: some 500 at most, doubled for room. A page naming more is hostile or
// broken; its first ones are listed, and the rest are only counted.
inline constexpr size_t kMaxListedVideos = 1000;

struct ParsedPage {
  std::vector<VideoResult> videos;  // rank order; the n-th has position and rank n
  std::string notes;                // what each source contributed, joined by " · "
  bool consent_wall = false;        // the page looks like YouTube's or Google's consent page
  bool initial_data_read = false;   // the page's initial data was found and read as JSON
  size_t videos_named = 0;          // the different videos the page named, listed or not
};

// What the user is told of a page that named more videos than are listed, such as "The
// results page held 350,000 videos; the first 1,000 are listed."
std::string unlisted_videos_text(size_t named, size_t listed);

// One entry of the scrolled-results list that the cloud browser writes into its page.
struct BrowserListItem {
  std::string id;
  std::string t;  // title as shown
  std::string c;  // channel as shown
  bool s = false; // a Short
};

// Reads the videos from the initial data, then the scrolled-results list, then the
// rendered title links; a video is listed once, by the first source that names it.
// Never fails: whatever cannot be read is skipped. At most `max_videos` are listed; the
// videos past them are counted without being kept.
ParsedPage parse_results_html(std::string_view page, bool include_shorts, size_t max_videos = kMaxListedVideos);

// The size of the page warm_page_reader reads: real results pages (0.36-0.9 MB) with room
// to spare. Larger pages still grow the parser as before.
inline constexpr size_t kWarmPageBytes = 2'000'000;

// Reads a generated results page of kWarmPageBytes, so that a kept JSON parser holds
// buffers for pages of real sizes, already faulted in, and everything a reading sets up
// once is set up: the first search of a process then finds all that in place instead of
// paying for it. Takes a few milliseconds and keeps a few megabytes (the parser's buffers,
// which the first search would keep anyway); for a worker thread at start.
void warm_page_reader();

// warm_page_reader on a detached worker, as the program runs it once its first frame is
// on screen.
void start_page_reader_warm_up();

// The consent-hosts rule alone.
bool looks_like_consent_wall(std::string_view page);

}  // namespace vm
