#pragma once
// What the Search tab works out from the results once per change rather than every frame:
// the target search with the target rows and their match reasons, the filter's texts and
// the rows it shows, and the heights of the cards drawn so far.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "config/enums.h"
#include "youtube/target.h"
#include "youtube/video.h"

namespace vm {

struct ResultsView {
  // The results everything below was made from, and the App's results version, list
  // address and size they were taken at. A replaced list is seen at once through those;
  // an edit in place is caught by comparing a slice of the list each frame (a whole short
  // list), so a frame costs the same however long the list is.
  std::vector<VideoResult> results;
  bool made = false;
  uint64_t version = 0;
  const VideoResult* address = nullptr;
  size_t checked_from = 0;

  // The target search and what it was made for.
  std::string target_input;
  TargetInputMode input_mode = TargetInputMode::Auto;
  TitleMatchMode match_mode = TitleMatchMode::SmartFuzzy;
  float threshold = 0.f;
  bool failed = false;  // made while the last search had failed: no target search
  bool target_made = false;
  std::optional<TargetSearch> search;
  // Per result: the match reason when its video is among the matches (a target row).
  std::vector<std::optional<std::string>> reasons;
  size_t shorts = 0;

  // Per result: "title channel id description" in lower case; the filter it was applied
  // with (trimmed, lower case) and the indices it shows.
  std::vector<std::string> haystacks;
  std::string filter;
  bool shown_made = false;
  std::vector<size_t> shown;

  // The height of each result's card as last drawn (0: never drawn), for the rows that are
  // scrolled out of view and only take their place.
  std::vector<float> heights;
  float heights_width = 0.f;
  // Where each shown row starts in the list (one more: the list's end), from `heights`;
  // made again only when a shown row's height or the shown rows change.
  std::vector<float> offsets;
  bool offsets_made = false;
  // The shown rows drawn in the last frame (positions in `shown`, end excluded).
  size_t drawn_from = 0, drawn_to = 0;
  // A row jumped to is centred again in the next frame, once the rows around it have
  // been measured.
  std::optional<std::string> recenter;
  // A new list is shown from its top: the page scrolls there in the frame that sees it.
  bool to_top = false;
};

}  // namespace vm
