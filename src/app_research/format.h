#pragma once
// Research figures as short texts, colour bands, bar-chart geometry and CSV quoting: pure
// helpers shared by the Research and Admin tabs, callable without a window. The server's
// numbers are taken as they come; a decimal that is no finite number, or an integer the
// text cannot hold, reads as the missing-value dash, never as a made-up figure.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/research.h"

namespace vm {

// What a figure the server did not give reads as.
inline constexpr std::string_view kNoValue = "\u2014";

// Counts with K, M and B: "1.0K", "10K", "1.2M", "2.5B"; below 1000 (negatives included)
// the plain number. The unit is chosen before rounding, so 9,999 gives "10.0K".
std::string format_count(int64_t n);
// "today", "{}d", "{}mo" (days / 30) or "{:.1f}y" (days / 365); "—" for negative days.
std::string format_age_days(int64_t days);
// "m:ss" or "h:mm:ss"; "—" for 0 or less.
std::string format_video_length(int64_t seconds);
// The text always between double quotes, inner quotes doubled.
std::string csv_quote(std::string_view text);

// A decimal as a whole number toward zero; nothing for NaN, infinities and values beyond
// the 64-bit range.
std::optional<int64_t> whole_number(double value);
// format_count of the decimal's whole number, or "—".
std::string format_count_of(double value);
// "$1.25" for a price above 0, else "—".
std::string format_cpc(double cpc);
// "{:.1f}%" of a percentage, or "—" when it is no finite number.
std::string format_percent_1(double percent);

// The first n characters (Unicode characters, never bytes; no ellipsis).
std::string first_chars(std::string_view text, size_t n);
// A server time "2025-03-01T14:05:09Z" as "2025-03-01 14:05": every "T" a space, then the
// first 16 characters (a shorter text whole).
std::string short_date_time(std::string_view created_at);
// A competition word in lower case (every Unicode letter), or "—" when empty.
std::string competition_label(std::string_view competition);

// Colour bands as palette indices: 16 good, 19 middling, 22 bad (11 neutral for a trend).
// Opportunity and demand: 60 and more good, 35 to 59 middling.
size_t score_band(int64_t score);
// Difficulty: below 41 good, 41 to 65 middling, 66 and more bad.
size_t difficulty_band(int64_t difficulty);
// Trend change in percent: 15 and more good, -14 to 14 neutral, below -14 bad.
size_t trend_band(int64_t change_pct);

// One bar of a chart, in the chart's coordinates.
struct BarRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const BarRect&) const = default;
};
// The bars of the values in a region: nothing when the list is empty or its largest number
// is 0 or less; else one bar per value, 3 points in from the edges, gaps of 2 points (0.5
// from 31 values on), each at least 1 point wide and high, scaled to the largest value.
std::vector<BarRect> bar_layout(std::span<const double> values, float left, float top, float width,
                                float height);

// A copy of the months ordered by year, then month (stable).
std::vector<MonthVolume> months_in_order(const std::vector<MonthVolume>& months);
// The chart's hover text: "{}-{:02}: {}" per month, one per line.
std::string months_hover_text(const std::vector<MonthVolume>& ordered);

}  // namespace vm
