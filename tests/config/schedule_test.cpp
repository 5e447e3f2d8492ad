/*
 * Tests the schedule helpers. It covers new_schedule_job's defaults and its millisecond id, how
 * schedule_next_run_rfc3339 adds the interval and clamps it, how schedule_is_due reads a stored
 * next-run text, and how schedule_next_run_number stops at the top of uint32.
 */
#include "config/schedule.h"

#include <gtest/gtest.h>

#include <limits>

#include <date/date.h>

#include "../platform/scratch.h"

namespace vm {
namespace {

using namespace std::chrono;

TEST(Schedule, NewJobHasTheDefaultsAndAMillisecondId) {
  // Two clock reads around the call bound the millisecond value the id must hold.
  int64_t before = unix_millis(system_clock::now());
  ScheduleJob j = new_schedule_job();
  int64_t after = unix_millis(system_clock::now());

  ASSERT_EQ(j.id.rfind("sched_", 0), 0u);
  int64_t ms = std::stoll(j.id.substr(6));
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
  EXPECT_EQ(j.id, "sched_" + std::to_string(ms));  // no leading zeros or separators

  EXPECT_EQ(j.kind, ScheduleKind::RankCheck);
  EXPECT_FALSE(j.run_qa);
  EXPECT_EQ(j.qa_every, 1u);
  EXPECT_EQ(j.watch_seconds, 60u);
  EXPECT_EQ(j.qa_source, QaSource::Youtube);
  EXPECT_EQ(j.interval_minutes, 60u);
  EXPECT_EQ(j.max_runs, 0u);
  EXPECT_TRUE(j.enabled);
  EXPECT_EQ(j.proxy_country, "UnitedStates");
  EXPECT_EQ(j.request_mode, RequestMode::Request);
  EXPECT_EQ(j.scroll_count, 4);
  EXPECT_EQ(j.sort, SortOrder::Relevance);
  EXPECT_EQ(j.upload_filter, UploadFilter::AnyTime);
  EXPECT_TRUE(j.include_shorts);
  EXPECT_FALSE(j.next_run_rfc3339 || j.last_run_at);
  EXPECT_TRUE(j.run_logs.empty());
}

TEST(Schedule, NextRunSaturatesAndTreatsZeroAsOneMinute) {
  // With TZ set to UTC, the local offset in the formatted text is +00:00.
  test::ScopedEnv tz("TZ", "UTC0");
  SysTime now = date::sys_days(date::year(2025) / 3 / 14) + hours(9);
  ScheduleJob j = new_schedule_job();

  // An interval of zero is treated as one minute, so the next run is 09:01, not now.
  j.interval_minutes = 0;
  EXPECT_EQ(schedule_next_run_rfc3339(j, now), "2025-03-14T09:01:00+00:00");
  j.interval_minutes = 90;
  EXPECT_EQ(schedule_next_run_rfc3339(j, now), "2025-03-14T10:30:00+00:00");
  // The largest interval clamps to latest_time instead of overflowing, and a job set to that
  // moment is not due.
  j.interval_minutes = std::numeric_limits<uint64_t>::max();
  std::string latest_run = schedule_next_run_rfc3339(j, now);
  EXPECT_EQ(latest_run, format_rfc3339_local(latest_time()));
  j.next_run_rfc3339 = latest_run;
  EXPECT_FALSE(schedule_is_due(j, now));
}

TEST(Schedule, DueWhenAbsentUnreadableOrPast) {
  SysTime now = date::sys_days(date::year(2025) / 3 / 14) + hours(9);
  ScheduleJob j = new_schedule_job();
  EXPECT_TRUE(schedule_is_due(j, now));
  // Both a missing text and one that does not parse count as due. The space-separated form with an
  // offset parses: 10:00:01+01:00 is 09:00:01 UTC, one second after now.
  j.next_run_rfc3339 = "soon";
  EXPECT_TRUE(schedule_is_due(j, now));
  j.next_run_rfc3339 = "2025-03-14T09:00:00Z";
  EXPECT_TRUE(schedule_is_due(j, now));
  j.next_run_rfc3339 = "2025-03-14 10:00:01+01:00";
  EXPECT_FALSE(schedule_is_due(j, now));
}

TEST(Schedule, RunNumberStopsAtTheTop) {
  ScheduleJob j = new_schedule_job();
  EXPECT_EQ(schedule_next_run_number(j), 1u);
  // At the maximum completed count, the next number stays at the maximum instead of wrapping to 0.
  j.runs_completed = std::numeric_limits<uint32_t>::max();
  EXPECT_EQ(schedule_next_run_number(j), std::numeric_limits<uint32_t>::max());
}

}  // namespace
}  // namespace vm
