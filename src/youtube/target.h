#pragma once
// The video the user tracks: what they typed, read as a video ID or a title,
// and where it stands among the results of a search.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/enums.h"
#include "youtube/video.h"

namespace vm {

struct Target {
  enum class Kind : uint8_t { VideoId, Title, None };

  Kind kind = Kind::None;
  std::string value;  // the 11-character ID, or the trimmed title; empty for None

  static Target video_id(std::string id) { return {Kind::VideoId, std::move(id)}; }
  static Target title(std::string text) { return {Kind::Title, std::move(text)}; }
  static Target none() { return {}; }
  bool is_none() const { return kind == Kind::None; }
  bool operator==(const Target&) const = default;
};

struct MatchKind {
  enum class Tag : uint8_t { ExactVideoId, ExactTitle, TitleContains, FuzzyTitle };

  Tag tag = Tag::ExactVideoId;
  float score = 0.0f;  // carried by TitleContains and FuzzyTitle only

  static MatchKind exact_video_id() { return {Tag::ExactVideoId, 0.0f}; }
  static MatchKind exact_title() { return {Tag::ExactTitle, 0.0f}; }
  static MatchKind title_contains(float s) { return {Tag::TitleContains, s}; }
  static MatchKind fuzzy_title(float s) { return {Tag::FuzzyTitle, s}; }

  // 1.0 for the exact kinds, else the carried score; orders the matches.
  float match_score() const {
    return tag == Tag::ExactVideoId || tag == Tag::ExactTitle ? 1.0f : score;
  }
  bool operator==(const MatchKind&) const = default;
};

struct TargetMatch {
  std::string video_id;
  MatchKind kind;
  uint64_t index = 0;  // place in the searched list, counting every result
  uint64_t rank = 0;
  uint64_t position = 0;
  bool operator==(const TargetMatch&) const = default;
};

struct NearMiss {
  uint64_t index = 0;
  float score = 0.0f;
  bool operator==(const NearMiss&) const = default;
};

struct TargetSearch {
  Target target;
  std::vector<TargetMatch> matches;   // best first
  std::vector<NearMiss> near_misses;  // at most 3, best first, each >= 0.22
  std::optional<TargetMatch> best;    // the first match
};

// The user's target text read under the target input mode.
Target parse_target(std::string_view input, TargetInputMode mode);

// Every result that matches the target, best first, and the closest titles
// that did not. A None target finds nothing.
TargetSearch find_target(std::span<const VideoResult> results, const Target& target, TitleMatchMode mode,
                         float threshold);

// "Exact Video ID", "Exact Title (100%)", "Title Contains (85%)", "Fuzzy Title (72%)".
std::string match_reason_label(const MatchKind& kind);

// True when `part` stands in `whole` as whole words: at the start or after a
// blank, and at the end or before one. Both are normalised titles.
bool contains_whole_words(std::string_view whole, std::string_view part);

// The Search tab's decision from any state holding `target_input`, `results`
// and `config` with the three matching settings; nothing for a blank target.
template <class State>
std::optional<TargetSearch> find_target_in_results(const State& app) {
  Target target = parse_target(app.target_input, app.config.target_input_mode);
  if (target.is_none()) return std::nullopt;
  return find_target(app.results, target, app.config.title_match_mode, app.config.fuzzy_threshold);
}

}  // namespace vm
