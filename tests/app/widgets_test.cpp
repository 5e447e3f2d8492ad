#include "app/widgets.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(FormatElapsed, UnitsChangeAtTheMinuteAndTheHour) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0s"},         {59, "59s"},       {60, "1m 00s"},  {61, "1m 01s"},
      {3599, "59m 59s"}, {3600, "1h 00m"}, {3661, "1h 01m"}, {90000, "25h 00m"},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(format_elapsed(s), want) << s;
}

TEST(FormatPercent, RoundsToWholePercentHalfToEven) {
  const std::pair<double, const char*> cases[] = {
      {0.6, "60%"}, {1.0, "100%"}, {0.0, "0%"}, {0.125, "12%"}, {0.375, "38%"}, {0.994, "99%"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(format_percent(v), want) << v;
}

}  // namespace
}  // namespace vm
