// The title matcher against the reference kept from before its speed-up: the
// whole search outcome and every measure, on random tables of titles in many
// scripts and on the titles of the real saved pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "shares.h"
#include "utf8_cut.h"
#include "utf8_text.h"
#include "target_reference.h"
#include "platform/files.h"
#include "youtube/normalize.h"
#include "youtube/page.h"
#include "youtube/similarity.h"
#include "youtube/target.h"
#include "test_paths.h"

namespace vm {
namespace {

// The reference matcher is slow under the sanitizers, which look for memory faults rather
// than different outcomes: there the random and real-title comparisons take a quarter and a
// fifth of their cases, still every kind of list, script mix and target form; the release
// build runs them all.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Words by kind; upper-case forms are made at random below. Some fold to more
// than one code point (U+0130), some are not letters at all (marks, emoji,
// symbols), some are ill-formed UTF-8.
const char* const kAscii[] = {"how", "to", "make", "the", "best", "pizza", "at", "home", "easy", "recipe", "in",
                              "10", "2024", "vs", "a", "b", "ab", "tips", "and", "tricks", "x1", "go", "google"};
const char* const kAccented[] = {"caf\xC3\xA9", "na\xC3\xAFve", "\xC3\x9C" "ber", "\xC3\x89T\xC3\x89",
                                 "stra\xC3\x9F" "e", "\xC4\xB0stanbul", "\xC3\x85ngstr\xC3\xB6m", "co\xCC\x81te"};
const char* const kCyrillic[] = {"\xD0\x91\xD0\xBE\xD1\x80\xD1\x89", "\xD0\xBA\xD0\xB0\xD0\xBA",
                                 "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x93\xD0\x9E\xD0\xA2\xD0\x9E\xD0\x92\xD0\x98\xD0\xA2\xD0\xAC",
                                 "\xD1\x80\xD0\xB5\xD1\x86\xD0\xB5\xD0\xBF\xD1\x82"};
const char* const kGreek[] = {"\xCE\xA3\xCE\x91\xCE\x9B\xCE\x91\xCE\xA4\xCE\x91", "\xCF\x86\xCE\xAD\xCF\x84\xCE\xB1",
                              "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"};
const char* const kCjk[] = {"\xE6\x9D\xB1\xE4\xBA\xAC", "\xE6\x97\x85\xE8\xA1\x8C", "\xE3\x82\xAC\xE3\x82\xA4\xE3\x83\x89",
                            "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", "\xEF\xBC\xA1\xEF\xBC\xA2"};  // fullwidth AB
const char* const kOther[] = {"\xD8\xB7\xD8\xB1\xD9\x8A\xD9\x82\xD8\xA9", "\xF0\x9F\x94\xA5", "\xF0\x9F\x8D\x95",
                              "\xE2\x80\x94", "\xC2\xB2", "\xE2\x85\xA2", "\xF0\x9D\x90\x80", "\xFF\xFE", "\xE2\x82"};
const char* const kGlue[] = {" ", " ", " ", "  ", " - ", " | ", "!", ", ", "&amp;", " &quot;", "'", "\xE3\x80\x80",
                             "\xC2\xA0", "_", "."};

std::string shout(std::string w, std::mt19937& rng) {
  // ASCII capitals only; the non-ASCII capitals come from the word lists.
  for (char& c : w) {
    if (c >= 'a' && c <= 'z' && rng() % 3 == 0) c = static_cast<char>(c - 32);
  }
  return w;
}

std::string random_word(std::mt19937& rng, unsigned script_mix) {
  auto pick = [&](const auto& list) { return std::string(list[rng() % std::size(list)]); };
  switch (rng() % script_mix) {
    case 0:
      return pick(kAccented);
    case 1:
      return pick(kCyrillic);
    case 2:
      return pick(kGreek);
    case 3:
      return pick(kCjk);
    case 4:
      return pick(kOther);
    default:
      return shout(pick(kAscii), rng);
  }
}

std::string random_title(std::mt19937& rng, size_t words, unsigned script_mix) {
  std::string s;
  if (rng() % 8 == 0) s += kGlue[rng() % std::size(kGlue)];
  for (size_t i = 0; i < words; ++i) {
    if (i) s += kGlue[rng() % std::size(kGlue)];
    s += random_word(rng, script_mix);
  }
  if (rng() % 8 == 0) s += kGlue[rng() % std::size(kGlue)];
  return s;
}

using test::cut_code_points;

// A target made from the list so that every kind of outcome comes up.
std::string make_target(std::mt19937& rng, const std::vector<VideoResult>& rs, unsigned script_mix) {
  const std::string base = rs.empty() ? random_title(rng, 3, script_mix) : rs[rng() % rs.size()].title;
  switch (rng() % 9) {
    case 0:
      return base;  // exact
    case 1:
      return shout(base, rng) + "!!";  // exact after normalisation
    case 2:
      return cut_code_points(base, base.size() / 2);  // often contained
    case 3:
      return base + " " + random_word(rng, script_mix);  // contains the result
    case 4: {
      std::string t = base;  // one word changed: fuzzy
      size_t at = t.find(' ');
      return at == t.npos ? t + "s" : t.substr(0, at) + " " + random_word(rng, script_mix) + t.substr(at);
    }
    case 5: {
      std::string t;  // long, cut at 180 code points
      while (t.size() < 700) t += random_title(rng, 6, script_mix) + " ";
      return cut_code_points(t, 180);
    }
    case 6:
      return cut_code_points(base + " " + base + " " + base + " " + base, 180);
    case 7:
      return random_title(rng, 1 + rng() % 12, script_mix);
    default:
      return std::string(kOther[rng() % std::size(kOther)]) + " " + kGlue[rng() % std::size(kGlue)];
  }
}

std::vector<VideoResult> random_results(std::mt19937& rng, size_t n, unsigned script_mix) {
  std::vector<VideoResult> rs(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned shape = rng() % 20;
    if (shape == 0) {
      rs[i].title = "";
    } else if (shape == 1 && i > 0) {
      rs[i].title = rs[rng() % i].title;  // equal titles tie on every score
    } else if (shape == 2) {
      std::string t;
      while (t.size() < 600) t += random_title(rng, 5, script_mix) + " ";
      rs[i].title = t;  // longer than the edit-distance cut
    } else {
      rs[i].title = random_title(rng, 1 + rng() % 14, script_mix);
    }
    rs[i].video_id = "id" + std::to_string(i);
    rs[i].rank = rng() % 4 == 0 ? rng() % 5 : i + 1;  // repeated ranks too
    rs[i].position = i + 1;
  }
  return rs;
}

::testing::AssertionResult same_search(const TargetSearch& got, const TargetSearch& want) {
  if (!(got.target == want.target)) return ::testing::AssertionFailure() << "target differs";
  if (got.matches != want.matches) {
    auto f = ::testing::AssertionFailure() << "matches differ: got";
    for (const auto& m : got.matches) f << " [" << m.index << " " << int(m.kind.tag) << " " << m.kind.score << "]";
    f << " want";
    for (const auto& m : want.matches) f << " [" << m.index << " " << int(m.kind.tag) << " " << m.kind.score << "]";
    return f;
  }
  if (got.near_misses != want.near_misses) {
    auto f = ::testing::AssertionFailure() << "near misses differ: got";
    for (const auto& n : got.near_misses) f << " [" << n.index << " " << n.score << "]";
    f << " want";
    for (const auto& n : want.near_misses) f << " [" << n.index << " " << n.score << "]";
    return f;
  }
  if (got.best != want.best) return ::testing::AssertionFailure() << "best differs";
  return ::testing::AssertionSuccess();
}

// Thresholds around the scores that actually occur, so that the inclusive
// test and every cut-off near the threshold are crossed.
std::vector<float> thresholds_for(const std::vector<VideoResult>& rs, const Target& t, std::mt19937& rng) {
  std::vector<float> out = {0.6f, 0.0f, 0.22f, 0.99f, 1.0f, std::uniform_real_distribution<float>(0, 1)(rng)};
  const std::string tt = reference::normalize_title(t.value);
  for (int k = 0; k < 2 && !rs.empty(); ++k) {
    const std::string r = reference::normalize_title(rs[rng() % rs.size()].title);
    const float s = reference::fuzzy_title_score(tt, r);
    out.push_back(s);
    out.push_back(std::nextafter(s, 1.0f));
    out.push_back(std::nextafter(s, 0.0f));
  }
  return out;
}

void expect_same_for_all_modes(const std::vector<VideoResult>& rs, const Target& t, std::mt19937& rng,
                               const std::string& where, size_t thresholds = 12) {
  std::vector<float> ts = thresholds_for(rs, t, rng);
  std::shuffle(ts.begin(), ts.end(), rng);
  ts.resize(std::min(ts.size(), thresholds));
  for (float threshold : ts) {
    for (TitleMatchMode mode : {TitleMatchMode::SmartFuzzy, TitleMatchMode::Contains, TitleMatchMode::Exact}) {
      const TargetSearch want = reference::find_target(rs, t, mode, threshold);
      const TargetSearch got = find_target(rs, t, mode, threshold);
      ASSERT_TRUE(same_search(got, want)) << where << " target \"" << t.value << "\" mode " << int(mode)
                                          << " threshold " << threshold << " results " << rs.size();
    }
  }
}

// Shares of the rounds below, each a test case of its own (see shares.h).
constexpr int kShares = 8;
class TargetOldAgainstNewShare : public ::testing::TestWithParam<int> {};

TEST_P(TargetOldAgainstNewShare, RandomListsGiveTheSameSearch) {
  // `script_mix` draws word kinds 0 to 4 (the non-ASCII ones) one time in
  // `script_mix` each and ASCII otherwise: nearly all ASCII, mostly other
  // scripts, about half and half.
  const int lists = kSanitized ? 200 : 800;
  const test::Share share = test::share_of(lists, GetParam(), kShares);
  for (int iter = share.begin; iter < share.end; ++iter) {
    std::mt19937 rng(1207 + iter);
    const unsigned script_mix = iter % 3 == 0 ? 1000 : iter % 3 == 1 ? 6 : 9;
    const size_t n = iter % 10 == 0 ? 0 : iter % 7 == 0 ? 200 : 1 + rng() % 40;
    const std::vector<VideoResult> rs = random_results(rng, n, script_mix);
    const Target t = Target::title(make_target(rng, rs, script_mix));
    expect_same_for_all_modes(rs, t, rng, "iteration " + std::to_string(iter));
    if (HasFatalFailure()) return;
  }
}

TEST(TargetOldAgainstNew, NaNThresholdAndVideoIds) {
  std::mt19937 rng(5);
  const std::vector<VideoResult> rs = random_results(rng, 30, 6);
  const Target t = Target::title(rs[3].title + " x");
  for (TitleMatchMode mode : {TitleMatchMode::SmartFuzzy, TitleMatchMode::Contains, TitleMatchMode::Exact}) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(same_search(find_target(rs, t, mode, nan), reference::find_target(rs, t, mode, nan)));
    const Target id = Target::video_id("ID3");
    EXPECT_TRUE(same_search(find_target(rs, id, mode, 0.6f), reference::find_target(rs, id, mode, 0.6f)));
  }
}

// Each measure, pair by pair, on raw and on normalised texts.
TEST_P(TargetOldAgainstNewShare, MeasuresGiveTheSameValues) {
  const test::Share share = test::share_of(6000, GetParam(), kShares);
  for (int iter = share.begin; iter < share.end; ++iter) {
    std::mt19937 rng(99 + iter);
    const unsigned script_mix = iter % 2 ? 1000 : 9;
    std::string a = random_title(rng, rng() % 16, script_mix);
    std::string b = iter % 4 == 0 ? a : random_title(rng, rng() % 16, script_mix);
    if (iter % 4 == 0 && !b.empty()) b.insert(rng() % b.size(), random_word(rng, script_mix));
    if (iter % 11 == 0) a = cut_code_points(a + a + a + a + a + a + a + a + a + a + a + a, 180 + rng() % 3);
    EXPECT_EQ(normalize_title(a), reference::normalize_title(a)) << a;
    for (int raw = 0; raw < 2; ++raw) {
      const std::string x = raw ? a : reference::normalize_title(a);
      const std::string y = raw ? b : reference::normalize_title(b);
      SCOPED_TRACE("\"" + x + "\" / \"" + y + "\"");
      EXPECT_EQ(levenshtein_similarity(x, y), reference::levenshtein_similarity(x, y));
      EXPECT_EQ(dice_similarity(x, y), reference::dice_similarity(x, y));
      EXPECT_EQ(char_bigrams(x), reference::char_bigrams(x));
      EXPECT_EQ(word_overlap(x, y), reference::word_overlap(x, y));
      EXPECT_EQ(fuzzy_title_score(x, y), reference::fuzzy_title_score(x, y));
      EXPECT_EQ(edit_distance(to_code_points(x), to_code_points(y)),
                reference::edit_distance(reference::to_code_points(x), reference::to_code_points(y)));
      EXPECT_EQ(contains_whole_words(x, y), reference::contains_whole_words(x, y));
      const TitleProfile p(x);
      const reference::TitleProfile q(x);
      EXPECT_EQ(p.levenshtein(y), q.levenshtein(y));
      EXPECT_EQ(p.dice(y), q.dice(y));
      EXPECT_EQ(p.word_overlap(y), q.word_overlap(y));
      EXPECT_EQ(p.fuzzy(y), q.fuzzy(y));
      EXPECT_EQ(p.exact_mode_score(y), q.exact_mode_score(y));
    }
    if (HasFailure()) return;
  }
}

// Every code point of the Basic Multilingual Plane and a slice of the others,
// each alone and between ASCII letters, normalises as before.
TEST(TargetOldAgainstNew, NormalisationOfEveryCodePoint) {
  using test::utf8;
  // One normaliser for them all, as find_target keeps one for a whole list:
  // what it remembers of one character never leaks into another's.
  TitleNormalizer reused;
  std::string out;
  std::string many;
  for (char32_t c = 0; c < 0x20000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    const std::string s = "A" + utf8(c) + "b" + utf8(c);
    const std::string want = reference::normalize_title(s);
    ASSERT_EQ(normalize_title(s), want) << std::hex << uint32_t(c);
    ASSERT_EQ(reused.normalize(s, out), to_code_points(want).size()) << std::hex << uint32_t(c);
    ASSERT_EQ(out, want) << std::hex << uint32_t(c);
    many += utf8(c);
    if (many.size() > 3000) {
      ASSERT_EQ(normalize_title(many), reference::normalize_title(many)) << std::hex << uint32_t(c);
      const size_t code_points = reused.normalize(many, out);
      ASSERT_EQ(out, reference::normalize_title(many)) << std::hex << uint32_t(c);
      ASSERT_EQ(code_points, to_code_points(out).size()) << std::hex << uint32_t(c);
      many.clear();
    }
  }
  // Backwards, so that every slot of what it remembers is overwritten again.
  for (char32_t c = 0x20000; c-- > 0x80;) {
    if (c >= 0xD800 && c < 0xE000) continue;
    const std::string s = utf8(c) + "&amp;" + utf8(c);
    const size_t code_points = reused.normalize(s, out);
    ASSERT_EQ(out, reference::normalize_title(s)) << std::hex << uint32_t(c);
    ASSERT_EQ(code_points, to_code_points(out).size()) << std::hex << uint32_t(c);
  }
}

TEST_P(TargetOldAgainstNewShare, RealTitlesGiveTheSameSearch) {
  const std::string dir = vm::test_paths::youtube_fixtures();
  if (!std::ifstream(dir + "/README.md")) GTEST_SKIP() << "no real pages at " << dir;
  const char* files[] = {"2020-12-02_test_enUS.html", "2020-12-11_test_continuation.html",
                         "2021-07-03_test_enGB_live.html", "2023-12-08_test_enGB_reels_ads.html"};
  std::vector<VideoResult> all;
  for (const char* file : files) {
    const auto text = read_file(dir + "/" + file);
    ASSERT_TRUE(text.ok()) << file;
    const ParsedPage page = parse_results_html(*text, true);
    ASSERT_FALSE(page.videos.empty()) << file;
    all.insert(all.end(), page.videos.begin(), page.videos.end());
  }
  const test::Share share = test::share_of(int(all.size()), GetParam(), kShares);
  for (size_t i = size_t(share.begin); i < size_t(share.end); ++i) {
    std::mt19937 rng(31 + i);
    const std::string& title = all[i].title;
    std::string words = title.substr(0, title.find(' ', title.size() / 3));
    const std::string targets[] = {title, shout(title, rng), words, title + " " + title,
                                   cut_code_points(title + " " + title + " " + title + " " + title, 180)};
    for (size_t k = 0; k < std::size(targets); ++k) {
      if (kSanitized && k != i % std::size(targets)) continue;  // one form per title, in turn
      const std::string& target = targets[k];
      expect_same_for_all_modes(all, Target::title(target), rng, "real title " + std::to_string(i), 2);
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shares, TargetOldAgainstNewShare, ::testing::Range(0, kShares));

}  // namespace
}  // namespace vm
