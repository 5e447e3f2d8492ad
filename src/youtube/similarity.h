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

// The code points of a UTF-8 text appended to `out`, as to_code_points gives them.
void append_code_points(std::string_view text, std::u32string& out);

// The scores from their parts, in the fixed float order of the measures.
// 1 - distance / longer length; `longer` > 0.
inline float levenshtein_score(size_t distance, size_t longer) {
  return 1.0f - static_cast<float>(distance) / static_cast<float>(longer);
}
// 2 × shared / (pairs of a + pairs of b); the sum > 0.
inline float dice_score(size_t shared, size_t pairs_a, size_t pairs_b) {
  return 2.0f * static_cast<float>(shared) / static_cast<float>(pairs_a + pairs_b);
}
// From the shared, target and other counts of distinct words; both sets non-empty.
inline float word_overlap_score(size_t shared, size_t target, size_t other) {
  const float c = static_cast<float>(shared);
  const float nt = static_cast<float>(target);
  const float nr = static_cast<float>(other);
  return ((c / nt) * 0.65f + ((c + c) / (nt + nr)) * 0.35f) * 0.5f;
}
inline float fuzzy_score(float levenshtein, float words, float dice) {
  const float k = levenshtein * 0.2f + (words + dice * 0.3f);
  if (k < 0.0f) return 0.0f;
  if (k > 0.99f) return 0.99f;
  return k;
}
inline float exact_mode_score(float levenshtein, float dice) { return levenshtein * 0.5f + dice * 0.5f; }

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

  // Buffers one caller keeps from one compared title to the next, so that the
  // measures below allocate nothing once they have grown.
  struct Scratch {
    std::u32string code_points;  // of the title being compared, for the caller to fill
    std::vector<std::pair<uint64_t, std::string_view>> outside;  // the other's words not in this title
    std::vector<uint32_t> word_stamps;  // a table of indices into `outside`
    std::vector<uint32_t> word_slots;
    std::vector<uint32_t> target_word_stamps;  // this title's words met in the other
    std::vector<uint32_t> pairs_left;
    std::vector<uint32_t> pair_stamps;
    uint32_t word_stamp = 0;
    uint32_t target_word_stamp = 0;
    uint32_t pair_stamp = 0;
  };

  struct WordCounts {
    size_t shared = 0;   // distinct words in both
    size_t target = 0;   // distinct words of this title
    size_t other = 0;    // distinct words of the other
    size_t outside = 0;  // words of the other not in this title, repeats counted
  };

  // For one other title: its words, its code points (from append_code_points)
  // and the edit distance to its first 180 code points.
  WordCounts count_words(std::string_view other, Scratch& scratch) const;
  // The same in two steps: the first leaves `other` at its least possible
  // value (the shared words, plus one if any word lies outside), the second,
  // with the same scratch, makes it exact.
  WordCounts count_shared_words(std::string_view other, Scratch& scratch) const;
  void count_outside_words(WordCounts& counts, Scratch& scratch) const;
  float dice(std::string_view other, std::u32string_view other_code_points, Scratch& scratch) const;
  // Exact when it is at most `limit`; otherwise some value above `limit`,
  // found as soon as the distance is sure to exceed it.
  size_t distance(std::u32string_view other_cut, size_t limit) const;

  size_t code_points() const { return code_points_; }
  size_t cut_length() const { return pattern_.length; }  // code points over which distance() runs
  size_t pair_count() const { return pairs_.total; }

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
    struct Slot {
      uint64_t key = 0;
      uint32_t index = 0;  // index + 1 into counts, 0 when empty
    };
    size_t total = 0;
    std::vector<Slot> slots;  // open-addressed table of pair keys
    std::vector<uint32_t> counts;
    uint32_t find(uint64_t key) const;  // index + 1, or 0
  };

  // A distinct word of the text, by place, so that copies stay valid.
  struct Word {
    uint64_t hash = 0;
    uint64_t head = 0;  // the first eight bytes, zero-padded
    size_t offset = 0;
    size_t length = 0;  // 0 marks an empty slot
  };

 private:
  size_t word_slot(uint64_t hash, uint64_t head, std::string_view word) const;  // npos when not a word of the text

  std::string text_;
  size_t code_points_ = 0;  // before the cut
  Pattern pattern_;         // over the cut
  PairCounts pairs_;
  std::vector<Word> words_;  // open-addressed table of the distinct words
  size_t word_count_ = 0;
};

}  // namespace vm
