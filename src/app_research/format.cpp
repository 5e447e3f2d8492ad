/*
 * Pure text and geometry helpers for research figures: counts, ages, lengths, prices and
 * percentages become short labels, with kNoValue for inputs that carry no figure. Decimals from
 * the server pass through whole_number before integer formatting. Character-based cutting and
 * lower-casing walk UTF-8 with ICU's U8_NEXT_OR_FFFD, so a malformed byte counts as one character
 * instead of stopping the walk. The monthly demand charts use months_in_order to put months in
 * calendar order, then bar_layout to scale them into bars.
 */
#include "app_research/format.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

#include "config/csv.h"
#include "youtube/normalize.h"

namespace vm {

std::string format_count(int64_t n) {
  // fmt rounds the exact binary value, so a true tie (1,250) goes to the even digit.
  const double v = double(n);
  // Examples: 999 gives "999", 1,234 gives "1.2K", 12,345 gives "12K" and 1,234,567 gives "1.2M".
  // The thresholds test the integer, so 999,999 gives "1000K".
  if (n >= 1'000'000'000) return fmt::format("{:.1f}B", v / 1e9);
  if (n >= 1'000'000) return fmt::format("{:.1f}M", v / 1e6);
  if (n >= 10'000) return fmt::format("{:.0f}K", v / 1e3);
  if (n >= 1'000) return fmt::format("{:.1f}K", v / 1e3);
  return fmt::format("{}", n);
}

std::string format_age_days(int64_t days) {
  if (days < 0) return std::string(kNoValue);
  if (days == 0) return "today";
  if (days < 60) return fmt::format("{}d", days);
  // Months are whole 30-day blocks, so 400 days gives "13mo". From 730 days the years show one
  // decimal, and 800 days gives "2.2y".
  if (days < 730) return fmt::format("{}mo", days / 30);
  return fmt::format("{:.1f}y", double(days) / 365.0);
}

std::string format_video_length(int64_t s) {
  if (s <= 0) return std::string(kNoValue);
  // 125 seconds gives "2:05" and 3725 gives "1:02:05". Minutes are zero-padded only in the hour
  // form.
  if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, s % 3600 / 60, s % 60);
}

// Appended, not "\"" + ...: GCC 12 at -O3 takes that insert for an overlapping copy.
std::string csv_quote(std::string_view text) {
  std::string quoted = "\"";
  quoted += csv_escape(text);
  quoted += '"';
  return quoted;
}

std::optional<int64_t> whole_number(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  // Truncation toward zero comes before the range test, so -1.9 gives -1 and 9.2e18 still fits.
  const double t = std::trunc(value);
  // 2^63 is exact as a double; every double below it (and from -2^63 on) fits.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return std::nullopt;
  return int64_t(t);
}

std::string format_count_of(double value) {
  const auto n = whole_number(value);
  return n ? format_count(*n) : std::string(kNoValue);
}

std::string format_cpc(double cpc) {
  // !(cpc > 0) also rejects zero and negatives, so a zero CPC reads as the dash, not "$0.00".
  if (!std::isfinite(cpc) || !(cpc > 0)) return std::string(kNoValue);
  return fmt::format("${:.2f}", cpc);
}

std::string format_percent_1(double percent) {
  if (!std::isfinite(percent)) return std::string(kNoValue);
  return fmt::format("{:.1f}%", percent);
}

std::string first_chars(std::string_view text, size_t n) {
  // ICU's macros take int32_t lengths, so a text longer than INT32_MAX bytes is walked only that
  // far.
  const int32_t len = int32_t(std::min<size_t>(text.size(), INT32_MAX));
  int32_t i = 0;
  for (size_t chars = 0; i < len && chars < n; ++chars) {
    UChar32 c;
    // Each step moves i past one code point, so "héllo" with n = 2 keeps the three bytes of "hé".
    U8_NEXT_OR_FFFD(text.data(), i, len, c);
    (void)c;
  }
  return std::string(text.substr(0, size_t(i)));
}

std::string short_date_time(std::string_view created_at) {
  std::string s(created_at);
  std::replace(s.begin(), s.end(), 'T', ' ');
  return first_chars(s, 16);
}

std::string competition_label(std::string_view competition) {
  if (competition.empty()) return std::string(kNoValue);
  std::string out;
  out.reserve(competition.size());
  const int32_t len = int32_t(std::min<size_t>(competition.size(), INT32_MAX));
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT_OR_FFFD(competition.data(), i, len, c);
    // Each code point is lower-cased on its own, so "HIGH" gives "high". Malformed bytes arrive as
    // U+FFFD.
    append_full_lower(char32_t(c), out);
  }
  return out;
}

// The bands compare exact integers: a score of 60 is good and 59 middling, difficulty 40 is good
// and 41 middling, and a trend of -14 is neutral and -15 bad.
size_t score_band(int64_t score) { return score >= 60 ? 16 : score >= 35 ? 19 : 22; }
size_t difficulty_band(int64_t difficulty) { return difficulty < 41 ? 16 : difficulty <= 65 ? 19 : 22; }
size_t trend_band(int64_t change) { return change >= 15 ? 16 : change >= -14 ? 11 : 22; }

std::vector<BarRect> bar_layout(std::span<const double> values, float left, float top, float width,
                                float height) {
  std::vector<BarRect> bars;
  if (values.empty()) return bars;
  // The maximum starts at 0 and skips non-finite values, so a list that is all negative or all NaN
  // returns no bars.
  double max = 0;
  for (double v : values)
    if (std::isfinite(v)) max = std::max(max, v);
  if (!(max > 0)) return bars;
  // Example: values {2, 4} in a 106 by 56 region at 0,0 give gap 2, bar width 100 / 2 - 2 = 48,
  // inner 50 and bottom 53. The bars are 25 and 50 high and span x 3 to 51 and 53 to 101.
  const float gap = values.size() <= 30 ? 2.f : 0.5f;
  const float bar_w = std::max(1.f, (width - 6) / float(values.size()) - gap);
  const float step = bar_w + gap;
  const float inner = height - 6;
  const float bottom = top + height - 3;
  bars.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // Zero, negative and non-finite values show as 1-point bars; none is taller than the chart.
    const double scaled = std::isfinite(values[i]) ? values[i] / max * inner : 0.0;
    const float h = float(std::clamp(scaled, 1.0, std::max(1.0, double(inner))));
    const float x = left + 3 + float(i) * step;
    bars.push_back(BarRect{x, bottom - h, x + bar_w, bottom});
  }
  return bars;
}

std::vector<MonthVolume> months_in_order(const std::vector<MonthVolume>& months) {
  std::vector<MonthVolume> out = months;
  // The sort is stable, so two entries for the same month keep their input order.
  std::stable_sort(out.begin(), out.end(), [](const MonthVolume& a, const MonthVolume& b) {
    return a.year != b.year ? a.year < b.year : a.month < b.month;
  });
  return out;
}

std::string months_hover_text(const std::vector<MonthVolume>& ordered) {
  std::string out;
  for (const MonthVolume& m : ordered) {
    if (!out.empty()) out += '\n';
    // Months are zero-padded: year 2024, month 3 with 1200 searches reads "2024-03: 1200".
    out += fmt::format("{}-{:02}: {}", m.year, m.month, m.volume);
  }
  return out;
}

}  // namespace vm
