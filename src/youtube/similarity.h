#pragma once
// Similarity measures between normalised titles. All arithmetic is 32-bit
// float in a fixed order so that the percentages shown are reproducible.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm {

// Titles are compared over at most this many code points by edit distance.
inline constexpr size_t kEditDistanceCut = 180;

// The code points of a UTF-8 text; each ill-formed sequence gives one U+FFFD.
std::u32string to_code_points(std::string_view text);

// Levenshtein distance (insertion, deletion, substitution each cost 1) over
// whole sequences of any length; bit-parallel, 64 code points per word.
size_t edit_distance(std::u32string_view a, std::u32string_view b);

// 1 - distance / longer length, over the first 180 code points of each.
float levenshtein_similarity(std::string_view a, std::string_view b);

// Pairs of consecutive code points: n - 1 pairs for n code points.
std::vector<std::pair<char32_t, char32_t>> char_bigrams(std::string_view text);

// 2 × shared pairs / (pairs of a + pairs of b); 1.0 for byte-equal texts.
float dice_similarity(std::string_view a, std::string_view b);

// Overlap of the distinct blank-separated words, at most 0.5; not symmetric:
// `target` is the title searched for, `other` the candidate.
float word_overlap(std::string_view target, std::string_view other);

// The fuzzy score of a candidate against the target, clamped to [0, 0.99].
float fuzzy_title_score(std::string_view target, std::string_view other);

// One title prepared once and compared with many others; every measure gives
// exactly what the free functions above give for (text, other).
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

}  // namespace vm
