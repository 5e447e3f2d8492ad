#include "youtube/target.h"

#include <fmt/format.h>

#include <algorithm>

#include "youtube/normalize.h"
#include "youtube/similarity.h"
#include "youtube/text.h"
#include "youtube/url.h"

namespace vm {
namespace {

constexpr float kNearMissFloor = 0.22f;
constexpr size_t kNearMissCount = 3;

bool has_link_sign(std::string_view trimmed) {
  const std::string lower = ascii_lower(trimmed);
  const std::string_view l = lower;
  return l.find(kYoutubeDomain) != l.npos || l.find(kYoutubeShortHost) != l.npos ||
         l.starts_with("http://") || l.starts_with("https://") || l.find("/watch?v=") != l.npos ||
         l.find("/shorts/") != l.npos;
}

// An 11-character word in one case only reads as a title, not as an ID.
bool looks_like_id(std::string_view s) {
  bool upper = false, lower = false;
  for (char c : s) {
    if ((c >= '0' && c <= '9') || c == '-' || c == '_') return true;
    upper |= c >= 'A' && c <= 'Z';
    lower |= c >= 'a' && c <= 'z';
  }
  return upper && lower;
}

bool same_id(std::string_view a, std::string_view b) {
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
  return {r.video_id, kind, index, r.rank, r.position};
}

// The failure function of Knuth-Morris-Pratt for `part`, in `fail`.
void kmp_table(std::string_view part, std::vector<size_t>& fail) {
  const size_t m = part.size();
  fail.assign(m, 0);
  for (size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && part[i] != part[k]) k = fail[k - 1];
    if (part[i] == part[k]) ++k;
    fail[i] = k;
  }
}

// contains_whole_words with the failure table of `part` already made; every
// occurrence is tried in linear time whatever the texts repeat.
bool find_whole_words(std::string_view whole, std::string_view part, const std::vector<size_t>& fail) {
  const size_t m = part.size();
  if (m == 0 || m > whole.size()) return false;
  for (size_t i = 0, k = 0; i < whole.size(); ++i) {
    if (k == 0) {
      // Between candidates, skip straight to the next first byte.
      size_t next = whole.find(part[0], i);
      if (next == whole.npos) return false;
      i = next;
    }
    while (k > 0 && whole[i] != part[k]) k = fail[k - 1];
    if (whole[i] == part[k]) ++k;
    if (k == m) {
      size_t start = i + 1 - m;
      bool left = start == 0 || whole[start - 1] == ' ';
      bool right = i + 1 == whole.size() || whole[i + 1] == ' ';
      if (left && right) return true;
      k = fail[k - 1];
    }
  }
  return false;
}

// The scores of the best three near misses so far that reach the floor. A
// later title whose score cannot exceed the third of them cannot be kept: the
// sort is stable, so on a tie the earlier title stays ahead.
class NearMissCut {
 public:
  void add(float k) {
    if (!(k >= kNearMissFloor)) return;
    size_t at = n_;
    while (at > 0 && top_[at - 1] < k) --at;
    if (at == kNearMissCount) return;
    for (size_t i = std::min(n_, kNearMissCount - 1); i > at; --i) top_[i] = top_[i - 1];
    top_[at] = k;
    n_ = std::min(n_ + 1, kNearMissCount);
  }
  bool excludes(float at_most) const {
    return at_most < kNearMissFloor || (n_ == kNearMissCount && at_most <= top_[kNearMissCount - 1]);
  }

