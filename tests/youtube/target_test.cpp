/*
 * Tests reading a typed target as a video ID, a link or a title, and finding it among search
 * results. The tests cover which results match under each title mode and threshold, in what order,
 * which close ones are kept as near misses, and how labels round the score. sample_results builds
 * eleven results whose index, rank and position agree. expect_search checks a TargetSearch against
 * those results, so matches must carry their IDs, ranks and positions, and best must equal the
 * first match. Later tests build their own lists to isolate ordering, the near-miss limit, empty
 * titles and hostile input.
 */
#include "youtube/target.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "config/app_config.h"

namespace vm {
namespace {

using Tag = MatchKind::Tag;

// Titles in several scripts; the IDs and ranks follow the list order.
std::vector<VideoResult> sample_results() {
  // Index 8 is empty, index 10 shares most words with index 0, and indexes 1 and 9 share most
  // words in another order. This lets one target hit two results.
  const char* titles[] = {
      "How to Google Search \xE2\x80\x94 Tips &amp; Tricks",                    // 0
      "Caf\xC3\xA9 au lait : la recette FACILE",                               // 1
      "\xD0\x9A\xD0\xB0\xD0\xBA \xD0\xBF\xD1\x80\xD0\xB8\xD0\xB3\xD0\xBE\xD1\x82\xD0\xBE\xD0\xB2"
      "\xD0\xB8\xD1\x82\xD1\x8C \xD0\xB1\xD0\xBE\xD1\x80\xD1\x89 \xE2\x80\x94 \xD0\xBB\xD1\x83"
      "\xD1\x87\xD1\x88\xD0\xB8\xD0\xB9 \xD1\x80\xD0\xB5\xD1\x86\xD0\xB5\xD0\xBF\xD1\x82",  // 2: Как приготовить борщ — лучший рецепт
      "\xCE\x95\xCE\x9B\xCE\x9B\xCE\x97\xCE\x9D\xCE\x99\xCE\x9A\xCE\x97 \xCE\xA3\xCE\x91\xCE\x9B"
      "\xCE\x91\xCE\xA4\xCE\x91 \xCE\xBC\xCE\xB5 \xCF\x86\xCE\xAD\xCF\x84\xCE\xB1",  // 3: ΕΛΛΗΝΙΚΗ ΣΑΛΑΤΑ με φέτα
      "\xE6\x9D\xB1\xE4\xBA\xAC \xE6\x97\x85\xE8\xA1\x8C \xE3\x82\xAC\xE3\x82\xA4\xE3\x83\x89 2024",  // 4
      "\xD8\xB7\xD8\xB1\xD9\x8A\xD9\x82\xD8\xA9 \xD8\xB9\xD9\x85\xD9\x84 \xD8\xA7\xD9\x84\xD9\x83"
      "\xD9\x86\xD8\xA7\xD9\x81\xD8\xA9 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xAC\xD8\xA8\xD9\x86\xD8\xA9",  // 5
      "\xF0\x9F\x94\xA5 Best Pizza \xF0\x9F\x8D\x95 in Naples!!",             // 6
      "Go",                                                                    // 7
      "",                                                                      // 8: skipped
      "Recette du caf\xC3\xA9 au lait facile",                                 // 9
      "How to use Google search tips",                                         // 10
  };
  std::vector<VideoResult> out;
  for (size_t i = 0; i < std::size(titles); ++i) {
    VideoResult r;
    // IDs are 'vid-0000' plus 100 to 110. That makes eleven characters, the length of a real ID,
    // yet each is distinct from the two set below.
    r.video_id = "vid-0000" + std::to_string(100 + i);
    r.title = titles[i];
    // rank and position both start at 1 and follow the list, so a tie broken by rank keeps list
    // order here.
    r.rank = r.position = i + 1;
    out.push_back(r);
  }
  // These two IDs differ only in ASCII letter case, so an ID search finds both, at indexes 3 and
  // 7.
  out[3].video_id = "dQw4w9WgXcQ";
  out[7].video_id = "DQW4W9WGXCQ";
  return out;
}

// In Auto mode an eleven-character word counts as an ID only if it mixes cases or holds a digit,
// '-' or '_'. LinkOrId reads it as an ID anyway, and Title never does. Links are recognised by
// their path or '?v=' marker whatever the host. Input that yields no ID falls back to a title.
// Surrounding ASCII and Unicode spaces are trimmed, leaving none when nothing remains.
TEST(ParseTarget, ReadsLinksIdsAndTitlesByMode) {
  using M = TargetInputMode;
  const Target none = Target::none();
  auto id = [](const char* s) { return Target::video_id(s); };
  auto title = [](const char* s) { return Target::title(s); };
  struct Case {
    const char* input;
    M mode;
    Target want;
  } cases[] = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42s", M::Auto, id("dQw4w9WgXcQ")},
      {"youtu.be/dQw4w9WgXcQ", M::Auto, id("dQw4w9WgXcQ")},
      {"https://youtube.com/shorts/AbCdEfGhIjK?feature=share", M::Auto, id("AbCdEfGhIjK")},
      {"HTTPS://WWW.YOUTUBE.COM/SHORTS/AbCdEfGhIjK", M::Auto, id("AbCdEfGhIjK")},
      {"https://www.youtube.com/embed/abcdefghijk", M::Auto, id("abcdefghijk")},
      {"www.youtube.com/live/ABCDEFGHIJK?si=x", M::Auto, id("ABCDEFGHIJK")},
      {"https://example.com/watch?v=dQw4w9WgXcQ", M::Auto, id("dQw4w9WgXcQ")},
      {"  dQw4w9WgXcQ \t", M::Auto, id("dQw4w9WgXcQ")},
      {"abcdefghij1", M::Auto, id("abcdefghij1")},
      {"abc-defghij", M::Auto, id("abc-defghij")},
      {"abc_defghij", M::Auto, id("abc_defghij")},
      {"AbcdefGhijk", M::Auto, id("AbcdefGhijk")},
      // One case only: a word, not an ID, unless the mode says links or IDs.
      {"abcdefghijk", M::Auto, title("abcdefghijk")},
      {"ABCDEFGHIJK", M::Auto, title("ABCDEFGHIJK")},
      {"abcdefghijk", M::LinkOrId, id("abcdefghijk")},
      {"abcdefghijk", M::Title, title("abcdefghijk")},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", M::Title,
       title("https://www.youtube.com/watch?v=dQw4w9WgXcQ")},
      {"youtube.com is where I watch", M::Auto, title("youtube.com is where I watch")},
      {"https://example.com/page", M::Auto, title("https://example.com/page")},
      {"https://www.youtube.com/watch?v=short", M::LinkOrId, title("https://www.youtube.com/watch?v=short")},
      {"how to bake bread", M::LinkOrId, title("how to bake bread")},
      {" How to bake bread\xE3\x80\x80", M::Auto, title("How to bake bread")},  // ideographic space
      {"\xC2\xA0\xE2\x80\x83 Caf\xC3\xA9 \xC2\xA0", M::Title, title("Caf\xC3\xA9")},
      {"", M::Auto, none},
      {"   \t\n", M::LinkOrId, none},
      {"\xC2\xA0\xE2\x80\x83", M::Title, none},  // no-break and em spaces only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_target(c.input, c.mode), c.want) << c.input;
  }
}

