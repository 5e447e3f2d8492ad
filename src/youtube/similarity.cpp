#include "youtube/similarity.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace vm {
namespace {

uint64_t pair_key(char32_t a, char32_t b) { return (uint64_t{a} << 21) | uint64_t{b}; }

size_t slot_of(uint64_t key, size_t cap) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & (cap - 1); }

TitleProfile::PairCounts count_pairs(std::u32string_view cps) {
  TitleProfile::PairCounts pc;
  if (cps.size() < 2) return pc;
  pc.total = cps.size() - 1;
  const size_t cap = std::bit_ceil(std::max<size_t>(16, pc.total * 2));
  pc.slots.assign(cap, {});
  for (size_t i = 0; i + 1 < cps.size(); ++i) {
    const uint64_t key = pair_key(cps[i], cps[i + 1]);
    size_t h = slot_of(key, cap);
    while (pc.slots[h].index != 0 && pc.slots[h].key != key) h = (h + 1) & (cap - 1);
    if (pc.slots[h].index == 0) {
      pc.slots[h].key = key;
      pc.counts.push_back(0);
      pc.slots[h].index = static_cast<uint32_t>(pc.counts.size());
    }
    ++pc.counts[pc.slots[h].index - 1];
  }
  return pc;
}

// Words are hashed eight bytes at a time: each full block folded in with one
// multiply, then the last block (cut short, zero-padded, possibly empty) with
// the length in its free top byte.
constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;
constexpr uint64_t kBlanks = 0x2020202020202020ull;

uint64_t hash_block(uint64_t h, uint64_t block) {
  h = (h ^ block) * kMul;
  return h ^ (h >> 29);
}

uint64_t hash_end(uint64_t h, uint64_t last, size_t length) {
  h = (h ^ last ^ (uint64_t{static_cast<uint8_t>(length)} << 56)) * kMul;
  return h ^ (h >> 32);
}

uint64_t load8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

// The bytes of p[0..k) as the low bytes of a block, k < 8.
uint64_t load_short(const char* p, size_t k) {
  uint64_t x = 0;
  for (size_t i = 0; i < k; ++i) x |= uint64_t{static_cast<uint8_t>(p[i])} << (8 * i);
  return x;
}

uint64_t word_hash(std::string_view w) {
  uint64_t h = kMul;
  size_t i = 0;
  for (; i + 8 <= w.size(); i += 8) h = hash_block(h, load8(w.data() + i));
  return hash_end(h, load_short(w.data() + i, w.size() - i), w.size());
}

// Reads the word that starts at p[i] (not a blank) up to the next blank or the
// end, leaves i there and returns the word's hash, equal to word_hash of it.
// Whole blocks are searched for a blank at once while they lie inside the text.
uint64_t read_word(const char* p, size_t n, size_t& i, uint64_t& head) {
  const size_t start = i;
  uint64_t h = kMul;
  head = 0;
  while (i + 8 <= n) {
    const uint64_t x = load8(p + i);
    const uint64_t y = x ^ kBlanks;
    // The lowest flagged byte is the first blank (a zero byte of y).
    const uint64_t blanks = (y - kOnes) & ~y & kHighs;
    if (blanks == 0) {
      if (i == start) head = x;
      h = hash_block(h, x);
      i += 8;
      continue;
    }
    const unsigned k = static_cast<unsigned>(std::countr_zero(blanks)) / 8;
    const uint64_t last = k == 0 ? 0 : x & (~uint64_t{0} >> (64 - 8 * k));
    if (i == start) head = last;
    i += k;
    return hash_end(h, last, i - start);
  }
  const size_t from = i;
  while (i < n && p[i] != ' ') ++i;
  const uint64_t last = load_short(p + from, i - from);
  if (from == start) head = last;
  return hash_end(h, last, i - start);
}

// The first eight bytes of a word, zero-padded.
uint64_t word_head(std::string_view w) { return w.size() >= 8 ? load8(w.data()) : load_short(w.data(), w.size()); }

bool same_bytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// Calls f(word) for each blank-separated word of a text, in order.
template <class F>
void for_each_word(std::string_view text, F&& f) {
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    if (end > i) f(text.substr(i, end - i));
    i = end + 1;
  }
}

// The stamp that marks the entries of a scratch table written for this call;
// when it wraps round, every old mark is wiped.
uint32_t next_stamp(uint32_t& stamp, std::vector<uint32_t>& stamps) {
  if (++stamp == 0) {
    std::fill(stamps.begin(), stamps.end(), 0);
    stamp = 1;
  }
  return stamp;
}

