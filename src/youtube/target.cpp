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

void match_title(std::span<const VideoResult> results, const std::string& title, TitleMatchMode mode,
                 float threshold, TargetSearch& out) {
  const TitleProfile t(normalize_title(title));
  const std::string& tt = t.text();
  if (tt.empty()) return;
  for (size_t i = 0; i < results.size(); ++i) {
    const std::string r = normalize_title(results[i].title);
    if (r.empty()) continue;
    if (r == tt) {
      out.matches.push_back(make_match(results[i], MatchKind::exact_title(), i));
      continue;
    }
    if (mode == TitleMatchMode::Exact) {
      out.near_misses.push_back({i, t.exact_mode_score(r)});
      continue;
    }
    if (contains_whole_words(r, tt) || contains_whole_words(tt, r)) {
      float shorter = static_cast<float>(std::min(r.size(), tt.size()));
      float longer = static_cast<float>(std::max(r.size(), tt.size()));
      float s = std::min(0.99f, (shorter / longer) * 0.21f + 0.78f);
      out.matches.push_back(make_match(results[i], MatchKind::title_contains(s), i));
      continue;
    }
    float k = t.fuzzy(r);
    if (mode == TitleMatchMode::SmartFuzzy && k >= threshold) {
      out.matches.push_back(make_match(results[i], MatchKind::fuzzy_title(k), i));
    } else {
      out.near_misses.push_back({i, k});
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
  const size_t m = part.size();
  if (m == 0 || m > whole.size()) return false;
  // Knuth-Morris-Pratt, so that every occurrence is tried in linear time
  // whatever the texts repeat.
  std::vector<size_t> fail(m, 0);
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
