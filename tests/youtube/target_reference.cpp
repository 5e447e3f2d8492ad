// The title matcher as it stood before its speed-up, kept verbatim as the
// reference the current one must reproduce result for result.
#include "target_reference.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <functional>

#include "youtube/html.h"

namespace vm::reference {

// ---- normalisation

namespace {

// Encodes one code point as UTF-8 onto out; a value U8_APPEND rejects, such as a surrogate or one
// above U+10FFFF, appends nothing rather than a replacement.
void append_utf8(char32_t c, std::string& out) {
  char buf[U8_MAX_LENGTH];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(buf, len, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
  if (!error) out.append(buf, static_cast<size_t>(len));
}

}  // namespace

// ASCII is decided by hand: c | 0x20 folds 'A'..'Z' onto 'a'..'z', and symbols such as '[' (0x5B →
// 0x7B) stay outside the range. Other code points count if they are Alphabetic or any of the three
// number categories.
bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  UChar32 u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(u);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

void append_full_lower(char32_t c, std::string& out) {
  if (c < 0x80) {
    // Only 'A'..'Z' change, by setting bit 0x20; every other ASCII byte passes through unchanged.
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c));
    return;
  }
  // Most letters (CJK, Arabic, lower-case ones) map to themselves; only the
  // rest pay for a full mapping call.
  UChar32 u = static_cast<UChar32>(c);
  if (!u_hasBinaryProperty(u, UCHAR_CHANGES_WHEN_LOWERCASED)) {
    append_utf8(c, out);
    return;
  }
  UChar src[2];
  int32_t src_len = 0;
  UBool error = false;
  // src holds the code point as UTF-16, one or two units; error is checked after the mapping call,
  // not here.
  U16_APPEND(src, src_len, 2, u, error);
  // One code point at a time with the root locale: no language rules and no
  // context (a lone capital sigma always becomes the medial form).
  UChar dst[16];
  UErrorCode status = U_ZERO_ERROR;
  // Full lower-casing may expand one code point into several; if 16 units are not enough, or the
  // mapping fails, status reports it and the original code point is kept unchanged.
  int32_t dst_len = u_strToLower(dst, 16, src, src_len, "", &status);
  if (error || U_FAILURE(status)) {
    append_utf8(c, out);
    return;
  }
  // Decodes the UTF-16 result back into code points and appends each as UTF-8.
  for (int32_t i = 0; i < dst_len;) {
    UChar32 l;
    U16_NEXT(dst, i, dst_len, l);
    append_utf8(static_cast<char32_t>(l), out);
  }
}

// Entities are decoded first, so "&amp;" is judged as '&' and becomes a gap. Runs of non-letters
// collapse to a single blank, and leading or trailing ones leave none: "  Hello, World! " gives
// "hello world".
std::string normalize_title(std::string_view text) {
  const std::string decoded = decode_html_entities(text);
  std::string out;
  out.reserve(decoded.size());
  bool gap = false;
  const char* s = decoded.data();
  size_t i = 0, n = decoded.size();
  while (i < n) {
    UChar32 c;
    // Malformed UTF-8 yields U+FFFD, which is neither a letter nor a digit and so acts as a
    // separator.
    U8_NEXT_OR_FFFD(s, i, n, c);
    if (!is_letter_or_digit(static_cast<char32_t>(c))) {
      gap = true;
      continue;
    }
    // out.empty() keeps separators before the first letter from producing a leading blank.
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    append_full_lower(static_cast<char32_t>(c), out);
  }
  return out;
}


// ---- similarity measures

namespace {

// Code points fit in 21 bits, so each ordered pair gets its own key with no collisions.
uint64_t pair_key(char32_t a, char32_t b) { return (uint64_t{a} << 21) | uint64_t{b}; }

// Multiplicative hash keeping high bits of the product; cap must be a power of two for the mask to
// cover exactly the slot range.
size_t slot_of(uint64_t key, size_t cap) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & (cap - 1); }

