#pragma once
// Wall-clock texts: local time with strftime patterns, RFC 3339 with the local offset; and
// the monotonic clock that spans of time are measured by.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vm {

using SysTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;

// Now on a clock that only goes forward: a change of the wall clock or of the time zone
// never moves it.
SteadyTime monotonic_now();

// The local time formatted with a strftime pattern, such as "%Y-%m-%d %H:%M:%S".
std::string format_local(SysTime t, const char* pattern);
std::string format_local_now(const char* pattern);
// Whether the text is a local time as the program writes it with "%Y-%m-%d %H:%M:%S": those
// 19 characters and nothing else, a date that exists and a time of day.
bool is_local_stamp(std::string_view text);

// Offset of local time from UTC at that moment, in seconds east of Greenwich.
int32_t local_utc_offset_seconds(SysTime t);

// "2025-03-14T10:26:53.123456700+01:00": local time with its offset; a fraction only
// when there is one, in 3, 6 or 9 digits; a zero offset as +00:00.
std::string format_rfc3339_local(SysTime t);
// RFC 3339 date-time with "T", "t" or a blank between date and time, an optional
// fraction and "Z"/"z" or a numeric offset. Nothing for anything else, nor for a moment
// outside the range the clock can hold.
std::optional<SysTime> parse_rfc3339(std::string_view text);

// Milliseconds since 1970-01-01T00:00:00Z, truncated.
int64_t unix_millis(SysTime t);

// The latest moment the program computes with; sums with stored counts stop there.
SysTime latest_time();
// t plus the minutes, stopping at latest_time() instead of overflowing.
SysTime add_minutes_saturating(SysTime t, uint64_t minutes);

}  // namespace vm
