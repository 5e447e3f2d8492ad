/*
 * Converts between system_clock moments and text: local time through strftime, RFC 3339 in both
 * directions, and a check for the 19-character local stamp. Local conversions floor to whole
 * seconds and use the platform's reentrant localtime. Parsing and the stamp check share one
 * fixed-position date-time reader. The parser refuses moments outside the clock's range.
 * latest_time caps saturating minute sums.
 */
#include "platform/clock.h"

#include <date/date.h>

#include <ctime>

#include <fmt/format.h>

namespace vm {
namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;
using std::chrono::seconds;

bool local_tm(std::time_t tt, std::tm* out) {
#ifdef _WIN32
  return localtime_s(out, &tt) == 0;
#else
  return localtime_r(&tt, out) != nullptr;
#endif
}

// Floors rather than truncates, so a moment half a second before 1970 gives -1, not 0.
std::time_t floor_seconds(SysTime t) {
  return static_cast<std::time_t>(
      std::chrono::floor<seconds>(t.time_since_epoch()).count());
}

// Reads exactly n decimal digits at s[i].
bool digits(std::string_view s, size_t i, size_t n, int* out) {
  // The bounds check comes first, so reading past the end returns false. Callers pass at most 4
  // digits, which keeps v far from int overflow.
  if (i + n > s.size()) return false;
  int v = 0;
  for (size_t k = 0; k < n; ++k) {
    char c = s[i + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

struct DateTime {
  date::year_month_day ymd;
  int h, mi, sec;
};

// Reads "YYYY-MM-DD", one of `separators`, then "hh:mm:ss" at the start of s: a real day and
// a time of day (a leap second's 60 allowed).
std::optional<DateTime> date_time_at_start(std::string_view s, std::string_view separators) {
  int y, mo, d, h, mi, sec;
  // The size check of 19 makes every fixed index below 19 readable. For example, "2024-02-30
  // 10:00:00" passes here and fails ymd.ok() below.
  if (s.size() < 19 || !digits(s, 0, 4, &y) || s[4] != '-' || !digits(s, 5, 2, &mo) || s[7] != '-' ||
      !digits(s, 8, 2, &d) || separators.find(s[10]) == std::string_view::npos || !digits(s, 11, 2, &h) ||
      s[13] != ':' || !digits(s, 14, 2, &mi) || s[16] != ':' || !digits(s, 17, 2, &sec))
    return std::nullopt;
  const date::year_month_day ymd{date::year(y), date::month(unsigned(mo)), date::day(unsigned(d))};
  // When parse_rfc3339 adds a second of 60, the result lands on the next minute's :00.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  return DateTime{ymd, h, mi, sec};
}

}  // namespace

SteadyTime monotonic_now() { return std::chrono::steady_clock::now(); }

std::string format_local(SysTime t, const char* pattern) {
  std::tm tm{};
  if (!local_tm(floor_seconds(t), &tm)) return {};
  std::string out(64, '\0');
  // Buffer sizes tried are 64, 256, 1024, 4096, 16384 and 65536 bytes. A result that fits none of
  // them yields the empty string.
  for (int attempt = 0; attempt < 6; ++attempt) {
    size_t n = std::strftime(out.data(), out.size(), pattern, &tm);
    // strftime returns 0 both for an empty result and for a buffer that is too small, so an empty
    // pattern is accepted at once.
    if (n > 0 || *pattern == '\0') {
      out.resize(n);
      return out;
    }
    out.resize(out.size() * 4);  // 0 may also mean "did not fit"
  }
  return {};
}

std::string format_local_now(const char* pattern) {
  return format_local(std::chrono::system_clock::now(), pattern);
}

// The exact length of 19 refuses trailing text, which the reader alone would ignore.
bool is_local_stamp(std::string_view s) { return s.size() == 19 && date_time_at_start(s, " "); }

int32_t local_utc_offset_seconds(SysTime t) {
  std::time_t tt = floor_seconds(t);
  std::tm tm{};
  if (!local_tm(tt, &tm)) return 0;
#ifdef _WIN32
  // _mkgmtime reads the local fields as if they were UTC, so the difference is the offset. Local
  // 10:00 at UTC 09:00 gives +3600.
  return static_cast<int32_t>(_mkgmtime(&tm) - tt);
#else
  return static_cast<int32_t>(tm.tm_gmtoff);
#endif
}

std::string format_rfc3339_local(SysTime t) {
  auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch());
  auto secs = std::chrono::floor<seconds>(ns_total);
  // Because secs is floored, frac is always between 0 and 999999999 ns, even before 1970.
  int64_t frac = (ns_total - secs).count();
  int32_t offset = local_utc_offset_seconds(t);

  // Adding the offset taken at t itself and splitting by days gives the local wall fields.
  auto local = date::sys_seconds(secs) + seconds(offset);
  auto day = date::floor<date::days>(local);
  date::year_month_day ymd(day);
  date::hh_mm_ss<seconds> hms(local - day);

  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()),
                                unsigned(ymd.month()), unsigned(ymd.day()), hms.hours().count(),
                                hms.minutes().count(), hms.seconds().count());
  if (frac != 0) {
    // Uses the shortest exact width: 123456700 ns is not a multiple of 1000, so it prints as
    // .123456700.
    if (frac % 1000000 == 0) out += fmt::format(".{:03}", frac / 1000000);
    else if (frac % 1000 == 0) out += fmt::format(".{:06}", frac / 1000);
    else out += fmt::format(".{:09}", frac);
  }
  int32_t a = offset < 0 ? -offset : offset;
  // -19800 gives a = 19800, which prints as -05:30.
  out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
  return out;
}

