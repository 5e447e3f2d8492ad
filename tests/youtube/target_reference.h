#pragma once
// The title matcher as it stood before its speed-up (normalisation, the three
// measures, whole-word containment and find_target's title search), kept as
// the reference for the old-against-new tests.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/enums.h"
#include "youtube/target.h"
#include "youtube/video.h"

namespace vm::reference {

inline constexpr size_t kEditDistanceCut = 180;

std::string normalize_title(std::string_view text);
bool is_letter_or_digit(char32_t c);
void append_full_lower(char32_t c, std::string& out);

std::u32string to_code_points(std::string_view text);
size_t edit_distance(std::u32string_view a, std::u32string_view b);
float levenshtein_similarity(std::string_view a, std::string_view b);
std::vector<std::pair<char32_t, char32_t>> char_bigrams(std::string_view text);
float dice_similarity(std::string_view a, std::string_view b);
float word_overlap(std::string_view target, std::string_view other);
float fuzzy_title_score(std::string_view target, std::string_view other);

class TitleProfile {
 public:
  explicit TitleProfile(std::string text);

  const std::string& text() const { return text_; }
  float levenshtein(std::string_view other) const;
  float dice(std::string_view other) const;
  float word_overlap(std::string_view other) const;
  float fuzzy(std::string_view other) const;
  // levenshtein × 0.5 + dice × 0.5, the score of a near miss when only exact
  // titles match.
  float exact_mode_score(std::string_view other) const;

  // Bit masks of the pattern's code points, one 64-bit word per block of 64.
  struct Pattern {
    size_t length = 0;
    size_t blocks = 0;
    std::vector<char32_t> keys;   // open-addressed table of code points
    std::vector<uint32_t> slots;  // row in masks, 0 (all clear) when empty
    std::vector<uint64_t> masks;  // `blocks` words per row; row 0 is all clear
    uint32_t ascii[128] = {};     // row for each ASCII code point
    const uint64_t* find(char32_t c) const;
  };

  // The distinct character pairs of the text with how often each occurs.
  struct PairCounts {
    size_t total = 0;
    std::vector<uint64_t> keys;     // open-addressed table of pair keys
    std::vector<uint32_t> slots;    // index + 1 into counts, 0 when empty
    std::vector<uint32_t> counts;
    uint32_t find(uint64_t key) const;  // index + 1, or 0
  };

  // A distinct word of the text, by place, so that copies stay valid.
  struct Word {
    uint64_t hash = 0;
    size_t offset = 0;
    size_t length = 0;
  };

 private:
  std::string text_;
  size_t code_points_ = 0;  // before the cut
  Pattern pattern_;         // over the cut
  PairCounts pairs_;
  std::vector<Word> words_;  // distinct, in the order of (hash, word)
};


bool contains_whole_words(std::string_view whole, std::string_view part);
TargetSearch find_target(std::span<const VideoResult> results, const Target& target, TitleMatchMode mode,
                         float threshold);

}  // namespace vm::reference
