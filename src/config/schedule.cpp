/*
 * Makes schedule ids from the wall clock in milliseconds and times runs. An id moves forward a
 * millisecond at a time until no job holds it, and the due check reads the stored RFC 3339 text
 * back.
 */
#include "config/schedule.h"

#include <algorithm>
#include <limits>

#include "platform/clock.h"

namespace vm {

std::string new_schedule_job_id() {
  return "sched_" + std::to_string(unix_millis(std::chrono::system_clock::now()));
}

ScheduleJob new_schedule_job() {
  ScheduleJob job;
  job.id = new_schedule_job_id();
  return job;
}

std::string unused_schedule_job_id(const std::vector<ScheduleJob>& jobs) {
  int64_t ms = unix_millis(std::chrono::system_clock::now());
  auto taken = [&](const std::string& id) {
    return std::any_of(jobs.begin(), jobs.end(), [&](const ScheduleJob& j) { return j.id == id; });
  };
  std::string id = "sched_" + std::to_string(ms);
  while (taken(id)) id = "sched_" + std::to_string(++ms);
  return id;
}

bool make_schedule_ids_unique(std::vector<ScheduleJob>& jobs) {
  bool changed = false;
  for (size_t i = 0; i < jobs.size(); ++i) {
    // Only earlier jobs are compared, so the first of a set of duplicates keeps its id. The
    // replacement is checked against the whole list, including ids already reassigned.
    const bool repeated = std::any_of(jobs.begin(), jobs.begin() + i, [&](const ScheduleJob& j) { return j.id == jobs[i].id; });
    if (!jobs[i].id.empty() && !repeated) continue;
    jobs[i].id = unused_schedule_job_id(jobs);
    changed = true;
  }
  return changed;
}

std::string schedule_next_run_rfc3339(const ScheduleJob& job, SysTime now) {
  // An interval of 0 is raised to 1, so the next run is at least one minute later.
  return format_rfc3339_local(add_minutes_saturating(now, std::max<uint64_t>(job.interval_minutes, 1)));
}

bool schedule_is_due(const ScheduleJob& job, SysTime now) {
  if (!job.next_run_rfc3339) return true;
  auto next = parse_rfc3339(*job.next_run_rfc3339);
  // Text that fails to parse counts as due, so a damaged value runs the job instead of leaving it
  // stalled.
  return !next || *next <= now;
}

uint32_t schedule_next_run_number(const ScheduleJob& job) {
  // At 4294967295 the same number is returned instead of wrapping to 0.
  return job.runs_completed == std::numeric_limits<uint32_t>::max() ? job.runs_completed
                                                                    : job.runs_completed + 1;
}

}  // namespace vm
