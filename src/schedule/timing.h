#pragma once
// When schedules run: their work items, the next-run time, the card's state text, the
// clock they read (a seam tests replace) and the per-frame tick that starts a due one.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "config/schedule.h"
#include "platform/clock.h"

namespace vm {

// One work item of a run: a query and its target (a QA-only job's keyword and video id).
struct KeywordTarget {
  std::string query;
  std::string target;
  bool operator==(const KeywordTarget&) const = default;
};

// The job's keyword lines as (query, target) pairs: blank lines and "#" lines skipped,
// "query | target" overriding the job's default target, a line without a query skipped.
std::vector<KeywordTarget> schedule_keyword_targets(const ScheduleJob& job);
// The items a run of the job works through, by its kind: the keyword pairs of a rank check,
// or the video lines of a QA-only job as (keyword, video id).
std::vector<KeywordTarget> schedule_work_items(const ScheduleJob& job);
// Whether schedule_work_items gives anything, without building the list for a rank check.
// The one rule the tick, the run's start and the cards share.
bool schedule_has_work(const ScheduleJob& job);

// The stored next run; nothing when absent or unreadable.
std::optional<SysTime> schedule_next_run(const ScheduleJob& job);
// The next run := now plus the interval, as local RFC 3339 text.
void schedule_set_next_run(ScheduleJob& job, SysTime now);
// A stored next run more than one interval after now (saved while the clock was ahead)
// becomes now plus the interval; says whether it moved.
bool schedule_hold_next_run(ScheduleJob& job, SysTime now);
// "Next in {}", "Due now", "Completed ({}/{})" or "Paused".
std::string schedule_status_text(const ScheduleJob& job, SysTime now);

// Values read from the file, held to what the editor allows where they are used.
inline constexpr uint64_t kMaxIntervalMinutes = 10080;
uint64_t schedule_interval_minutes(const ScheduleJob& job);  // 1..10080
uint32_t clamp_watch_seconds(uint32_t seconds);              // 0 (whole video) or 5..900

// The clocks the schedules read: the wall clock (due times, stamps) and the run worker's
// pause. The program uses the real ones; tests put their own in.
struct ScheduleClock {
  std::function<SysTime()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
// The clock in force (a copy, safe to keep on a worker).
ScheduleClock schedule_clock();
// Replaces it; an empty member means the real one.
void set_schedule_clock(ScheduleClock clock);

// Once per frame while signed in, before the panels: records a run the program closed
// during (record_cut_short_run), asks for a frame in 1 s while a job is enabled or a run is
// active, brings enabled jobs' next runs within one interval (saving when one moved), and
// starts at most one due job with work when no run is active.
void run_schedule_tick(App& app, GuiContext& gui);
// The same at a given instant.
void run_schedule_tick(App& app, GuiContext& gui, SysTime now);

}  // namespace vm