// A result with only a title set, for lists whose IDs and ranks the test does not check.
VideoResult titled(std::string title) {
  VideoResult r;
  r.title = std::move(title);
  return r;
}

// One expected match: its result index, kind, score and label, in the order find_target must
// return them.
struct WantMatch {
  size_t index;
  Tag tag;
  float score;  // 1 for the exact kinds
  const char* label;
};
struct WantMiss {
  size_t index;
  float score;
};

// Only for searches over sample_results(): each match's ID, rank and position are checked against
// that list at the match's index.
void expect_search(const TargetSearch& got, const std::vector<WantMatch>& matches,
                   const std::vector<WantMiss>& misses, const std::string& what) {
  SCOPED_TRACE(what);
  const auto results = sample_results();
  ASSERT_EQ(got.matches.size(), matches.size());
  for (size_t i = 0; i < matches.size(); ++i) {
    const TargetMatch& m = got.matches[i];
    EXPECT_EQ(m.index, matches[i].index) << i;
    EXPECT_EQ(m.kind.tag, matches[i].tag) << i;
    EXPECT_FLOAT_EQ(m.kind.match_score(), matches[i].score) << i;
    EXPECT_EQ(match_reason_label(m.kind), matches[i].label) << i;
    EXPECT_EQ(m.video_id, results[m.index].video_id);
    EXPECT_EQ(m.rank, results[m.index].rank);
    EXPECT_EQ(m.position, results[m.index].position);
  }
  ASSERT_EQ(got.near_misses.size(), misses.size());
  for (size_t i = 0; i < misses.size(); ++i) {
    EXPECT_EQ(got.near_misses[i].index, misses[i].index) << i;
    EXPECT_FLOAT_EQ(got.near_misses[i].score, misses[i].score) << i;
  }
  // best is set exactly when there is a match, and then it equals the first match.
  ASSERT_EQ(got.best.has_value(), !matches.empty());
  if (got.best) {
    EXPECT_EQ(*got.best, got.matches.front());
  }
}

