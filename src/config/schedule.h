#pragma once
// Scheduled monitors, their finished runs and each keyword's outcome in a run.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/enums.h"

namespace vm {

struct ScheduleKeywordResult {
  std::string query;
  std::string target_input;
  bool found = false;
  std::optional<uint64_t> rank;
  std::optional<uint64_t> prev_rank;
  uint64_t total_results = 0;
  std::optional<std::string> matched_title;
  std::optional<std::string> matched_url;
  std::optional<std::string> match_reason;
  std::optional<std::string> error;
  uint64_t elapsed_ms = 0;
  std::optional<bool> qa_passed;  // absent: no QA result
  std::optional<std::string> qa_summary;

  bool operator==(const ScheduleKeywordResult&) const = default;
};

struct ScheduleRunLog {
  uint32_t run_number = 0;
  std::string started_at;    // local time, "%Y-%m-%d %H:%M:%S"
  std::string completed_at;  // same format
  std::string trigger;       // "Scheduled" or "Manual"
  std::vector<ScheduleKeywordResult> results;

  bool operator==(const ScheduleRunLog&) const = default;
};

inline constexpr size_t kMaxRunLogs = 100;

// Member defaults are those of new_schedule_job() except `id`, which that function makes
// fresh from the clock.
struct ScheduleJob {
  ScheduleKind kind = ScheduleKind::RankCheck;
  bool run_qa = false;
  uint32_t qa_every = 1;  // 0 acts as 1
  bool watch = false;
  uint32_t watch_seconds = 60;
  QaSource qa_source = QaSource::Youtube;
  std::string id;
  std::string name;
  std::string target_input;
  std::string keywords_text;
  uint64_t interval_minutes = 60;  // 0 acts as 1
  uint32_t max_runs = 0;           // 0: unlimited
  uint32_t runs_completed = 0;
  bool enabled = true;
  std::string proxy_country = "UnitedStates";
  RequestMode request_mode = RequestMode::Request;
  uint8_t scroll_count = 4;
  SortOrder sort = SortOrder::Relevance;
  UploadFilter upload_filter = UploadFilter::AnyTime;
  bool include_shorts = true;
  std::optional<std::string> next_run_rfc3339;  // absent: due at once
  std::optional<std::string> last_run_at;
  std::vector<ScheduleRunLog> run_logs;  // newest first

  bool operator==(const ScheduleJob&) const = default;
};

// "sched_" and the current Unix time in milliseconds.
std::string new_schedule_job_id();
// Every member at its default, with a fresh id.
ScheduleJob new_schedule_job();

}  // namespace vm
