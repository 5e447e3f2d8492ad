// The research formatting helpers as tables: every unit's edges, ties to the even digit,
// negative, zero, huge and non-finite values; and the bar chart's geometry.
#include "app_research/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vm {
namespace {

constexpr const char* kDash = "\u2014";

TEST(ResearchFormat, CountsPickTheirUnitBeforeRounding) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"},
      {-5, "-5"},
      {-1'500'000, "-1500000"},  // below 1000: the plain number
      {999, "999"},
      {1'000, "1.0K"},
      {1'050, "1.1K"},  // 1.05 is a little above the tie in binary
      {1'250, "1.2K"},  // a true tie goes to the even digit
      {1'350, "1.4K"},
      {1'500, "1.5K"},
      {9'949, "9.9K"},
      {9'999, "10.0K"},  // still the K unit with one decimal
      {10'000, "10K"},
      {10'500, "10K"},  // tie to even
      {11'500, "12K"},
      {999'499, "999K"},
      {999'999, "1000K"},
      {1'000'000, "1.0M"},
      {1'234'567, "1.2M"},
      {999'999'999, "1000.0M"},
      {1'000'000'000, "1.0B"},
      {2'500'000'000, "2.5B"},
      {std::numeric_limits<int64_t>::max(), "9223372036.9B"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
  };
  for (auto [n, text] : cases) EXPECT_EQ(format_count(n), text) << n;
}

TEST(ResearchFormat, AgesAndLengths) {
  const std::pair<int64_t, const char*> ages[] = {
      {-1, kDash}, {std::numeric_limits<int64_t>::min(), kDash}, {0, "today"}, {1, "1d"}, {59, "59d"},
      {60, "2mo"}, {89, "2mo"}, {90, "3mo"}, {729, "24mo"}, {730, "2.0y"}, {1000, "2.7y"}, {3650, "10.0y"},
  };
  for (auto [d, text] : ages) EXPECT_EQ(format_age_days(d), text) << d;

  const std::pair<int64_t, const char*> lengths[] = {
      {-7, kDash}, {0, kDash}, {1, "0:01"}, {59, "0:59"}, {60, "1:00"}, {65, "1:05"}, {3599, "59:59"},
      {3600, "1:00:00"}, {3725, "1:02:05"}, {360000, "100:00:00"},
  };
  for (auto [s, text] : lengths) EXPECT_EQ(format_video_length(s), text) << s;
}

TEST(ResearchFormat, DecimalsThatAreNoFiniteNumberReadAsMissing) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(whole_number(12.9), 12);
  EXPECT_EQ(whole_number(-12.9), -12);  // toward zero
  EXPECT_EQ(whole_number(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(whole_number(9223372036854774784.0), 9223372036854774784);  // the largest double below 2^63
  for (double v : {nan, inf, -inf, 9223372036854775808.0, 1e300, -1e19}) EXPECT_FALSE(whole_number(v)) << v;

  const std::pair<double, const char*> rates[] = {
      {0.0, "0"}, {999.9, "999"}, {1234.56, "1.2K"}, {-3.7, "-3"}, {nan, kDash}, {inf, kDash}, {-inf, kDash},
      {1e19, kDash},
  };
  for (auto [v, text] : rates) EXPECT_EQ(format_count_of(v), text) << v;

  const std::pair<double, const char*> prices[] = {
      {0.0, kDash}, {-1.0, kDash}, {nan, kDash}, {inf, kDash}, {0.004, "$0.00"}, {0.005, "$0.01"}, {1.25, "$1.25"},
      {1.255, "$1.25"},  // 1.255 is a little below the tie in binary
      {12.0, "$12.00"},
  };
  for (auto [v, text] : prices) EXPECT_EQ(format_cpc(v), text) << v;

  EXPECT_EQ(format_percent_1(4.25), "4.2%");
  EXPECT_EQ(format_percent_1(0.0), "0.0%");
  EXPECT_EQ(format_percent_1(nan), kDash);
  EXPECT_EQ(format_percent_1(-inf), kDash);
}

TEST(ResearchFormat, CsvQuoteAlwaysQuotes) {
  EXPECT_EQ(csv_quote(""), "\"\"");
  EXPECT_EQ(csv_quote("plain"), "\"plain\"");
  EXPECT_EQ(csv_quote("say \"hi\", then go"), "\"say \"\"hi\"\", then go\"");
  EXPECT_EQ(csv_quote("two\nlines"), "\"two\nlines\"");
}

TEST(ResearchFormat, TextsAreCutByCharacters) {
  EXPECT_EQ(first_chars("caf\u00e9 \u65e5\u672c\u8a9e", 5), "caf\u00e9 ");
  EXPECT_EQ(first_chars("\U0001F600\U0001F601x", 2), "\U0001F600\U0001F601");
  EXPECT_EQ(first_chars("short", 70), "short");
  EXPECT_EQ(first_chars("", 3), "");
  EXPECT_EQ(first_chars("ab\xff\xfe", 3), "ab\xff");  // a bad byte counts as one character

  EXPECT_EQ(short_date_time("2025-03-04T05:06:07.123Z"), "2025-03-04 05:06");
  EXPECT_EQ(short_date_time("2025-03-04T05"), "2025-03-04 05");  // shorter: whole
  EXPECT_EQ(short_date_time(""), "");

  EXPECT_EQ(competition_label("HIGH"), "high");
  EXPECT_EQ(competition_label("\u00c9LEV\u00c9"), "\u00e9lev\u00e9");
  EXPECT_EQ(competition_label(""), kDash);
}

TEST(ResearchFormat, ColourBandsAtTheirEdges) {
  const std::pair<int64_t, size_t> scores[] = {{100, 16}, {60, 16}, {59, 19}, {35, 19}, {34, 22}, {-5, 22}};
  for (auto [v, band] : scores) EXPECT_EQ(score_band(v), band) << v;
  const std::pair<int64_t, size_t> difficulty[] = {{0, 16}, {40, 16}, {41, 19}, {65, 19}, {66, 22}};
  for (auto [v, band] : difficulty) EXPECT_EQ(difficulty_band(v), band) << v;
  const std::pair<int64_t, size_t> trend[] = {{15, 16}, {14, 11}, {0, 11}, {-14, 11}, {-15, 22}};
  for (auto [v, band] : trend) EXPECT_EQ(trend_band(v), band) << v;
}

TEST(ResearchFormat, BarsFillTheRegionInsideTheirMargins) {
  EXPECT_TRUE(bar_layout({}, 0, 0, 110, 22).empty());
  const std::vector<double> zeros(12, 0.0);
  EXPECT_TRUE(bar_layout(zeros, 0, 0, 110, 22).empty());  // background only
  const std::vector<double> negative{-3, -1};
  EXPECT_TRUE(bar_layout(negative, 0, 0, 110, 22).empty());

  // One value: one bar of the full inner height.
  const std::vector<double> one{7};
  auto bars = bar_layout(one, 10, 20, 300, 60);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_FLOAT_EQ(bars[0].x0, 13);
  EXPECT_FLOAT_EQ(bars[0].x1, 13 + 294 - 2);
  EXPECT_FLOAT_EQ(bars[0].y0, 20 + 3);
  EXPECT_FLOAT_EQ(bars[0].y1, 20 + 60 - 3);

  // Twelve months: gap 2, the smallest values 1 point high, NaN ignored for the scale.
  std::vector<double> months{0, 50, 100, -4, std::nan(""), 25, 100, 100, 100, 100, 100, 100};
  bars = bar_layout(months, 0, 0, 110, 22);
  ASSERT_EQ(bars.size(), 12u);
  const float w = (110.f - 6) / 12 - 2;
  for (size_t i = 0; i < bars.size(); ++i) {
    EXPECT_NEAR(bars[i].x0, 3 + float(i) * (w + 2), 1e-3) << i;
    EXPECT_NEAR(bars[i].x1 - bars[i].x0, w, 1e-3) << i;
    EXPECT_FLOAT_EQ(bars[i].y1, 19) << i;
  }
  EXPECT_FLOAT_EQ(bars[0].y1 - bars[0].y0, 1);
  EXPECT_FLOAT_EQ(bars[1].y1 - bars[1].y0, 8);
  EXPECT_FLOAT_EQ(bars[2].y1 - bars[2].y0, 16);
  EXPECT_FLOAT_EQ(bars[3].y1 - bars[3].y0, 1);
  EXPECT_FLOAT_EQ(bars[4].y1 - bars[4].y0, 1);

  // From 31 values on the gap is half a point; bars never get thinner than 1 point.
  EXPECT_FLOAT_EQ(bar_layout(std::vector<double>(30, 1), 0, 0, 306, 10)[1].x0, 3 + 10);
  EXPECT_FLOAT_EQ(bar_layout(std::vector<double>(31, 1), 0, 0, 316, 10)[1].x0, 3 + 10);
  auto thin = bar_layout(std::vector<double>(500, 1), 0, 0, 110, 22);
  EXPECT_FLOAT_EQ(thin[1].x0 - thin[0].x0, 1.5f);
  EXPECT_FLOAT_EQ(thin[0].x1 - thin[0].x0, 1);

  // An infinite value does not make every other bar vanish into a NaN height.
  const std::vector<double> with_inf{1, std::numeric_limits<double>::infinity(), 2};
  bars = bar_layout(with_inf, 0, 0, 50, 20);
  ASSERT_EQ(bars.size(), 3u);
  for (const BarRect& b : bars) EXPECT_TRUE(std::isfinite(b.y0) && b.y1 - b.y0 >= 1 && b.y1 - b.y0 <= 14);
}

TEST(ResearchFormat, MonthsInDateOrder) {
  const std::vector<MonthVolume> sent{{2025, 2, 30}, {2024, 12, 10}, {2025, 1, 20}, {2024, 12, 11}};
  const auto ordered = months_in_order(sent);
  ASSERT_EQ(ordered.size(), 4u);
  EXPECT_EQ(ordered[0], (MonthVolume{2024, 12, 10}));  // stable for the same month
  EXPECT_EQ(ordered[1], (MonthVolume{2024, 12, 11}));
  EXPECT_EQ(ordered[3], (MonthVolume{2025, 2, 30}));
  EXPECT_EQ(months_hover_text(ordered), "2024-12: 10\n2024-12: 11\n2025-01: 20\n2025-02: 30");
  EXPECT_EQ(months_hover_text({}), "");
}

}  // namespace
}  // namespace vm