 private:
  float top_[kNearMissCount] = {};
  size_t n_ = 0;
};

// Each title is normalised once into reused buffers, and compared only as far
// as it can still matter: a title whose best possible score neither reaches the
// threshold (when fuzzy titles match) nor would be among the near misses kept
// is dropped as soon as that is certain. The bounds are the same float
// formulas fed with values that can only favour the title (edit distance at
// least the difference in length, shared pairs at most the fewer pairs, its
// distinct words at least the shared ones plus one if any other), and each
// float step is monotonic, so a dropped title could not have changed the outcome.
void match_title(std::span<const VideoResult> results, const std::string& title, TitleMatchMode mode,
                 float threshold, TargetSearch& out) {
  TitleNormalizer normalizer;
  std::string r;
  normalizer.normalize(title, r);
  if (r.empty()) return;
  const TitleProfile t(std::move(r));
  const std::string& tt = t.text();
  std::vector<size_t> t_fail, r_fail;
  if (mode != TitleMatchMode::Exact) kmp_table(tt, t_fail);
  TitleProfile::Scratch scratch;
  NearMissCut kept;
  const bool fuzzy_matches = mode == TitleMatchMode::SmartFuzzy;
  auto droppable = [&](float at_most) { return (!fuzzy_matches || at_most < threshold) && kept.excludes(at_most); };

  for (size_t i = 0; i < results.size(); ++i) {
    const size_t code_points = normalizer.normalize(results[i].title, r);
    if (r.empty()) continue;
    if (r == tt) {
      out.matches.push_back(make_match(results[i], MatchKind::exact_title(), i));
      continue;
    }
    float words = 0.0f;
    TitleProfile::WordCounts wc;
    if (mode != TitleMatchMode::Exact) {
      // Standing in the other as whole words needs every word of the shorter
      // title among the other's words; the texts differ, so equal lengths never contain.
      wc = t.count_shared_words(r, scratch);
      bool contains = false;
      if (r.size() > tt.size()) {
        contains = wc.shared == wc.target && find_whole_words(r, tt, t_fail);
      } else if (r.size() < tt.size() && wc.outside == 0) {
        kmp_table(r, r_fail);
        contains = find_whole_words(tt, r, r_fail);
      }
      if (contains) {
        float shorter = static_cast<float>(std::min(r.size(), tt.size()));
        float longer = static_cast<float>(std::max(r.size(), tt.size()));
        float s = std::min(0.99f, (shorter / longer) * 0.21f + 0.78f);
        out.matches.push_back(make_match(results[i], MatchKind::title_contains(s), i));
        continue;
      }
      // Until the other's outside words are told apart, its word count is at
      // its least and the overlap at its most.
      words = word_overlap_score(wc.shared, wc.target, wc.other);
    }

    const size_t cut_length = std::min(code_points, kEditDistanceCut);
    const size_t longer = std::max(t.cut_length(), cut_length);
    const size_t fewest_edits = longer - std::min(t.cut_length(), cut_length);
    auto score = [&](size_t distance, float dice) {
      const float lev = levenshtein_score(distance, longer);
      return mode == TitleMatchMode::Exact ? exact_mode_score(lev, dice) : fuzzy_score(lev, words, dice);
    };

    const size_t pairs = code_points - 1;
    const float most_dice =
        t.pair_count() == 0 || pairs == 0 ? 0.0f : dice_score(std::min(t.pair_count(), pairs), t.pair_count(), pairs);
    if (droppable(score(fewest_edits, most_dice))) continue;
    if (mode != TitleMatchMode::Exact && wc.outside > 1) {
      t.count_outside_words(wc, scratch);
      words = word_overlap_score(wc.shared, wc.target, wc.other);
      if (droppable(score(fewest_edits, most_dice))) continue;
    }
    std::u32string& cps = scratch.code_points;
    cps.clear();
    append_code_points(r, cps);
    const std::u32string_view cut = std::u32string_view(cps).substr(0, kEditDistanceCut);
    const float dice = t.dice(r, cps, scratch);
    if (droppable(score(fewest_edits, dice))) continue;
    // The most edits that still leave a score worth keeping.
    size_t lo = fewest_edits, hi = longer;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo + 1) / 2;
      if (droppable(score(mid, dice))) {
        hi = mid - 1;
      } else {
        lo = mid;
      }
    }
    const size_t distance = t.distance(cut, lo);
    if (distance > lo) continue;
    const float k = score(distance, dice);
    if (fuzzy_matches && k >= threshold) {
      out.matches.push_back(make_match(results[i], MatchKind::fuzzy_title(k), i));
    } else {
      out.near_misses.push_back({i, k});
      kept.add(k);
    }
  }
}

}  // namespace

Target parse_target(std::string_view input, TargetInputMode mode) {
  const std::string_view trimmed = trim_unicode_space(input);
  if (trimmed.empty()) return Target::none();
  switch (mode) {
    case TargetInputMode::Title:
      break;
    case TargetInputMode::LinkOrId:
      if (auto id = extract_video_id(trimmed)) return Target::video_id(std::move(*id));
      break;
    case TargetInputMode::Auto:
      if (has_link_sign(trimmed)) {
        if (auto id = extract_video_id(trimmed)) return Target::video_id(std::move(*id));
      }
      if (is_video_id(trimmed) && looks_like_id(trimmed)) return Target::video_id(std::string(trimmed));
      break;
  }
  return Target::title(std::string(trimmed));
}

bool contains_whole_words(std::string_view whole, std::string_view part) {
  if (part.empty() || part.size() > whole.size()) return false;
  std::vector<size_t> fail;
  kmp_table(part, fail);
  return find_whole_words(whole, part, fail);
}

TargetSearch find_target(std::span<const VideoResult> results, const Target& target, TitleMatchMode mode,
                         float threshold) {
  TargetSearch out;
  out.target = target;
  if (target.kind == Target::Kind::VideoId) {
    for (size_t i = 0; i < results.size(); ++i) {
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
  std::stable_sort(out.near_misses.begin(), out.near_misses.end(),
                   [](const NearMiss& x, const NearMiss& y) { return x.score > y.score; });
  std::vector<NearMiss> kept;
  for (const NearMiss& n : out.near_misses) {
    if (kept.size() == kNearMissCount) break;
    if (n.score >= kNearMissFloor) kept.push_back(n);
  }
  out.near_misses = std::move(kept);
  if (!out.matches.empty()) out.best = out.matches.front();
  return out;
}

std::string match_reason_label(const MatchKind& kind) {
  switch (kind.tag) {
    case MatchKind::Tag::ExactVideoId:
      return "Exact Video ID";
    case MatchKind::Tag::ExactTitle:
      return "Exact Title (100%)";
    case MatchKind::Tag::TitleContains:
      return fmt::format("Title Contains ({:.0f}%)", kind.score * 100.0f);
    case MatchKind::Tag::FuzzyTitle:
      return fmt::format("Fuzzy Title ({:.0f}%)", kind.score * 100.0f);
  }
  return {};
}

}  // namespace vm