std::optional<SysTime> parse_rfc3339(std::string_view s) {
  const std::optional<DateTime> at = date_time_at_start(s, "Tt ");
  if (!at) return std::nullopt;

  size_t i = 19;
  int64_t frac_ns = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    // The first digit is worth 100 ms, so ".5" gives 500000000. After nine digits the scale
    // reaches 0.
    int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      frac_ns += (s[i] - '0') * scale;  // digits beyond nanoseconds are dropped
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  // A zone is required, so a bare local time is refused.
  if (i >= s.size()) return std::nullopt;
  int offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, &oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, &om) || oh > 23 || om > 59)
      return std::nullopt;
    // The sign applies to hours and minutes alike: "-05:30" gives -19800, and subtracting it below
    // turns local time into UTC.
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Any trailing text is refused.
  if (i != s.size()) return std::nullopt;

  // Whole seconds first, in 64 bits, where every four-digit year fits; a moment the clock
  // cannot hold (Linux counts nanoseconds: 1677 to 2262) is refused instead of wrapping.
  const seconds utc = (date::sys_days(at->ymd) + std::chrono::hours(at->h) + std::chrono::minutes(at->mi) +
                       seconds(at->sec) - seconds(offset))
                          .time_since_epoch();
  // Staying one second inside each end lets the sub-second fraction be added without overflowing
  // the duration.
  constexpr seconds earliest = std::chrono::ceil<seconds>(SysTime::duration::min()) + seconds(1);
  constexpr seconds latest = std::chrono::floor<seconds>(SysTime::duration::max()) - seconds(1);
  if (utc < earliest || utc > latest) return std::nullopt;
  return SysTime(duration_cast<SysTime::duration>(utc) + duration_cast<SysTime::duration>(nanoseconds(frac_ns)));
}

int64_t unix_millis(SysTime t) {
  // Floors, so -1 ns gives -1 ms.
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

SysTime latest_time() {
  // The clock counts nanoseconds in 64 bits on Linux, which ends in April 2262.
  constexpr auto last = date::sys_days(date::year(2200) / 1 / 1);
  return SysTime(duration_cast<SysTime::duration>(last.time_since_epoch()));
}

SysTime add_minutes_saturating(SysTime t, uint64_t minutes) {
  SysTime limit = latest_time();
  if (t >= limit) return limit;
  // room counts whole minutes left, floored, so the sum never passes limit. Any count at or above
  // room returns limit, including counts beyond int64.
  auto room = std::chrono::floor<std::chrono::minutes>(limit - t).count();
  if (minutes >= static_cast<uint64_t>(room)) return limit;
  return t + std::chrono::minutes(static_cast<int64_t>(minutes));
}

}  // namespace vm
