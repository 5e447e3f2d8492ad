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

std::string schedule_next_run_rfc3339(const ScheduleJob& job, SysTime now) {
  return format_rfc3339_local(add_minutes_saturating(now, std::max<uint64_t>(job.interval_minutes, 1)));
}

bool schedule_is_due(const ScheduleJob& job, SysTime now) {
  if (!job.next_run_rfc3339) return true;
  auto next = parse_rfc3339(*job.next_run_rfc3339);
  return !next || *next <= now;
}

uint32_t schedule_next_run_number(const ScheduleJob& job) {
  return job.runs_completed == std::numeric_limits<uint32_t>::max() ? job.runs_completed
                                                                    : job.runs_completed + 1;
}

}  // namespace vm
