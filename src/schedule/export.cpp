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
  std::string out(kScheduleCsvHeader);
  out += '\n';
  // Names, queries, targets, titles, addresses and error texts come from outside and must
  // not run as formulas in a spreadsheet; the program's own words, times and figures
  // (a rank change of "+3") stay as they are.
  auto opt = [](const std::optional<std::string>& s) { return csv_text_field(s ? *s : std::string()); };
  auto own = [](const std::optional<std::string>& s) { return csv_field(s ? *s : std::string()); };
  auto num = [](const std::optional<uint64_t>& n) { return n ? std::to_string(*n) : std::string(); };
  const std::string name = csv_text_field(job.name);
  for (const ScheduleRunLog& log : job.run_logs) {
    const std::string head = fmt::format("{},{},{},{},{},", name, log.run_number, csv_field(log.trigger),
                                         csv_field(log.started_at), csv_field(log.completed_at));
    for (const ScheduleKeywordResult& r : log.results) {
      out += head;
      const std::string delta = r.rank && r.prev_rank ? rank_delta_text(*r.prev_rank, *r.rank) : std::string();
      const char* qa = !r.qa_passed ? "" : *r.qa_passed ? "PASS" : "FAIL";
      fmt::format_to(std::back_inserter(out), "{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", csv_text_field(r.query),
                     csv_text_field(r.target_input), r.found ? "true" : "false", num(r.rank), num(r.prev_rank), delta,
                     r.total_results, opt(r.matched_title), opt(r.matched_url), own(r.match_reason), opt(r.error),
                     r.elapsed_ms, qa, own(r.qa_summary));
    }
  }
  return out;
}

}  // namespace vm
