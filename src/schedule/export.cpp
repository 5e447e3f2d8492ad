#include "schedule/export.h"

#include <fmt/format.h>

#include "config/csv.h"

namespace vm {

int64_t rank_delta(uint64_t prev_rank, uint64_t rank) {
  // Ranks are small, but stored ones may be anything: wrap instead of overflowing.
  return int64_t(prev_rank - rank);
}

std::string rank_delta_text(uint64_t prev_rank, uint64_t rank) { return fmt::format("{:+}", rank_delta(prev_rank, rank)); }

std::string schedule_csv_file_name(std::string_view name) {
  std::string safe;
  for (char c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    safe += keep ? c : '_';
  }
  return "velmora_schedule_" + safe + ".csv";
}

std::string schedule_csv(const ScheduleJob& job) {
  std::string out = csv_header(kScheduleCsvColumns);
  out += '\n';
  auto text = [](const std::optional<std::string>& s) -> std::string_view { return s ? std::string_view(*s) : ""; };
  auto num = [](const std::optional<uint64_t>& n) { return n ? std::to_string(*n) : std::string(); };
  for (const ScheduleRunLog& log : job.run_logs) {
    const std::string run = std::to_string(log.run_number);
    for (const ScheduleKeywordResult& r : log.results) {
      const std::string delta = r.rank && r.prev_rank ? rank_delta_text(*r.prev_rank, *r.rank) : std::string();
      const char* qa = !r.qa_passed ? "" : *r.qa_passed ? "PASS" : "FAIL";
      append_csv_line(out, kScheduleCsvColumns,
                      {job.name, run, log.trigger, log.started_at, log.completed_at, r.query, r.target_input,
                       r.found ? "true" : "false", num(r.rank), num(r.prev_rank), delta, std::to_string(r.total_results),
                       text(r.matched_title), text(r.matched_url), text(r.match_reason), text(r.error),
                       std::to_string(r.elapsed_ms), qa, text(r.qa_summary)});
    }
  }
  return out;
}

}  // namespace vm