TEST(FindTarget, TitlesInSeveralScriptsUnderEveryMode) {
  using TM = TitleMatchMode;
  struct Case {
    const char* target;
    TM mode;
    float threshold;
    std::vector<WantMatch> matches;
    std::vector<WantMiss> misses;
  } cases[] = {
      {"how to google search: tips & tricks", TM::SmartFuzzy, 0.6f,
       {{0, Tag::ExactTitle, 1, "Exact Title (100%)"}, {10, Tag::FuzzyTitle, 0.791984439f, "Fuzzy Title (79%)"}},
       {}},
      {"how to google search: tips & tricks", TM::Exact, 0.6f,
       {{0, Tag::ExactTitle, 1, "Exact Title (100%)"}},
       {{10, 0.734904647f}}},
      // "Go" stands inside "google", not as a word of its own: no match.
      {"How to Google Search", TM::SmartFuzzy, 0.6f,
       {{0, Tag::TitleContains, 0.911249995f, "Title Contains (91%)"},
        {10, Tag::FuzzyTitle, 0.845484197f, "Fuzzy Title (85%)"}},
       {}},
      {"How to Google Search", TM::Contains, 0.6f,
       {{0, Tag::TitleContains, 0.911249995f, "Title Contains (91%)"}},
       {{10, 0.845484197f}}},
      {"How to Google Search", TM::Exact, 0.6f, {}, {{10, 0.749082923f}, {0, 0.692499995f}}},
      // The higher score goes first whatever the rank.
      {"google search tips", TM::SmartFuzzy, 0.6f,
       {{10, Tag::TitleContains, 0.910344779f, "Title Contains (91%)"},
        {0, Tag::TitleContains, 0.898124993f, "Title Contains (90%)"}},
       {}},
      // Equal scores keep list order, matches by rank and near misses by index.
      {"cafe au lait", TM::SmartFuzzy, 0.6f, {}, {{1, 0.517777801f}, {9, 0.517777801f}}},
      {"cafe au lait", TM::SmartFuzzy, 0.5f,
       {{1, Tag::FuzzyTitle, 0.517777801f, "Fuzzy Title (52%)"}, {9, Tag::FuzzyTitle, 0.517777801f, "Fuzzy Title (52%)"}},
       {}},
      {"caf\xC3\xA9 au lait", TM::Contains, 0.6f,
       {{1, Tag::TitleContains, 0.868064463f, "Title Contains (87%)"},
        {9, Tag::TitleContains, 0.868064463f, "Title Contains (87%)"}},
       {}},
      {"recette caf\xC3\xA9 au lait facile", TM::SmartFuzzy, 0.6f,
       {{9, Tag::FuzzyTitle, 0.947727263f, "Fuzzy Title (95%)"}, {1, Tag::FuzzyTitle, 0.836818159f, "Fuzzy Title (84%)"}},
       {}},
      {"recette caf\xC3\xA9 au lait facile", TM::SmartFuzzy, 0.9f,
       {{9, Tag::FuzzyTitle, 0.947727263f, "Fuzzy Title (95%)"}},
       {{1, 0.836818159f}}},
      // Similar but not containing: only ever a near miss in Contains mode.
      {"recette caf\xC3\xA9 au lait facile", TM::Contains, 0.1f, {}, {{9, 0.947727263f}, {1, 0.836818159f}}},
      {"\xD0\x9A\xD0\xB0\xD0\xBA \xD0\x9F\xD0\xA0\xD0\x98\xD0\x93\xD0\x9E\xD0\xA2\xD0\x9E\xD0\x92\xD0\x98\xD0\xA2\xD0\xAC "
       "\xD0\xB1\xD0\xBE\xD1\x80\xD1\x89!",  // Как ПРИГОТОВИТЬ борщ!
       TM::SmartFuzzy, 0.6f,
       {{2, Tag::TitleContains, 0.904687464f, "Title Contains (90%)"}},
       {}},
      // Capital sigma lower-cases to the medial form, letter by letter.
      {"\xCE\xB5\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xB7 \xCF\x83\xCE\xB1\xCE\xBB\xCE\xB1\xCF\x84\xCE\xB1",
       TM::SmartFuzzy, 0.6f,
       {{3, Tag::TitleContains, 0.921627879f, "Title Contains (92%)"}},
       {}},
      // Accented Greek against the capitals without accents.
      {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAE \xCE\xA3\xCE\xB1\xCE\xBB\xCE\xAC\xCF\x84\xCE\xB1 "
       "\xCE\xBC\xCE\xB5 \xCF\x86\xCE\xAD\xCF\x84\xCE\xB1",
       TM::SmartFuzzy, 0.6f,
       {{3, Tag::FuzzyTitle, 0.678063273f, "Fuzzy Title (68%)"}},
       {}},
      {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAE \xCE\xA3\xCE\xB1\xCE\xBB\xCE\xAC\xCF\x84\xCE\xB1 "
       "\xCE\xBC\xCE\xB5 \xCF\x86\xCE\xAD\xCF\x84\xCE\xB1",
       TM::Exact, 0.6f, {}, {{3, 0.865612626f}}},
      {"\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x80\x80\xE6\x97\x85\xE8\xA1\x8C", TM::SmartFuzzy, 0.6f,  // 東京　旅行
       {{4, Tag::TitleContains, 0.877499938f, "Title Contains (88%)"}},
       {}},
      {"\xD8\xB7\xD8\xB1\xD9\x8A\xD9\x82\xD8\xA9 \xD8\xB9\xD9\x85\xD9\x84 \xD8\xA7\xD9\x84\xD9\x83\xD9\x86\xD8\xA7\xD9\x81\xD8\xA9",
       TM::SmartFuzzy, 0.6f,
       {{5, Tag::TitleContains, 0.922978699f, "Title Contains (92%)"}},
       {}},
      {"BEST pizza in Naples \xF0\x9F\x98\x8D", TM::Exact, 0.6f, {{6, Tag::ExactTitle, 1, "Exact Title (100%)"}}, {}},
      // Nothing of the target survives normalisation: no search at all.
      {"!!! \xF0\x9F\x94\xA5 ...", TM::SmartFuzzy, 0.0f, {}, {}},
  };
  const auto results = sample_results();
  for (const auto& c : cases) {
    Target t = Target::title(c.target);
    TargetSearch got = find_target(results, t, c.mode, c.threshold);
    // The search reports the target it was given, unchanged.
    EXPECT_EQ(got.target, t);
    // The mode number joins the trace text so a failing case names its mode.
    expect_search(got, c.matches, c.misses, std::string(c.target) + " mode " + std::to_string(int(c.mode)));
  }
}

