#pragma once
// Scheduled monitors, their finished runs and each keyword's outcome in a run.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/enums.h"
#include "config/history.h"
#include "config/shared_vector.h"
#include "json/codec.h"
#include "platform/clock.h"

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
  SharedVector<ScheduleKeywordResult> results;
  // What the log says beyond its results: why the run ended before its last item. Absent for
  // a run that did them all.
  std::optional<std::string> note;

  bool operator==(const ScheduleRunLog&) const = default;
};

// The schedule run in progress as far as it has got, kept in the settings file from its start
// and after each item: a run the program did not live to end is found there at the next start
// and recorded as cut short, with what it had done, instead of being lost and run again.
struct ScheduleRunMark {
  std::string schedule_id;
  uint64_t items = 0;  // how many the run set out to do
  uint64_t done = 0;   // how many it finished
  // The results so far; `completed_at` is when the last of them was made (the start before).
  // While a found video's QA check runs, its keyword's result is there already, its QA told
  // as cut short should the program close meanwhile: one result more than `done`.
  ScheduleRunLog log;
  SharedVector<HistoryEntry> history;  // the entries of its searches so far, in run order

  bool operator==(const ScheduleRunMark&) const = default;
};

inline constexpr size_t kMaxRunLogs = 100;

// Two logs of one run: a run is told apart by its number and its start.
inline bool same_run(const ScheduleRunLog& a, const ScheduleRunLog& b) {
  return a.run_number == b.run_number && a.started_at == b.started_at;
}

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
  SharedVector<ScheduleRunLog> run_logs;  // newest first

  bool operator==(const ScheduleJob&) const = default;
};

// "sched_" and the current Unix time in milliseconds.
std::string new_schedule_job_id();
// Every member at its default, with a fresh id.
ScheduleJob new_schedule_job();
// "sched_" and the current Unix time in milliseconds, moved on past every id the jobs hold.
std::string unused_schedule_job_id(const std::vector<ScheduleJob>& jobs);
// Gives every job without an id, or with the id of a job before it, an id of its own, so
// an action on one job never reaches another. True when an id changed.
bool make_schedule_ids_unique(std::vector<ScheduleJob>& jobs);

// Timing helpers for the schedule code; stored counts never overflow the arithmetic.
// Now plus max(interval_minutes, 1) as local RFC 3339 text, stopping at latest_time().
std::string schedule_next_run_rfc3339(const ScheduleJob& job, SysTime now);
// Due when next_run_rfc3339 is absent, unreadable or not later than now.
bool schedule_is_due(const ScheduleJob& job, SysTime now);
// runs_completed + 1, stopping at 4294967295.
uint32_t schedule_next_run_number(const ScheduleJob& job);

// Readers of the configuration's `schedules` elements and their nested lists (null fails).
inline Status<> read_schedule_job(json::Reader& r, ScheduleJob& out) { return json::read_value(r, out); }
inline Status<> read_run_logs(json::Reader& r, std::vector<ScheduleRunLog>& out) {
  return json::read_value(r, out);
}
inline Status<> read_keyword_results(json::Reader& r, std::vector<ScheduleKeywordResult>& out) {
  return json::read_value(r, out);
}
// The `schedules` value in the configuration file's pretty form.
inline void write_schedules_json(json::Writer& w, const std::vector<ScheduleJob>& jobs) {
  json::Codec<std::vector<ScheduleJob>>::write(w, jobs);
}

}  // namespace vm

// Five required members; the optional ones read missing or null as absent, and an array
// must give all thirteen.
template <>
struct vm::json::RecordTraits<vm::ScheduleKeywordResult> {
  using K = vm::ScheduleKeywordResult;
  static constexpr std::string_view name = "ScheduleKeywordResult";
  static constexpr auto fields = std::make_tuple(
      field_with<HeldText<kMaxLineChars>>("query", &K::query, kRequired),
      field_with<HeldText<kMaxUrlChars>>("target_input", &K::target_input, kRequired),
      field("found", &K::found, kRequired), field("rank", &K::rank, kRequired),
      field("prev_rank", &K::prev_rank, kRequired),
      field("total_results", &K::total_results, kRequired),
      field_with<HeldText<kMaxLineChars>>("matched_title", &K::matched_title, kRequired),
      field_with<HeldText<kMaxUrlChars>>("matched_url", &K::matched_url, kRequired),
      field_with<HeldText<kMaxMessageChars>>("match_reason", &K::match_reason, kRequired), field_with<HeldText<kMaxMessageChars>>("error", &K::error, kRequired),
      field("elapsed_ms", &K::elapsed_ms, kRequired), field("qa_passed", &K::qa_passed, kRequired),
      field_with<HeldText<kMaxLineChars>>("qa_summary", &K::qa_summary, kRequired));
};

template <>
struct vm::json::RecordTraits<vm::ScheduleRunLog> {
  using L = vm::ScheduleRunLog;
  static constexpr std::string_view name = "ScheduleRunLog";
  static constexpr auto fields = std::make_tuple(
      field("run_number", &L::run_number, kRequired),
      field_with<HeldText<kMaxLineChars>>("started_at", &L::started_at, kRequired),
      field_with<HeldText<kMaxLineChars>>("completed_at", &L::completed_at, kRequired),
      field_with<HeldText<kMaxLineChars>>("trigger", &L::trigger, kRequired),
      field("results", &L::results, kRequired),
      // Later than the five above: a log without it (an older file, an array of five) reads.
      field_with<HeldText<kMaxLineChars>>("note", &L::note));
};

// No key is required: a mark is read as far as it goes.
template <>
struct vm::json::RecordTraits<vm::ScheduleRunMark> {
  using M = vm::ScheduleRunMark;
  static constexpr std::string_view name = "ScheduleRunMark";
  static constexpr auto fields =
      std::make_tuple(field_with<HeldText<kMaxLineChars>>("schedule_id", &M::schedule_id), field("items", &M::items),
                      field("done", &M::done), field("log", &M::log), field("history", &M::history));
};

// No key is required: whatever is missing comes from new_schedule_job(), a fresh id included.
template <>
struct vm::json::RecordTraits<vm::ScheduleJob> {
  using J = vm::ScheduleJob;
  static constexpr std::string_view name = "ScheduleJob";
  static constexpr auto fields = std::make_tuple(
      field("kind", &J::kind), field("run_qa", &J::run_qa), field("qa_every", &J::qa_every),
      field("watch", &J::watch), field("watch_seconds", &J::watch_seconds),
      field("qa_source", &J::qa_source), field_with<HeldText<kMaxLineChars>>("id", &J::id),
      field("name", &J::name),
      field("target_input", &J::target_input), field("keywords_text", &J::keywords_text),
      field("interval_minutes", &J::interval_minutes), field("max_runs", &J::max_runs),
      field("runs_completed", &J::runs_completed), field("enabled", &J::enabled),
      field("proxy_country", &J::proxy_country), field("request_mode", &J::request_mode),
      field("scroll_count", &J::scroll_count), field("sort", &J::sort),
      field("upload_filter", &J::upload_filter), field("include_shorts", &J::include_shorts),
      field("next_run_rfc3339", &J::next_run_rfc3339), field("last_run_at", &J::last_run_at),
      field("run_logs", &J::run_logs));
  static vm::ScheduleJob make_default() { return vm::new_schedule_job(); }
};