TitleProfile::Pattern build_pattern(std::u32string_view p) {
  TitleProfile::Pattern pat;
  pat.length = p.size();
  pat.blocks = (p.size() + 63) / 64;
  const size_t cap = std::bit_ceil(std::max<size_t>(16, p.size() * 2));
  pat.keys.assign(cap, 0);
  pat.slots.assign(cap, 0);
  pat.masks.assign(pat.blocks, 0);
  for (size_t i = 0; i < p.size(); ++i) {
    char32_t c = p[i];
    uint32_t* slot;
    if (c < 128) {
      slot = &pat.ascii[c];
    } else {
      size_t h = slot_of(c, cap);
      while (pat.slots[h] != 0 && pat.keys[h] != c) h = (h + 1) & (cap - 1);
      pat.keys[h] = c;
      slot = &pat.slots[h];
    }
    if (*slot == 0) {
      *slot = static_cast<uint32_t>(pat.masks.size() / pat.blocks);
      pat.masks.resize(pat.masks.size() + pat.blocks, 0);
    }
    pat.masks[*slot * pat.blocks + i / 64] |= uint64_t{1} << (i % 64);
  }
  return pat;
}

// One column step of one 64-row block of Myers' bit-vector edit distance, with
// Hyyrö's handling of the horizontal step entering the block as two carry bits.
inline void myers_block(uint64_t eq_in, uint64_t& vp, uint64_t& vn, uint64_t& hp, uint64_t& hn, unsigned top) {
  const uint64_t pv = vp, mv = vn;
  const uint64_t eq = eq_in | hn;
  const uint64_t xv = eq_in | mv;
  const uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
  uint64_t ph = mv | ~(xh | pv);
  uint64_t mh = pv & xh;
  const uint64_t hp_out = (ph >> top) & 1, hn_out = (mh >> top) & 1;
  ph = (ph << 1) | hp;
  mh = (mh << 1) | hn;
  vp = mh | ~(xv | ph);
  vn = ph & xv;
  hp = hp_out;
  hn = hn_out;
}

// Column by column over the text, the pattern's vertical deltas kept 64 rows per
// word; the top row grows by one per column (global distance). NB > 0 fixes the
// number of blocks at compile time, NB == 0 takes it from the pattern.
// The bottom row moves by at most one per column, so once it stands further
// above `limit` than there are columns left, the distance exceeds `limit`.
template <size_t NB>
size_t myers_distance_blocks(const TitleProfile::Pattern& p, std::u32string_view text, size_t limit) {
  const size_t nb = NB ? NB : p.blocks;
  std::vector<uint64_t> heap;
  uint64_t fixed[2 * (NB ? NB : 1)];
  uint64_t* v = fixed;
  if (!NB) {
    heap.resize(2 * nb);
    v = heap.data();
  }
  uint64_t* vp = v;
  uint64_t* vn = v + nb;
  for (size_t b = 0; b < nb; ++b) vp[b] = ~uint64_t{0}, vn[b] = 0;
  const unsigned last_bit = static_cast<unsigned>((p.length - 1) % 64);
  size_t score = p.length;
  // score - (columns left) > limit, kept as score > give_up - column.
  const size_t give_up = limit + text.size();
  for (size_t j = 0; j < text.size(); ++j) {
    const uint64_t* eqs = p.find(text[j]);
    uint64_t hp = 1, hn = 0;
    for (size_t b = 0; b + 1 < nb; ++b) myers_block(eqs[b], vp[b], vn[b], hp, hn, 63);
    myers_block(eqs[nb - 1], vp[nb - 1], vn[nb - 1], hp, hn, last_bit);
    score = score + hp - hn;  // the bottom row's step in this column
    if (score + j + 1 > give_up) return limit + 1;
  }
  return score;
}

// `limit` at most the pattern's length plus the text's (the distance never
// exceeds the longer of the two).
size_t myers_distance(const TitleProfile::Pattern& p, std::u32string_view text, size_t limit) {
  switch (p.blocks) {
    case 0:
      return text.size();
    case 1:
      return myers_distance_blocks<1>(p, text, limit);
    case 2:
      return myers_distance_blocks<2>(p, text, limit);
    case 3:  // up to the 180 code points that titles are cut to
      return myers_distance_blocks<3>(p, text, limit);
    default:
      return myers_distance_blocks<0>(p, text, limit);
  }
}

size_t no_limit(const TitleProfile::Pattern& p, std::u32string_view text) { return p.length + text.size(); }

}  // namespace

const uint64_t* TitleProfile::Pattern::find(char32_t c) const {
  if (c < 128) return &masks[ascii[c] * blocks];
  const size_t cap = keys.size();
  size_t h = slot_of(c, cap);
  while (slots[h] != 0) {
    if (keys[h] == c) return &masks[slots[h] * blocks];
    h = (h + 1) & (cap - 1);
  }
  return masks.data();
}

