/*
 * Checks the time helpers against fixed moments: RFC 3339 printing in the local zone and reading
 * back, strftime-style local formatting, the stamp check, millisecond counts and saturating minute
 * arithmetic. Each case that depends on the zone sets TZ through a ScopedEnv held only for that
 * case, so the zone is back as it was when its scope ends. The utc helper builds every expected
 * moment from calendar fields, so no expectation depends on the machine's own zone.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <date/date.h>

#include "scratch.h"

namespace vm {
namespace {

using namespace std::chrono;
using test::ScopedEnv;

#ifdef _WIN32
// Windows' C runtime reads TZ as a name, an offset and an optional summer-time name, whose
// dates it takes from US rules: Berlin's two offsets stand as zones of their own there.
constexpr const char* kBerlin = "CET-1";
constexpr const char* kBerlinSummer = "CES-2";
constexpr const char* kNewfoundland = "NST3:30";
#else
// POSIX TZ strings count offsets west of Greenwich, so "-1" means UTC+1; the M rules start summer
// time on the last Sunday of March and end it on the last Sunday of October at 03:00.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kBerlinSummer = kBerlin;
// The text in angle brackets is only the zone's label; 3:30 is the offset west, so local time is
// UTC minus three and a half hours.
constexpr const char* kNewfoundland = "<-0330>3:30";
#endif

// Adds the day count and the clock fields, then the nanoseconds, and casts once to SysTime's own
// duration; duration_cast truncates toward zero when that duration is coarser.
SysTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int64_t ns = 0) {
  auto t = date::sys_days(date::year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s);
  return SysTime(duration_cast<SysTime::duration>(t.time_since_epoch() + nanoseconds(ns)));
}

struct Rfc3339Case {
  const char* tz;
  SysTime t;
  const char* text;
};

// The fraction is printed in groups of three digits, the fewest that hold it exactly: 120000000 ns
// prints as .120, 123456000 as .123456 and 1 as .000000001, while the whole second at midnight
// prints no fraction at all. Every printed text must also parse back to the same moment.
TEST(Rfc3339, PrintsLocalTimeWithOffsetAndShortestExactFraction) {
  // Newfoundland: 02:00 UTC on 1 January minus 3:30 is 22:30 on the day before, so the year moves
  // back as well.
  const Rfc3339Case cases[] = {
      {kBerlin, utc(2025, 3, 14, 9, 26, 53, 123456700), "2025-03-14T10:26:53.123456700+01:00"},
      {kBerlinSummer, utc(2025, 7, 1, 22, 0, 0), "2025-07-02T00:00:00+02:00"},  // summer time
      {"UTC0", utc(2025, 3, 14, 9, 26, 53, 120000000), "2025-03-14T09:26:53.120+00:00"},
      {"UTC0", utc(2025, 3, 14, 9, 26, 53, 123456000), "2025-03-14T09:26:53.123456+00:00"},
      {"UTC0", utc(2025, 3, 14, 9, 26, 53, 1), "2025-03-14T09:26:53.000000001+00:00"},
      {kNewfoundland, utc(2025, 1, 1, 2, 0, 0), "2024-12-31T22:30:00-03:30"},
  };
  for (const auto& c : cases) {
    ScopedEnv tz("TZ", c.tz);
    EXPECT_EQ(format_rfc3339_local(c.t), c.text) << c.tz;
    auto back = parse_rfc3339(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, c.t) << c.text;
  }
}

// Besides the plain form, the parser accepts a lower-case t and z, a space between date and time,
// and any offset written with a colon. Digits past the ninth of a fraction are dropped, so
// .1234567891 reads as 123456789 ns.
TEST(Rfc3339, ParsesTheAcceptedForms) {
  const SysTime base = utc(2025, 3, 14, 9, 26, 53);
  const std::pair<const char*, SysTime> cases[] = {
      {"2025-03-14T09:26:53Z", base},
      {"2025-03-14t09:26:53z", base},
      {"2025-03-14 10:26:53+01:00", base},
      {"2025-03-14T05:56:53-03:30", base},
      {"2025-03-14T09:26:53.5Z", base + milliseconds(500)},
      {"2025-03-14T09:26:53.1234567891Z", base + nanoseconds(123456789)},
      {"2024-02-29T00:00:00+00:00", utc(2024, 2, 29, 0, 0, 0)},
  };
  for (const auto& [text, want] : cases) {
    auto got = parse_rfc3339(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, want) << text;
  }
}

// Each text breaks one rule of the accepted form; a day that does not exist, such as 29 February
// 2025, is refused rather than rolled into March.
TEST(Rfc3339, RefusesMalformedText) {
  const char* bad[] = {
      "",
      "2025-03-14",
      "2025-03-14T09:26:53",        // no offset
      "2025-03-14X09:26:53Z",       // wrong separator
      "2025-13-14T09:26:53Z",       // month
      "2025-02-29T09:26:53Z",       // not a leap year
      "2025-03-14T24:00:00Z",       // hour
      "2025-03-14T09:26:53.Z",      // empty fraction
      "2025-03-14T09:26:53+0100",   // offset without colon
      "2025-03-14T09:26:53+01:00 ", // trailing text
      "25-03-14T09:26:53Z",
      "not a time at all",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
}

TEST(Rfc3339, AMomentTheClockCannotHoldIsRefusedNotWrapped) {
  // Each text either reads as its own second or not at all; a nanosecond clock (Linux)
  // holds 1678 to 2261, a coarser one (Windows) all four-digit years.
  const bool ns_clock = std::is_same_v<SysTime::duration, nanoseconds>;
  // unix_seconds is the second that each text names, offset included; held_by_ns_clock says
  // whether that second lies in the span of a signed 64-bit nanosecond count, about 292 years
  // either side of 1970.
  struct Case {
    const char* text;
    int64_t unix_seconds;
    bool held_by_ns_clock;
  };
  const Case cases[] = {
      {"1500-06-01T00:00:00+00:00", -14818723200, false},
      {"0000-01-01T00:00:00-23:59", -62167132860, false},
      {"9999-12-31T23:59:59.999+00:00", 253402300799, false},
      {"2262-04-12T00:00:00Z", 9223372800, false},
      {"1677-09-21T00:12:44Z", -9223372036, false},
      {"1677-09-22T00:00:00Z", -9223286400, true},
      {"2262-04-11T00:00:00Z", 9223286400, true},
  };
  for (const Case& c : cases) {
    const auto got = parse_rfc3339(c.text);
    // Refusal is checked only on a nanosecond clock; on any clock, a text that does parse must
    // land on its own second, which catches a value that wrapped.
    if (ns_clock) {
      EXPECT_EQ(got.has_value(), c.held_by_ns_clock) << c.text;
    }
    if (got) {
      // floor rather than truncation, so a moment before 1970 that has a fraction still counts as
      // the second it lies in.
      EXPECT_EQ(floor<seconds>(got->time_since_epoch()).count(), c.unix_seconds) << c.text;
    }
  }
}

// 08:26:53.999 UTC is 09:26:53 in Berlin in March; the fraction is dropped, not rounded up to :54.
TEST(LocalTime, FormatsWithStrftimePatterns) {
  ScopedEnv tz("TZ", kBerlin);
  SysTime t = utc(2025, 3, 14, 8, 26, 53, 999000000);
  EXPECT_EQ(format_local(t, "%Y-%m-%d %H:%M:%S"), "2025-03-14 09:26:53");
  EXPECT_EQ(format_local(t, "%Y%m%d_%H%M%S"), "20250314_092653");
  EXPECT_EQ(format_local(t, ""), "");
  EXPECT_EQ(local_utc_offset_seconds(t), 3600);
  EXPECT_EQ(format_local_now("%Y").size(), 4u);
}

// A stamp as the program writes it, and texts that only look like one.
TEST(LocalTime, AStampIsTheWrittenFormAndNothingElse) {
  struct Case {
    std::string text;
    bool stamp;
  };
  // A seconds field of 60 is allowed for a leap second, and the day must exist in its month. The
  // separator, field widths and length must match exactly, so a valid stamp followed by 281 more
  // characters is refused.
  const Case cases[] = {
      {"2025-03-14 09:26:53", true},
      {"2024-02-29 23:59:60", true},  // a leap day, a leap second
      {format_local_now("%Y-%m-%d %H:%M:%S"), true},
      {"2025-02-29 09:26:53", false},  // no such day
      {"2025-13-01 09:26:53", false},
      {"2025-03-14 24:00:00", false},
      {"2025-03-14 09:60:00", false},
      {"2025-03-14T09:26:53", false},
      {"2025-03-14 09:26:53 ", false},
      {"2025-03-14 09:26", false},
      {"2025-03-14 09:26:53" + std::string(281, 'x'), false},
      {"", false},
      {"yesterday at noon", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_local_stamp(c.text), c.stamp) << c.text;
}

// The seconds must be floored before the conversion to local time; truncating toward zero would
// turn -0.5 s into 0 and print midnight.
TEST(LocalTime, PreEpochTimeFormatsTheRightSecond) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows' C runtime turns no moment before 1970 into local time "
                  "(localtime_s refuses it), and the program's times are never that early";
#endif
  ScopedEnv tz("TZ", "UTC0");
  // Half a second before the epoch belongs to 23:59:59, not 00:00:00.
  EXPECT_EQ(format_local(utc(1970, 1, 1, 0, 0, 0) - milliseconds(500), "%H:%M:%S"), "23:59:59");
}

TEST(UnixMillis, TruncatesSubMilliseconds) {
  // .123999999 s gives 123 ms, because digits below the millisecond are cut off rather than
  // rounded up to 124.
  EXPECT_EQ(unix_millis(utc(2025, 3, 14, 9, 26, 53, 123999999)), 1741944413123);
  EXPECT_EQ(unix_millis(utc(1970, 1, 1, 0, 0, 0)), 0);
}

TEST(AddMinutes, SaturatesInsteadOfOverflowing) {
  SysTime now = utc(2025, 3, 14, 9, 0, 0);
  EXPECT_EQ(add_minutes_saturating(now, 0), now);
  EXPECT_EQ(add_minutes_saturating(now, 90), now + minutes(90));
  // Both UINT64_MAX and 2^62 minutes go past the clock's range, so each returns latest_time(); a
  // start already past latest_time() is also clamped back to it.
  EXPECT_EQ(add_minutes_saturating(now, UINT64_MAX), latest_time());
  EXPECT_EQ(add_minutes_saturating(now, uint64_t{1} << 62), latest_time());
  EXPECT_EQ(add_minutes_saturating(latest_time() + hours(1), 1), latest_time());
  // The latest moment still prints and reads back.
  ScopedEnv tz("TZ", kBerlin);
  auto text = format_rfc3339_local(latest_time());
  // latest_time() falls in the year 2200 in Berlin, and its RFC 3339 text must read back to that
  // same moment.
  EXPECT_EQ(text.substr(0, 4), "2200");
  EXPECT_EQ(parse_rfc3339(text), latest_time());
}

}  // namespace
}  // namespace vm
