/*
 * Checks the text similarity measures against plain references and fixed cases. The bit-parallel
 * edit distance is compared with a two-row table on random code-point texts. Also covered are the
 * Levenshtein similarity (counted in code points and cut at 180), multiset bigram Dice, code-point
 * bigrams, word overlap and the clamped fuzzy title score. Each expected float is built with the
 * same float operations, so every check compares floats exactly. The last test ties the
 * TitleProfile methods to the free functions on the same texts.
 */
#include "youtube/similarity.h"
#include "utf8_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vm {
namespace {

// The plain two-row edit distance, as the bit-parallel one must reproduce it.
size_t two_row_distance(std::u32string_view a, std::u32string_view b) {
  // prev holds row i-1 of the table and cur holds row i. Each row has b.size()+1 cells, so memory
  // grows with b only.
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  // Row 0: turning an empty prefix of a into the first j characters of b takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Diagonal step: free when the two characters agree, otherwise one substitution.
      size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    // After the swap, prev holds the finished row, which is why the result is read from prev. With
    // an empty a the loop never runs and prev[b.size()] is b.size().
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

using test::utf8;

TEST(EditDistance, BitParallelEqualsTwoRowsOnRandomTexts) {
  // Small alphabets give many equal characters; lengths cross the 64-bit
  // block edges; non-ASCII code points go through the hashed table.
  const std::u32string alphabets[] = {U"ab", U"abc ", U"a\u00e9\u0416\u6771\U0001F600 ", U"abcdefghijklmnopqrstuvwxyz"};
  std::mt19937 rng(20240611);
  for (int iter = 0; iter < 3000; ++iter) {
    const std::u32string& alpha = alphabets[iter % std::size(alphabets)];
    auto random_text = [&](size_t max_len) {
      std::u32string s(std::uniform_int_distribution<size_t>(0, max_len)(rng), U' ');
      for (auto& c : s) c = alpha[std::uniform_int_distribution<size_t>(0, alpha.size() - 1)(rng)];
      return s;
    };
    // Lengths cycle with iter % 3 and alphabets with iter % 4. As 3 and 4 share no factor, every
    // alphabet meets every length within twelve iterations.
    const size_t max_len = iter % 3 == 0 ? 20 : iter % 3 == 1 ? 140 : 300;
    std::u32string a = random_text(max_len);
    std::u32string b = iter % 5 == 0 ? a : random_text(max_len);
    // b copies a with its middle character replaced, so the distance is 0 or 1. Only the last
    // alphabet can already hold 'x' there.
    if (iter % 5 == 0 && !b.empty()) b[b.size() / 2] = U'x';  // near-equal pairs
    ASSERT_EQ(edit_distance(a, b), two_row_distance(a, b)) << utf8(a) << " | " << utf8(b);

    // The similarity over the cut texts, in float as the measure defines it.
    std::u32string ac = a.substr(0, 180), bc = b.substr(0, 180);
    // Mirrors the measure's edge rules: two empty texts score 1 and one empty text scores 0.
    // Otherwise the score is 1 - d/max over the first 180 code points, so a 300-code-point text is
    // compared as its first 180.
    float want = a.empty() ? (b.empty() ? 1.0f : 0.0f)
                 : b.empty() ? 0.0f
                             : 1.0f - static_cast<float>(two_row_distance(ac, bc)) /
                                          static_cast<float>(std::max(ac.size(), bc.size()));
    // utf8() turns the code points into the UTF-8 the public function takes. Equal floats are
    // required, not near ones.
    ASSERT_EQ(levenshtein_similarity(utf8(a), utf8(b)), want) << utf8(a) << " | " << utf8(b);
  }
}

// Covers both empty sides, a Cyrillic pair counted in code points, and lengths of 131 and 200,
// past one and two 64-bit blocks.
TEST(EditDistance, KnownDistances) {
  struct Case {
    std::u32string a, b;
    size_t d;
  } cases[] = {
      {U"", U"", 0},         {U"", U"abc", 3},          {U"abc", U"", 3},
      {U"kitten", U"sitting", 3}, {U"flaw", U"lawn", 2}, {U"\u0416\u0443\u043a", U"\u0416\u0443\u043a\u0438", 1},
      {std::u32string(200, U'a'), std::u32string(70, U'a'), 130},
      {std::u32string(130, U'a') + U"b", std::u32string(130, U'a') + U"c", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edit_distance(c.a, c.b), c.d);
    // Edit distance is symmetric, so each case is checked in both orders.
    EXPECT_EQ(edit_distance(c.b, c.a), c.d);
  }
}

// Expected values are 1 - d/max in code points. kitten/sitting gives 1 - 3/7. 179 'a' plus 'b'
// against 180 'a' gives 1 - 1/180 once both are cut to 180.
TEST(LevenshteinSimilarity, CountsCodePointsAndCutsAt180) {
  const std::string e_acute = "\xC3\xA9";
  std::string e181;
  // 181 copies of a two-byte letter make 362 bytes, so a cut by bytes would stop long before 180
  // characters.
  for (int i = 0; i < 181; ++i) e181 += e_acute;
  struct Case {
    std::string a, b;
    float want;
  } cases[] = {
      {"", "", 1.0f},
      {"", "a", 0.0f},
      {"a", "", 0.0f},
      {"abc", "abc", 1.0f},
      {"kitten", "sitting", 1.0f - 3.0f / 7.0f},
      {"caf\xC3\xA9", "cafe", 0.75f},  // one code point differs, not two bytes
      // Agreeing in the first 180 characters is agreeing.
      {std::string(200, 'a') + "xyz", std::string(180, 'a') + "b", 1.0f},
      {std::string(180, 'a'), std::string(181, 'a'), 1.0f},
      {std::string(179, 'a') + "b", std::string(180, 'a'), 1.0f - 1.0f / 180.0f},
      {e181 + "x", e181 + "y", 1.0f},  // 180 characters, far fewer than 180 bytes apart
  };
  for (const auto& c : cases) EXPECT_EQ(levenshtein_similarity(c.a, c.b), c.want) << c.a << " | " << c.b;
}

// The score is 2·shared/(pairs of a + pairs of b) over bigram multisets. 'aaaa' has three 'aa'
// pairs and 'aa' has one, so one pair is shared and the score is 2/4. Texts with no pairs score 1
// only when equal ('a'/'a') and 0 otherwise.
TEST(DiceSimilarity, SharesPairsAsMultisets) {
  struct Case {
    const char* a;
    const char* b;
    float want;
  } cases[] = {
      {"", "", 1.0f},
      {"a", "a", 1.0f},
      {"a", "b", 0.0f},
      {"ab", "", 0.0f},
      {"ab", "a", 0.0f},
      {"aaa", "aa", 2.0f * 1 / (2 + 1)},
      {"aaaa", "aa", 2.0f * 1 / (3 + 1)},
      {"aa", "aaaa", 2.0f * 1 / (3 + 1)},
      {"night", "nacht", 2.0f * 1 / (4 + 4)},
      {"abab", "baba", 2.0f * 2 / (3 + 3)},
      {"\xD0\x96\xD1\x83\xD0\xBA", "\xD0\x96\xD1\x83\xD0\xBA\xD0\xB8", 2.0f * 2 / (2 + 3)},  // Жук / Жуки
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81", 0.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(dice_similarity(c.a, c.b), c.want) << c.a << " | " << c.b;
}

TEST(CharBigrams, PairsOfCodePoints) {
  using P = std::vector<std::pair<char32_t, char32_t>>;
  EXPECT_EQ(char_bigrams(""), P{});
  EXPECT_EQ(char_bigrams("a"), P{});
  EXPECT_EQ(char_bigrams("a\xC3\xA9\xF0\x9F\x98\x80"), (P{{U'a', U'\u00e9'}, {U'\u00e9', U'\U0001F600'}}));
  // A byte that starts no valid sequence is read as U+FFFD and still forms a pair with its
  // neighbour.
  EXPECT_EQ(char_bigrams("a\xFF"), (P{{U'a', U'\uFFFD'}}));
}

// Expected values follow (0.65·s/|A| + 0.35·2s/(|A|+|B|))·0.5, with s the shared distinct words
// and A the first text's distinct words. 'a b c' against 'c b a' gives (0.65 + 0.35)·0.5 = 0.5.
TEST(WordOverlap, DistinctWordsAndTargetSide) {
  EXPECT_EQ(word_overlap("a b c", "c b a"), 0.5f);
  EXPECT_EQ(word_overlap("a b", "c"), 0.0f);
  EXPECT_EQ(word_overlap("", "a"), 0.0f);
  EXPECT_EQ(word_overlap("a", ""), 0.0f);
  // Repeated words count once; the share is of the target's words.
  EXPECT_EQ(word_overlap("a a b", "b"), ((1.0f / 2.0f) * 0.65f + (2.0f / 3.0f) * 0.35f) * 0.5f);
  EXPECT_EQ(word_overlap("b", "a a b"), ((1.0f / 1.0f) * 0.65f + (2.0f / 3.0f) * 0.35f) * 0.5f);
}

TEST(FuzzyTitleScore, ClampedAndProfileAgreesWithFreeFunctions) {
  // Identical texts score 0.2 + 0.5 + 0.3 = 1.0 from the three parts, which the clamp lowers to
  // 0.99.
  EXPECT_EQ(fuzzy_title_score("same words", "same words"), 0.99f);
  EXPECT_EQ(fuzzy_title_score("abc", "xyz"), 0.0f);
  const char* others[] = {"", "how to google", "google search tips and tricks", "\xE6\x9D\xB1\xE4\xBA\xAC", "go"};
  TitleProfile p("how to google search");
  for (const char* o : others) {
    EXPECT_EQ(p.levenshtein(o), levenshtein_similarity(p.text(), o)) << o;
    EXPECT_EQ(p.dice(o), dice_similarity(p.text(), o)) << o;
    // The fuzzy score as the free functions make it: 0.2 of the Levenshtein similarity, plus the
    // word overlap, plus 0.3 of the Dice score. The sum is then clamped to [0, 0.99].
    float k = levenshtein_similarity(p.text(), o) * 0.2f + (word_overlap(p.text(), o) + dice_similarity(p.text(), o) * 0.3f);
    EXPECT_EQ(p.fuzzy(o), std::clamp(k, 0.0f, 0.99f)) << o;
  }
}

}  // namespace
}  // namespace vm