TitleProfile::PairCounts count_pairs(std::u32string_view cps) {
  TitleProfile::PairCounts pc;
  if (cps.size() < 2) return pc;
  pc.total = cps.size() - 1;
  // At least twice as many slots as pairs keeps the table at most half full, so linear probing
  // always finds an empty slot and ends.
  const size_t cap = std::bit_ceil(std::max<size_t>(16, pc.total * 2));
  pc.keys.assign(cap, 0);
  pc.slots.assign(cap, 0);
  for (size_t i = 0; i + 1 < cps.size(); ++i) {
    uint64_t key = pair_key(cps[i], cps[i + 1]);
    size_t h = slot_of(key, cap);
    while (pc.slots[h] != 0 && pc.keys[h] != key) h = (h + 1) & (cap - 1);
    if (pc.slots[h] == 0) {
      pc.keys[h] = key;
      pc.counts.push_back(0);
      // Slots store counts index + 1, so 0 marks an empty slot; counts stay in first-seen order.
      pc.slots[h] = static_cast<uint32_t>(pc.counts.size());
    }
    ++pc.counts[pc.slots[h] - 1];
  }
  return pc;
}

// The distinct blank-separated words of a text, as (hash, word), sorted so
// that equal words sit together and most comparisons are of hashes only.
std::vector<std::pair<uint64_t, std::string_view>> distinct_words(std::string_view text) {
  // Consecutive blanks give empty pieces, which are skipped.
  std::vector<std::pair<uint64_t, std::string_view>> words;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    if (end > i) {
      std::string_view w = text.substr(i, end - i);
      words.emplace_back(std::hash<std::string_view>{}(w), w);
    }
    i = end + 1;
  }
  std::sort(words.begin(), words.end());
  // After sorting, equal (hash, word) pairs are adjacent, so unique leaves each word once.
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

TitleProfile::Pattern build_pattern(std::u32string_view p) {
  TitleProfile::Pattern pat;
  pat.length = p.size();
  // Rounds up, e.g. 70 code points need 2 blocks; an empty pattern has 0 blocks.
  pat.blocks = (p.size() + 63) / 64;
  const size_t cap = std::bit_ceil(std::max<size_t>(16, p.size() * 2));
  pat.keys.assign(cap, 0);
  pat.slots.assign(cap, 0);
  // Row 0, all clear, is laid down first; find returns it for any code point absent from the
  // pattern.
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
    // Sets the bit for position i: word i / 64 of this code point's row, bit i % 64.
    pat.masks[*slot * pat.blocks + i / 64] |= uint64_t{1} << (i % 64);
  }
  return pat;
}