// Matching an ID ignores ASCII case on both sides. 'dqw4w9wgxcq' finds indexes 3 and 7, in rank
// order, under every title mode. ID searches make no near misses.
TEST(FindTarget, VideoIdIgnoresAsciiCaseAndMakesNoNearMisses) {
  const auto results = sample_results();
  for (TitleMatchMode mode : {TitleMatchMode::SmartFuzzy, TitleMatchMode::Contains, TitleMatchMode::Exact}) {
    TargetSearch got = find_target(results, Target::video_id("dqw4w9wgxcq"), mode, 0.6f);
    expect_search(got,
                  {{3, Tag::ExactVideoId, 1, "Exact Video ID"}, {7, Tag::ExactVideoId, 1, "Exact Video ID"}}, {},
                  "id");
  }
  // A changed last character, or one character fewer, matches nothing: the ID must be equal, not
  // similar.
  EXPECT_TRUE(find_target(results, Target::video_id("dQw4w9WgXcR"), TitleMatchMode::SmartFuzzy, 0.6f).matches.empty());
  EXPECT_TRUE(find_target(results, Target::video_id("dQw4w9WgXc"), TitleMatchMode::SmartFuzzy, 0.6f).matches.empty());
}

TEST(FindTarget, ThresholdIsInclusive) {
  const auto results = sample_results();
  const Target t = Target::title(
      "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAE \xCE\xA3\xCE\xB1\xCE\xBB\xCE\xAC\xCF\x84\xCE\xB1 "
      "\xCE\xBC\xCE\xB5 \xCF\x86\xCE\xAD\xCF\x84\xCE\xB1");
  // The Greek target's fuzzy score against index 3, as also expected in the table above.
  const float k = 0.678063273f;
  auto at = find_target(results, t, TitleMatchMode::SmartFuzzy, k);
  ASSERT_EQ(at.matches.size(), 1u);
  // A score equal to the threshold matches, and the kind keeps that score.
  EXPECT_EQ(at.matches[0].kind, MatchKind::fuzzy_title(k));
  // The next float above the score puts the bar just out of reach, so the same result drops to a
  // near miss with its score unchanged.
  auto above = find_target(results, t, TitleMatchMode::SmartFuzzy, std::nextafter(k, 1.0f));
  EXPECT_TRUE(above.matches.empty());
  ASSERT_EQ(above.near_misses.size(), 1u);
  EXPECT_EQ(above.near_misses[0], (NearMiss{3, k}));
}