uint32_t TitleProfile::PairCounts::find(uint64_t key) const {
  if (slots.empty()) return 0;
  const size_t cap = slots.size();
  size_t h = slot_of(key, cap);
  while (slots[h].index != 0) {
    if (slots[h].key == key) return slots[h].index;
    h = (h + 1) & (cap - 1);
  }
  return 0;
}

void append_code_points(std::string_view text, std::u32string& out) {
  // Never more code points than bytes: written in place, then cut to size.
  size_t w = out.size();
  out.resize(w + text.size());
  char32_t* o = out.data();
  const char* s = text.data();
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      o[w++] = static_cast<char32_t>(s[i++]);
      continue;
    }
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, n, c);
    o[w++] = static_cast<char32_t>(c);
  }
  out.resize(w);
}

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  append_code_points(text, out);
  return out;
}

size_t edit_distance(std::u32string_view a, std::u32string_view b) {
  if (a.size() < b.size()) std::swap(a, b);  // the shorter one as the pattern
  const TitleProfile::Pattern p = build_pattern(b);
  return myers_distance(p, a, no_limit(p, a));
}

TitleProfile::TitleProfile(std::string text) : text_(std::move(text)) {
  std::u32string cps = to_code_points(text_);
  code_points_ = cps.size();
  pattern_ = build_pattern(std::u32string_view(cps).substr(0, kEditDistanceCut));
  pairs_ = count_pairs(cps);
  size_t words = 0;
  for_each_word(text_, [&](std::string_view) { ++words; });
  words_.assign(std::bit_ceil(std::max<size_t>(16, words * 4)), {});  // short probes
  const size_t cap = words_.size();
  for_each_word(text_, [&](std::string_view w) {
    const uint64_t hash = word_hash(w);
    size_t h = slot_of(hash, cap);
    while (words_[h].length != 0) {
      if (words_[h].hash == hash && std::string_view(text_).substr(words_[h].offset, words_[h].length) == w) return;
      h = (h + 1) & (cap - 1);
    }
    words_[h] = {hash, word_head(w), static_cast<size_t>(w.data() - text_.data()), w.size()};
    ++word_count_;
  });
}

size_t TitleProfile::word_slot(uint64_t hash, uint64_t head, std::string_view word) const {
  const size_t mask = words_.size() - 1;
  for (size_t h = slot_of(hash, words_.size());; h = (h + 1) & mask) {
    const Word& e = words_[h];
    if (e.length == 0) return std::string_view::npos;
    // Equal heads and lengths are equal words up to eight bytes.
    if (e.hash == hash && e.head == head && e.length == word.size() &&
        (e.length <= 8 || same_bytes(std::string_view(text_).substr(e.offset + 8, e.length - 8), word.substr(8)))) {
      return h;
    }
  }
}

TitleProfile::WordCounts TitleProfile::count_shared_words(std::string_view other, Scratch& s) const {
  WordCounts wc;
  wc.target = word_count_;
  if (s.target_word_stamps.size() < words_.size()) s.target_word_stamps.resize(words_.size(), 0);
  const uint32_t stamp = next_stamp(s.target_word_stamp, s.target_word_stamps);
  s.outside.clear();
  const char* p = other.data();
  const size_t n = other.size();
  size_t i = 0;
  while (i < n) {
    if (p[i] == ' ') {
      ++i;
      continue;
    }
    const size_t start = i;
    uint64_t head;
    const uint64_t hash = read_word(p, n, i, head);
    const std::string_view w(p + start, i - start);
    const size_t t = word_slot(hash, head, w);
    if (t == std::string_view::npos) {
      s.outside.push_back({hash, w});
      continue;
    }
    const bool first = s.target_word_stamps[t] != stamp;
    s.target_word_stamps[t] = stamp;
    wc.shared += first;
  }
  wc.outside = s.outside.size();
  wc.other = wc.shared + (wc.outside != 0);
  return wc;
}

