#pragma once
// One run of a schedule: its start on the GUI thread, the worker that searches or
// QA-checks each item, and what the pump does with the run's messages.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.h"
#include "cloud/conn.h"
#include "schedule/timing.h"

namespace vm {

// The ranks of the job's newest run log by (query, target): one query tracked for two
// targets is two rows with ranks of their own. Absent: not found. A pair listed twice keeps
// the later entry's rank.
using PreviousRanks = std::map<std::pair<std::string, std::string>, std::optional<uint64_t>>;
PreviousRanks previous_ranks(const ScheduleJob& job);

// Whether a rank-check run with this number QA-checks its found videos (QA-only runs
// always do): run_qa on and run_number - 1 a multiple of qa_every (0 counting as 1).
bool schedule_qa_this_run(const ScheduleJob& job, uint32_t run_number);

// Everything a run's worker needs, copied at its start.
struct ScheduleRunContext {
  WorkerLink<AppMessage> link;
  std::vector<KeywordTarget> items;
  std::string job_id;
  std::string job_name;
  std::string proxy_country;
  CloudConn conn;
  std::string email;  // the account the run's QA checks are made for
  bool watch = false;
  uint32_t watch_seconds = 0;  // 0 without watching, or for the whole video
  SharedFlag cancel;
  PreviousRanks previous_ranks;
  std::string trigger;
  float fuzzy_threshold = 0.6f;
  uint32_t run_number = 1;
  ScheduleKind kind = ScheduleKind::RankCheck;
  QaSource qa_source = QaSource::Youtube;
  RequestMode request_mode = RequestMode::Request;
  bool include_shorts = true;
  SortOrder sort = SortOrder::Relevance;
  UploadFilter upload_filter = UploadFilter::AnyTime;
  uint8_t scroll_count = 0;
  Provider provider = Provider::Cloud;
  bool qa_click_through = true;
  TargetInputMode target_input_mode = TargetInputMode::Auto;
  TitleMatchMode title_match_mode = TitleMatchMode::SmartFuzzy;
  bool qa_this_run = false;
  ScheduleClock clock;
  std::string started_at;  // local time, as the run log keeps it
};

// The job of that id in the settings, or null.
ScheduleJob* find_schedule_job(App& app, std::string_view id);

// Starts a run of the job (GUI thread), or says why not: one run at a time, Cloud mode
// needs a session, a job without work items is refused with a banner text. The run's mark
// (AppConfig::schedule_run) is saved as it starts.
void start_schedule_run(App& app, GuiContext& gui, std::string_view job_id, std::string_view trigger);

// The run's thread: progress, QA reports, the mark after each item (and before a found
// video's QA check), then ScheduleRunFinished, or ScheduleRunEnded at the first item
// boundary that sees the cancel flag.
void schedule_run_worker(ScheduleRunContext ctx);

// The pump's application of the run's messages. A run's end, finished or cancelled, takes
// its mark away.
void apply_schedule_progress(App& app, ScheduleProgress& m);
void apply_scheduled_qa_report(App& app, ScheduledQaReport& m);
void apply_schedule_run_marked(App& app, ScheduleRunMarked& m);
void apply_schedule_run_ended(App& app, ScheduleRunEnded& m);
void apply_schedule_run_finished(App& app, GuiContext& gui, ScheduleRunFinished& m);

// What a mark found in the settings file tells of its run.
struct HeldRunMark {
  bool cut_short = true;  // false only when every count agrees and every item was done
};
// Holds a mark taken from the file to its job (null: the job is gone) before anything reads
// it: its results and history to the job's items, `items` to them too (a mark that names none
// takes the job's count and is cut short), `done` to the results its log shows
// (a keyword whose QA check was cut counts, as its row does), and its completion time to a
// time as runs write it (else its start, else nothing). A mark that had to be held, or whose
// counts disagree, is cut short: only a damaged file gives one, and it never makes a run that
// did all it set out to.
HeldRunMark hold_run_mark(ScheduleRunMark& mark, const ScheduleJob* job);

// A mark of a run that no run of this program is making (one the program closed during) is
// held to its job and recorded as that run, cut short: its log with the results it had and a
// note that counts them, its history, the job's counters and its next run as after any run
// that ended, at `now`. A mark whose run the job holds a log of already is only taken away.
// Says whether there was one. The tick calls it before it looks for a due job.
bool record_cut_short_run(App& app, SysTime now);
// "Cut short: the program closed after 1 of 3 keywords" ("videos" for a QA-only job).
std::string cut_short_note(uint64_t done, uint64_t items, bool qa_only);

// A run's status line: QA passed, keywords ranked, or both.
std::string schedule_run_summary(std::string_view name, const ScheduleRunLog& log, bool qa_only);

}  // namespace vm