// Folding case, runs of spaces and the trailing '!' makes titles 0, 1 and 3 exact matches. With
// equal scores they sort by rank 3, 7, 9. The contained title 2 comes last despite rank 1, because
// its score is below an exact one.
TEST(FindTarget, OrdersMatchesByScoreThenRank) {
  std::vector<VideoResult> rs(4);
  const char* titles[] = {"Bread at home", "bread   AT home!", "Easy bread at home", "BREAD AT HOME"};
  const uint64_t ranks[] = {9, 7, 1, 3};
  for (size_t i = 0; i < rs.size(); ++i) {
    rs[i].title = titles[i];
    rs[i].rank = ranks[i];
    rs[i].position = i + 1;
    rs[i].video_id = "id" + std::to_string(i);
  }
  auto got = find_target(rs, Target::title("bread at home"), TitleMatchMode::SmartFuzzy, 0.6f);
  ASSERT_EQ(got.matches.size(), 4u);
  // Exact titles by rank (3, 7, 9), then the contained one although it ranks first.
  EXPECT_EQ(got.matches[0].index, 3u);
  EXPECT_EQ(got.matches[1].index, 1u);
  EXPECT_EQ(got.matches[2].index, 0u);
  EXPECT_EQ(got.matches[3].index, 2u);
  EXPECT_EQ(got.matches[3].kind.tag, Tag::TitleContains);
  // A match carries its own result's rank and position: index 0 has rank 9 and position 1.
  EXPECT_EQ(got.matches[2].rank, 9u);
  EXPECT_EQ(got.matches[2].position, 1u);
}