// One column step of one 64-row block of Myers' bit-vector edit distance, with
// Hyyrö's handling of the horizontal step entering the block as two carry bits.
inline void myers_block(uint64_t eq_in, uint64_t& vp, uint64_t& vn, uint64_t& hp, uint64_t& hn, unsigned top) {
  // pv and mv are the block's incoming positive and negative vertical deltas; hp and hn carry the
  // horizontal delta into the lowest row and out of row top.
  const uint64_t pv = vp, mv = vn;
  const uint64_t eq = eq_in | hn;
  const uint64_t xv = eq_in | mv;
  const uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
  uint64_t ph = mv | ~(xh | pv);
  uint64_t mh = pv & xh;
  // The outgoing horizontal delta is read at row top, the pattern's last row in the final block,
  // before the shift discards it.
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
template <size_t NB>
size_t myers_distance_blocks(const TitleProfile::Pattern& p, std::u32string_view text) {
  // With NB > 0 the deltas live in the fixed stack array; otherwise a heap vector of 2 × blocks
  // words is used.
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
  // All vertical deltas start at +1: the first column holds distances 0, 1, …, length.
  for (size_t b = 0; b < nb; ++b) vp[b] = ~uint64_t{0}, vn[b] = 0;
  // Position of the pattern's last row within the final block, e.g. length 70 gives bit 5.
  const unsigned last_bit = static_cast<unsigned>((p.length - 1) % 64);
  // The bottom row starts at the full pattern length, the cost of deleting every pattern code
  // point.
  size_t score = p.length;
  for (char32_t c : text) {
    const uint64_t* eqs = p.find(c);
    // A +1 horizontal delta enters each column at the top, so the empty prefix of the pattern
    // costs one per text code point.
    uint64_t hp = 1, hn = 0;
    for (size_t b = 0; b + 1 < nb; ++b) myers_block(eqs[b], vp[b], vn[b], hp, hn, 63);
    myers_block(eqs[nb - 1], vp[nb - 1], vn[nb - 1], hp, hn, last_bit);
    score = score + hp - hn;  // the bottom row's step in this column
  }
  return score;
}

size_t myers_distance(const TitleProfile::Pattern& p, std::u32string_view text) {
  switch (p.blocks) {
    case 0:
      // An empty pattern needs one insertion per text code point.
      return text.size();
    case 1:
      return myers_distance_blocks<1>(p, text);
    case 2:
      return myers_distance_blocks<2>(p, text);
    case 3:  // up to the 180 code points that titles are cut to
      return myers_distance_blocks<3>(p, text);
    default:
      return myers_distance_blocks<0>(p, text);
  }
}

float levenshtein_of(const TitleProfile::Pattern& cut, size_t full_length, std::u32string_view b) {
  // Two empty texts score 1, and empty against non-empty scores 0, which avoids dividing by zero
  // below.
  if (full_length == 0) return b.empty() ? 1.0f : 0.0f;
  if (b.empty()) return 0.0f;
  std::u32string_view b_cut = b.substr(0, kEditDistanceCut);
  size_t d = myers_distance(cut, b_cut);
  // Both sides are cut to kEditDistanceCut, so the ratio compares like lengths, e.g. "abc" against
  // "abd" gives d 1, longer 3, about 0.667.
  size_t longer = std::max(cut.length, b_cut.size());
  return 1.0f - static_cast<float>(d) / static_cast<float>(longer);
}

float dice_of(const TitleProfile::PairCounts& a, std::u32string_view b) {
  if (a.total == 0 || b.size() < 2) return 0.0f;
  // Each pair of b takes one unused equal pair of a: the multiset
  // intersection, whichever side is walked.
  std::vector<uint32_t> left = a.counts;
  size_t shared = 0;
  for (size_t i = 0; i + 1 < b.size(); ++i) {
    uint32_t k = a.find(pair_key(b[i], b[i + 1]));
    if (k != 0 && left[k - 1] != 0) {
      --left[k - 1];
      ++shared;
    }
  }
  const size_t b_pairs = b.size() - 1;
  // E.g. "night" against "nacht": only "ht" is shared among 4 + 4 pairs, giving 2 × 1 / 8 = 0.25.
  return 2.0f * static_cast<float>(shared) / static_cast<float>(a.total + b_pairs);
}

float word_overlap_of(const std::vector<TitleProfile::Word>& t_words, std::string_view t_text,
                      std::string_view other) {
  // Both lists are sorted by (hash, word), so a single merge-style walk counts the shared words.
  const auto r_words = distinct_words(other);
  if (t_words.empty() || r_words.empty()) return 0.0f;
  size_t i = 0, j = 0, shared = 0;
  while (i < t_words.size() && j < r_words.size()) {
    const auto t = std::pair(t_words[i].hash, t_text.substr(t_words[i].offset, t_words[i].length));
    if (t < r_words[j]) {
      ++i;
    } else if (r_words[j] < t) {
      ++j;
    } else {
      ++shared, ++i, ++j;
    }
  }
  float c = static_cast<float>(shared);
  float nt = static_cast<float>(t_words.size());
  float nr = static_cast<float>(r_words.size());
  // At most 0.5. E.g. 2 target words, 4 other words, 2 shared: (1 × 0.65 + 4/6 × 0.35) × 0.5 ≈
  // 0.442.
  return ((c / nt) * 0.65f + ((c + c) / (nt + nr)) * 0.35f) * 0.5f;
}

float clamp_score(float k) {
  if (k < 0.0f) return 0.0f;
  if (k > 0.99f) return 0.99f;
  return k;
}

}  // namespace

const uint64_t* TitleProfile::Pattern::find(char32_t c) const {
  // ASCII code points go straight to their row; an unseen one has row 0, the all-clear row.
  if (c < 128) return &masks[ascii[c] * blocks];
  const size_t cap = keys.size();
  size_t h = slot_of(c, cap);
  while (slots[h] != 0) {
    if (keys[h] == c) return &masks[slots[h] * blocks];
    h = (h + 1) & (cap - 1);
  }
  // Not found: the all-clear row 0, so the code point matches no position.
  return masks.data();
}

