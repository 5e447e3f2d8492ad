/*
 * Checks three text helpers against tables of input and expected string: elapsed seconds, a
 * fraction as a whole percent, and text cut to a width at a word boundary with an ellipsis. Each
 * row's failure message names its input.
 */
#include "app/widgets.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// From the hour on, seconds are dropped, and hours never roll into days: 90000 s gives 25h 00m.
TEST(FormatElapsed, UnitsChangeAtTheMinuteAndTheHour) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0s"},         {59, "59s"},       {60, "1m 00s"},  {61, "1m 01s"},
      {3599, "59m 59s"}, {3600, "1h 00m"}, {3661, "1h 01m"}, {90000, "25h 00m"},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(format_elapsed(s), want) << s;
}

// Halves go to the even neighbour: 0.125 is 12.5, giving 12; 0.375 is 37.5, giving 38.
TEST(FormatPercent, RoundsToWholePercentHalfToEven) {
  const std::pair<double, const char*> cases[] = {
      {0.6, "60%"}, {1.0, "100%"}, {0.0, "0%"}, {0.125, "12%"}, {0.375, "38%"}, {0.994, "99%"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(format_percent(v), want) << v;
}

TEST(FitTextToWidth, CutsAfterTheLastWordThatFitsWithAnEllipsis) {
  // Every byte one unit wide; the ellipsis (three bytes) three.
  auto measure = [](std::string_view s) { return float(s.size()); };
  struct Case {
    const char* text;
    float width;
    const char* want;
  };
  // At width 20, "the proxy refused" (17) plus the ellipsis (3) just fits. In "café", é is two
  // bytes, so width 7 stops at "caf" (3 + 3) rather than splitting it.
  const Case cases[] = {
      {"fits as it is", 13, "fits as it is"},
      {"the proxy refused the connection", 20, "the proxy refused\u2026"},
      {"the proxy refused the connection", 18, "the proxy\u2026"},
      {"unbreakablewordsallthewaydown", 10, "unbreak\u2026"},
      {"word, then more", 9, "word,\u2026"},
      {"caf\u00e9 au lait", 7, "caf\u2026"},  // never half a character
  };
  for (const Case& c : cases) EXPECT_EQ(fit_text_to_width(c.text, c.width, measure), c.want) << c.text;
}

}  // namespace
}  // namespace vm