TEST(FindTarget, KeepsThreeBestNearMissesAtOrAboveTheFloor) {
  // Exact mode scores: turtle 0.13, cat 0.529, fox 0.137, red fox 0.600,
  // "leaps" 0.857, bear 0.502.
  auto run = [](std::vector<const char*> titles) {
    std::vector<VideoResult> rs;
    for (const char* t : titles) rs.push_back(titled(t));
    return find_target(rs, Target::title("The quick brown fox jumps"), TitleMatchMode::Exact, 0.6f).near_misses;
  };
  EXPECT_EQ(run({"slow green turtle", "quick brown cat", "fox", "the quick red fox", "the quick brown fox leaps",
                 "brown bear jumps"}),
            (std::vector<NearMiss>{{4, 0.856666684f}, {3, 0.600000024f}, {1, 0.529473662f}}));
  EXPECT_EQ(run({"slow green turtle", "fox", "brown bear jumps", "zebra"}), (std::vector<NearMiss>{{2, 0.502051294f}}));
}

// Title 1 holds only entities, a dash and punctuation, so it yields neither a match nor a near
// miss. The match keeps its list index, 2.
TEST(FindTarget, SkipsEmptyTitlesButCountsTheirPlace) {
  std::vector<VideoResult> rs(3);
  rs[0].title = "";
  rs[1].title = "&amp;&quot; \xE2\x80\x94 !!";
  rs[2].title = "Lofi beats";
  rs[2].rank = 3;
  auto got = find_target(rs, Target::title("lofi BEATS"), TitleMatchMode::Exact, 0.6f);
  ASSERT_EQ(got.matches.size(), 1u);
  EXPECT_EQ(got.matches[0].index, 2u);
  EXPECT_TRUE(got.near_misses.empty());
  // An empty list and a none target both give no matches.
  EXPECT_TRUE(find_target({}, Target::title("x"), TitleMatchMode::SmartFuzzy, 0.6f).matches.empty());
  EXPECT_TRUE(find_target(rs, Target::none(), TitleMatchMode::SmartFuzzy, 0.0f).matches.empty());
}

// A part counts only where it starts and ends on word edges, so 'go' inside 'google' does not. 'a
// b a b c' checks that a failed partial match at the start does not skip the true one at the third
// word. An empty part never matches.
TEST(ContainsWholeWords, OnlyAtWordBoundaries) {
  struct Case {
    const char* whole;
    const char* part;
    bool want;
  } cases[] = {
      {"how to google search", "google search", true},
      {"how to google search", "how", true},
      {"how to google search", "search", true},
      {"go", "go", true},
      {"how to google search", "go", false},
      {"how to google search", "oogle", false},
      {"how to google search", "to goo", false},
      {"abc abc", "bc", false},
      {"xab ab", "ab", true},       // the second occurrence stands alone
      {"a b a b c", "a b c", true},  // after a partial match that restarts
      {"ab", "abc", false},
      {"abc", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_whole_words(c.whole, c.part), c.want) << c.whole << " / " << c.part;
}

// The label shows score × 100 computed in float and rounded half to even. 0.125 and 0.875 are
// exact in binary, so 12.5 rounds to 12 and 87.5 to 88. The exact kinds show fixed text.
TEST(MatchReasonLabel, RoundsTheFloatPercentHalfToEven) {
  struct Case {
    MatchKind kind;
    const char* want;
  } cases[] = {
      {MatchKind::exact_video_id(), "Exact Video ID"},
      {MatchKind::exact_title(), "Exact Title (100%)"},
      {MatchKind::title_contains(0.85f), "Title Contains (85%)"},
      {MatchKind::title_contains(0.99f), "Title Contains (99%)"},
      // 0.785f × 100 is 78.5 in float (78.50000262 in double): even 78.
      {MatchKind::title_contains(0.785f), "Title Contains (78%)"},
      {MatchKind::title_contains(0.815f), "Title Contains (82%)"},
      {MatchKind::title_contains(0.875f), "Title Contains (88%)"},
      {MatchKind::fuzzy_title(0.845f), "Fuzzy Title (84%)"},
      {MatchKind::fuzzy_title(0.015f), "Fuzzy Title (2%)"},
      {MatchKind::fuzzy_title(0.125f), "Fuzzy Title (12%)"},
      {MatchKind::fuzzy_title(0.6f), "Fuzzy Title (60%)"},
  };
  for (const auto& c : cases) EXPECT_EQ(match_reason_label(c.kind), c.want) << c.kind.score;
}

// Holds the members find_target_in_results reads: the typed text, the results, and the settings
// for input mode, title mode and threshold.
struct SearchTabState {
  std::string target_input;
  std::vector<VideoResult> results;
  AppConfig config;
};

TEST(FindTargetInResults, ReadsTheTargetResultsAndSettings) {
  SearchTabState app{"   ", sample_results(), {}};
  // Blank input parses to no target, so there is no search at all rather than an empty one.
  EXPECT_FALSE(find_target_in_results(app).has_value());

  app.target_input = " https://youtu.be/DQW4W9WGXCQ ";
  auto got = find_target_in_results(app);
  ASSERT_TRUE(got.has_value());
  // The ID keeps its typed case, while matching still finds index 3, whose ID differs in case.
  EXPECT_EQ(got->target, Target::video_id("DQW4W9WGXCQ"));
  ASSERT_TRUE(got->best.has_value());
  EXPECT_EQ(got->best->index, 3u);

  // Read as a title, the link finds nothing and comes close to nothing.
  app.config.target_input_mode = TargetInputMode::Title;
  got = find_target_in_results(app);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->target.kind, Target::Kind::Title);
  EXPECT_FALSE(got->best.has_value());

  app.target_input = "recette caf\xC3\xA9 au lait facile";
  // At 0.9 only index 9 (0.948) matches and index 1 (0.837) is a near miss, as in the table above.
  // Contains mode then turns both into near misses.
  app.config.fuzzy_threshold = 0.9f;
  got = find_target_in_results(app);
  ASSERT_EQ(got->matches.size(), 1u);
  app.config.title_match_mode = TitleMatchMode::Contains;
  got = find_target_in_results(app);
  EXPECT_TRUE(got->matches.empty());
  EXPECT_EQ(got->near_misses.size(), 2u);
}

