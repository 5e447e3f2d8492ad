#pragma once
// A schedule's runs as CSV: every run log, newest first, one line per keyword result.
#include <string>
#include <string_view>

#include "config/csv.h"
#include "config/schedule.h"

namespace vm {

// Names, queries, targets, titles and error texts are free text; the address, the program's
// own words, times and figures (a rank change of "+3") are written as they are.
inline constexpr CsvColumn kScheduleCsvColumns[] = {
    {"ScheduleName", kCsvFree}, {"RunNumber"},   {"Trigger"},     {"StartedAt"},          {"CompletedAt"},
    {"Query", kCsvFree},        {"Target", kCsvFree}, {"Found"},  {"Rank"},               {"PrevRank"},
    {"RankDelta"},              {"TotalResults"}, {"MatchedTitle", kCsvFree}, {"MatchedURL"}, {"MatchReason"},
    {"Error", kCsvFree},        {"ElapsedMs"},   {"QA"},          {"QASummary"}};

// The header line, then one line per result of each log; every line ends with a line feed.
std::string schedule_csv(const ScheduleJob& job);
// "velmora_schedule_{}.csv" with every character of the name but ASCII letters and digits
// (each byte of other characters) made "_".
std::string schedule_csv_file_name(std::string_view name);
// prev_rank - rank with its sign ("+3", "-2", "+0"), worked out in 64 bits.
std::string rank_delta_text(uint64_t prev_rank, uint64_t rank);
int64_t rank_delta(uint64_t prev_rank, uint64_t rank);

}  // namespace vm