void TitleProfile::count_outside_words(WordCounts& wc, Scratch& s) const {
  size_t distinct = 0;
  if (s.outside.size() <= 8) {
    for (size_t a = 0; a < s.outside.size(); ++a) {
      bool seen = false;
      for (size_t b = 0; b < a && !seen; ++b) {
        seen = s.outside[b].first == s.outside[a].first && same_bytes(s.outside[b].second, s.outside[a].second);
      }
      distinct += !seen;
    }
  } else {
    const size_t cap = std::bit_ceil(s.outside.size() * 2);
    if (s.word_stamps.size() < cap) s.word_stamps.resize(cap, 0);
    if (s.word_slots.size() < cap) s.word_slots.resize(cap);
    const uint32_t stamp = next_stamp(s.word_stamp, s.word_stamps);
    for (size_t a = 0; a < s.outside.size(); ++a) {
      const auto& [hash, w] = s.outside[a];
      size_t h = slot_of(hash, cap);
      bool seen = false;
      while (s.word_stamps[h] == stamp) {
        const auto& [other_hash, other_word] = s.outside[s.word_slots[h]];
        if (other_hash == hash && same_bytes(other_word, w)) {
          seen = true;
          break;
        }
        h = (h + 1) & (cap - 1);
      }
      if (seen) continue;
      s.word_stamps[h] = stamp;
      s.word_slots[h] = static_cast<uint32_t>(a);
      ++distinct;
    }
  }
  wc.other = wc.shared + distinct;
}

TitleProfile::WordCounts TitleProfile::count_words(std::string_view other, Scratch& s) const {
  WordCounts wc = count_shared_words(other, s);
  count_outside_words(wc, s);
  return wc;
}

float TitleProfile::dice(std::string_view other, std::u32string_view b, Scratch& s) const {
  if (text_ == other) return 1.0f;
  if (pairs_.total == 0 || b.size() < 2) return 0.0f;
  // Each pair of b takes one unused equal pair of this text: the multiset
  // intersection, whichever side is walked. A pair's count left is read from
  // the table the first time this call meets it.
  if (s.pair_stamps.size() < pairs_.counts.size()) {
    s.pair_stamps.resize(pairs_.counts.size(), 0);
    s.pairs_left.resize(pairs_.counts.size());
  }
  const uint32_t stamp = next_stamp(s.pair_stamp, s.pair_stamps);
  size_t shared = 0;
  for (size_t i = 0; i + 1 < b.size(); ++i) {
    const uint32_t k = pairs_.find(pair_key(b[i], b[i + 1]));
    if (k == 0) continue;
    if (s.pair_stamps[k - 1] != stamp) {
      s.pair_stamps[k - 1] = stamp;
      s.pairs_left[k - 1] = pairs_.counts[k - 1];
    }
    if (s.pairs_left[k - 1] != 0) {
      --s.pairs_left[k - 1];
      ++shared;
    }
  }
  return dice_score(shared, pairs_.total, b.size() - 1);
}

size_t TitleProfile::distance(std::u32string_view other_cut, size_t limit) const {
  return myers_distance(pattern_, other_cut, std::min(limit, no_limit(pattern_, other_cut)));
}

float TitleProfile::levenshtein(std::string_view other) const {
  if (code_points_ == 0) return other.empty() ? 1.0f : 0.0f;
  if (other.empty()) return 0.0f;
  const std::u32string cps = to_code_points(other);
  const std::u32string_view cut = std::u32string_view(cps).substr(0, kEditDistanceCut);
  return levenshtein_score(distance(cut, no_limit(pattern_, cut)), std::max(pattern_.length, cut.size()));
}

float TitleProfile::dice(std::string_view other) const {
  Scratch s;
  return dice(other, to_code_points(other), s);
}

float TitleProfile::word_overlap(std::string_view other) const {
  Scratch s;
  const WordCounts wc = count_words(other, s);
  if (wc.target == 0 || wc.other == 0) return 0.0f;
  return word_overlap_score(wc.shared, wc.target, wc.other);
}

float TitleProfile::fuzzy(std::string_view other) const {
  return fuzzy_score(levenshtein(other), word_overlap(other), dice(other));
}

float TitleProfile::exact_mode_score(std::string_view other) const {
  return vm::exact_mode_score(levenshtein(other), dice(other));
}

float levenshtein_similarity(std::string_view a, std::string_view b) {
  return TitleProfile(std::string(a)).levenshtein(b);
}

std::vector<std::pair<char32_t, char32_t>> char_bigrams(std::string_view text) {
  std::u32string cps = to_code_points(text);
  std::vector<std::pair<char32_t, char32_t>> pairs;
  for (size_t i = 0; i + 1 < cps.size(); ++i) pairs.emplace_back(cps[i], cps[i + 1]);
  return pairs;
}

float dice_similarity(std::string_view a, std::string_view b) { return TitleProfile(std::string(a)).dice(b); }

float word_overlap(std::string_view target, std::string_view other) {
  return TitleProfile(std::string(target)).word_overlap(other);
}

float fuzzy_title_score(std::string_view target, std::string_view other) {
  return TitleProfile(std::string(target)).fuzzy(other);
}

}  // namespace vm