// Whatever is typed, parsing and matching end, without a crash, in bounded time.
TEST(FindTarget, SurvivesHostileTargetsAndTitles) {
  // 'a ' repeated 20000 times gives a target of 20000 equal words.
  std::string huge;
  for (int i = 0; i < 20000; ++i) huge += "a ";
  std::string repeat_word(50000, 'a');
  std::string periodic;
  for (int i = 0; i < 5000; ++i) periodic += "ab ab ab ";
  // Also blank text, invalid UTF-8 bytes with a sequence cut at the end, entities only, an
  // embedded NUL (the length 10 keeps it), and a watch link with an overlong ID.
  const std::string inputs[] = {
      "",
      std::string(100000, ' '),
      huge,
      huge + "b",
      repeat_word,
      periodic,
      "\xFF\xFE\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80 abc \xE2\x82",
      std::string(4096, '!'),
      "&amp;&amp;&amp;&lt;&gt;",
      std::string("nul\0inside", 10),
      "https://www.youtube.com/watch?v=" + std::string(100000, 'x'),
  };
  std::vector<VideoResult> rs = sample_results();
  // Each input is also a title among the results, so every target meets every hostile title.
  for (const auto& s : inputs) rs.push_back(titled(s));
  for (const auto& s : inputs) {
    for (TargetInputMode im : {TargetInputMode::Auto, TargetInputMode::LinkOrId, TargetInputMode::Title}) {
      Target t = parse_target(s, im);
      // Inputs that parse to no target, such as blank ones, are not searched.
      if (t.is_none()) continue;
      for (TitleMatchMode mm : {TitleMatchMode::SmartFuzzy, TitleMatchMode::Contains, TitleMatchMode::Exact}) {
        TargetSearch got = find_target(rs, t, mm, 0.6f);
        // Whatever the input, there are at most three near misses and every match score lies
        // within [0, 1].
        EXPECT_LE(got.near_misses.size(), 3u);
        for (const auto& m : got.matches) {
          EXPECT_GE(m.kind.match_score(), 0.0f);
          EXPECT_LE(m.kind.match_score(), 1.0f);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vm