uint32_t TitleProfile::PairCounts::find(uint64_t key) const {
  // A text with fewer than two code points has no table at all.
  if (keys.empty()) return 0;
  const size_t cap = keys.size();
  size_t h = slot_of(key, cap);
  while (slots[h] != 0) {
    if (keys[h] == key) return slots[h];
    h = (h + 1) & (cap - 1);
  }
  return 0;
}

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const char* s = text.data();
  size_t i = 0, n = text.size();
  while (i < n) {
    UChar32 c;
    // Malformed UTF-8 becomes U+FFFD, as in normalize_title.
    U8_NEXT_OR_FFFD(s, i, n, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

size_t edit_distance(std::u32string_view a, std::u32string_view b) {
  if (a.size() < b.size()) std::swap(a, b);  // the shorter one as the pattern
  return myers_distance(build_pattern(b), a);
}

// The Levenshtein pattern covers only the first kEditDistanceCut code points; pair counts and
// words cover the whole text.
TitleProfile::TitleProfile(std::string text) : text_(std::move(text)) {
  std::u32string cps = to_code_points(text_);
  code_points_ = cps.size();
  pattern_ = build_pattern(std::u32string_view(cps).substr(0, kEditDistanceCut));
  pairs_ = count_pairs(cps);
  for (const auto& [hash, word] : distinct_words(text_)) {
    // Words are kept as offsets into text_, computed from each view's position within text_.
    words_.push_back({hash, static_cast<size_t>(word.data() - text_.data()), word.size()});
  }
}

float TitleProfile::levenshtein(std::string_view other) const {
  return levenshtein_of(pattern_, code_points_, to_code_points(other));
}

float TitleProfile::dice(std::string_view other) const {
  // Identical texts score 1 even when they are shorter than two code points, where dice_of would
  // give 0.
  if (text_ == other) return 1.0f;
  return dice_of(pairs_, to_code_points(other));
}

float TitleProfile::word_overlap(std::string_view other) const { return word_overlap_of(words_, text_, other); }

float TitleProfile::fuzzy(std::string_view other) const {
  std::u32string cps = to_code_points(other);
  float lev = levenshtein_of(pattern_, code_points_, cps);
  float w = word_overlap_of(words_, text_, other);
  float dice = text_ == other ? 1.0f : dice_of(pairs_, cps);
  // The parts can reach 0.2 + 0.5 + 0.3 = 1.0, so the clamp caps the result at 0.99.
  return clamp_score(lev * 0.2f + (w + dice * 0.3f));
}

float TitleProfile::exact_mode_score(std::string_view other) const {
  std::u32string cps = to_code_points(other);
  float lev = levenshtein_of(pattern_, code_points_, cps);
  float dice = text_ == other ? 1.0f : dice_of(pairs_, cps);
  return lev * 0.5f + dice * 0.5f;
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

float dice_similarity(std::string_view a, std::string_view b) {
  if (a == b) return 1.0f;
  return dice_of(count_pairs(to_code_points(a)), to_code_points(b));
}

float word_overlap(std::string_view target, std::string_view other) {
  return TitleProfile(std::string(target)).word_overlap(other);
}

float fuzzy_title_score(std::string_view target, std::string_view other) {
  return TitleProfile(std::string(target)).fuzzy(other);
}


// ---- matching
namespace {

constexpr float kNearMissFloor = 0.22f;
constexpr size_t kNearMissCount = 3;

bool same_id(std::string_view a, std::string_view b) {
  // Byte-wise comparison that folds only ASCII capitals; any other byte must match exactly.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x | 0x20);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y | 0x20);
    if (x != y) return false;
  }
  return true;
}

TargetMatch make_match(const VideoResult& r, MatchKind kind, size_t index) {
  // The result's id and kind, its index in results, and its rank and position.
  return {r.video_id, kind, index, r.rank, r.position};
}

void match_title(std::span<const VideoResult> results, const std::string& title, TitleMatchMode mode,
                 float threshold, TargetSearch& out) {
  // An empty normalised target matches nothing and leaves no near misses.
  const TitleProfile t(normalize_title(title));
  const std::string& tt = t.text();
  if (tt.empty()) return;
  for (size_t i = 0; i < results.size(); ++i) {
    const std::string r = normalize_title(results[i].title);
    if (r.empty()) continue;
    // Equal normalised titles match exactly in every mode.
    if (r == tt) {
      out.matches.push_back(make_match(results[i], MatchKind::exact_title(), i));
      continue;
    }
    if (mode == TitleMatchMode::Exact) {
      // In Exact mode every other non-empty title becomes a near miss scored by exact_mode_score.
      out.near_misses.push_back({i, t.exact_mode_score(r)});
      continue;
    }
    if (contains_whole_words(r, tt) || contains_whole_words(tt, r)) {
      float shorter = static_cast<float>(std::min(r.size(), tt.size()));
      float longer = static_cast<float>(std::max(r.size(), tt.size()));
      // Ranges from 0.78 up to 0.99, e.g. lengths 10 and 20 give 0.5 × 0.21 + 0.78 = 0.885.
      float s = std::min(0.99f, (shorter / longer) * 0.21f + 0.78f);
      out.matches.push_back(make_match(results[i], MatchKind::title_contains(s), i));
      continue;
    }
    float k = t.fuzzy(r);
    // Outside SmartFuzzy mode the fuzzy score never makes a match and only ranks the near miss.
    if (mode == TitleMatchMode::SmartFuzzy && k >= threshold) {
      out.matches.push_back(make_match(results[i], MatchKind::fuzzy_title(k), i));
    } else {
      out.near_misses.push_back({i, k});
    }
  }
}

}  // namespace

bool contains_whole_words(std::string_view whole, std::string_view part) {
  const size_t m = part.size();
  // An empty part or one longer than whole never matches.
  if (m == 0 || m > whole.size()) return false;
  // Knuth-Morris-Pratt, so that every occurrence is tried in linear time
  // whatever the texts repeat.
  std::vector<size_t> fail(m, 0);
  // fail[i] is the length of the longest proper prefix of part that ends at position i.
  for (size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && part[i] != part[k]) k = fail[k - 1];
    if (part[i] == part[k]) ++k;
    fail[i] = k;
  }
  for (size_t i = 0, k = 0; i < whole.size(); ++i) {
    if (k == 0) {
      // Between candidates, skip straight to the next first byte.
      size_t next = whole.find(part[0], i);
      if (next == whole.npos) return false;
      i = next;
    }
    while (k > 0 && whole[i] != part[k]) k = fail[k - 1];
    // When k reaches m, part occupies whole[i + 1 − m .. i].
    if (whole[i] == part[k]) ++k;
    if (k == m) {
      size_t start = i + 1 - m;
      // A hit counts only with a blank or the text edge on each side, so "cat" is not found in
      // "concat".
      bool left = start == 0 || whole[start - 1] == ' ';
      bool right = i + 1 == whole.size() || whole[i + 1] == ' ';
      if (left && right) return true;
      // Falling back by the failure link keeps overlapping occurrences in play, e.g. "a a" inside
      // "a a a".
      k = fail[k - 1];
    }
  }
  return false;
}

TargetSearch find_target(std::span<const VideoResult> results, const Target& target, TitleMatchMode mode,
                         float threshold) {
  TargetSearch out;
  out.target = target;
  if (target.kind == Target::Kind::VideoId) {
    for (size_t i = 0; i < results.size(); ++i) {
      // Every result with that id is added, so duplicates in results give several matches.
      if (same_id(results[i].video_id, target.value)) {
        out.matches.push_back(make_match(results[i], MatchKind::exact_video_id(), i));
      }
    }
  } else if (target.kind == Target::Kind::Title) {
    match_title(results, target.value, mode, threshold, out);
  }

  // Scores that cannot be compared fall through to the rank, as equal ones do.
  std::stable_sort(out.matches.begin(), out.matches.end(), [](const TargetMatch& x, const TargetMatch& y) {
    float a = x.kind.match_score(), b = y.kind.match_score();
    if (a > b) return true;
    if (a < b) return false;
    return x.rank < y.rank;
  });
  // Stable, so near misses with equal scores keep their order in results.
  std::stable_sort(out.near_misses.begin(), out.near_misses.end(),
                   [](const NearMiss& x, const NearMiss& y) { return x.score > y.score; });
  std::vector<NearMiss> kept;
  for (const NearMiss& n : out.near_misses) {
    // At most kNearMissCount near misses are kept, each scoring at least kNearMissFloor, taken
    // from the highest score down.
    if (kept.size() == kNearMissCount) break;
    if (n.score >= kNearMissFloor) kept.push_back(n);
  }
  out.near_misses = std::move(kept);
  // best stays unset when nothing matched.
  if (!out.matches.empty()) out.best = out.matches.front();
  return out;
}

}  // namespace vm::reference
