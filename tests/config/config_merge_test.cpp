// What the user changed in the window's record since a base, applied on top of the file's
// record when the file can be read again: each kind of change arrives as the user made it,
// and everything else stays as the file has it.
#include "config/app_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "sample_config.h"

namespace vm {
namespace {

HistoryEntry entry(std::string query) {
  HistoryEntry e;
  e.timestamp = "2025-03-14 09:26:53";
  e.query = std::move(query);
  e.proxy_country = "Local";
  return e;
}

QaReport qa_report(int64_t id, std::string title) {
  QaReport r;
  r.id = id;
  r.video_id = "abcdefghijk";
  r.title = std::move(title);
  return r;
}

ScheduleRunLog run_log(uint32_t number, std::string started_at) {
  ScheduleRunLog log;
  log.run_number = number;
  log.started_at = log.completed_at = std::move(started_at);
  log.trigger = "Manual";
  log.results.push_back(ScheduleKeywordResult{.query = "lofi beats", .found = true, .rank = 3});
  return log;
}

ScheduleJob job(std::string id, std::string name) {
  ScheduleJob j = new_schedule_job();
  j.id = std::move(id);
  j.name = std::move(name);
  j.keywords_text = "lofi beats";
  return j;
}

ScheduleJob& job_of(AppConfig& c, const std::string& id) {
  return *std::find_if(c.schedules.begin(), c.schedules.end(), [&](const ScheduleJob& j) { return j.id == id; });
}

// The window's record when the holding began: one of each kind of entry, which the file holds
// too; the file has moved on since with entries and settings of its own.
struct Records {
  AppConfig base, file;
  Records() {
    base = app_config_default();
    base.api_url = "http://127.0.0.1:9/";
    base.device_id = "vl-0000000000000000000000000000base";
    base.last_email = "me@example.com";
    base.history = {entry("seen by both")};
    ScheduleJob shared = job("sched_shared", "Shared");
    shared.runs_completed = 1;
    shared.run_logs = {run_log(1, "2025-03-01 09:00:00")};
    base.schedules = {shared};
    base.qa_reports = {qa_report(7, "Shared report")};
    base.pending_qa_jobs = {PendingQaJob{"job_shared", "abcdefghijk", "me@example.com"}};

    file = base;
    file.auth_token = "file-token";
    file.api_url = "http://127.0.0.1:8/";
    file.device_id = "vl-0000000000000000000000000000file";
    file.proxy_country = "Germany";
    file.qa_watch_seconds = 90;
    push_history_entry(file, entry("the file's own"));
    ScheduleJob& in_file = job_of(file, "sched_shared");
    in_file.runs_completed = 2;
    in_file.run_logs.insert(in_file.run_logs.begin(), run_log(2, "2025-03-01 10:00:00"));
    file.schedules.push_back(job("sched_file", "The file's own"));
    push_qa_report(file, qa_report(8, "The file's own report"));
    file.pending_qa_jobs.push_back(PendingQaJob{"job_file", "abcdefghijk", "me@example.com"});
  }
};

// Each change as the program makes it. What the merge must give is the file's record with
// that same change made to it: the change arrives, and nothing else of the file moves.
TEST(MergeConfigChanges, EachKindOfChangeLandsOnTheFilesRecordAndNothingElseMoves) {
  struct Case {
    const char* what;
    std::function<void(AppConfig&)> change;
  };
  const Case cases[] = {
      {"nothing", [](AppConfig&) {}},
      {"a history entry added", [](AppConfig& c) { push_history_entry(c, entry("while-held query")); }},
      {"two history entries added, newest first",
       [](AppConfig& c) {
         push_history_entry(c, entry("first"));
         push_history_entry(c, entry("second"));
       }},
      {"a setting changed", [](AppConfig& c) { c.dark_mode = false; }},
      {"a setting the file changed too", [](AppConfig& c) { c.qa_watch_seconds = 30; }},
      {"a schedule added", [](AppConfig& c) { c.schedules.insert(c.schedules.begin(), job("sched_new", "New")); }},
      {"a schedule changed: the file's runs stay",
       [](AppConfig& c) {
         ScheduleJob& j = job_of(c, "sched_shared");
         j.enabled = false;
         j.name = "Renamed";
       }},
      {"a schedule's run recorded",
       [](AppConfig& c) {
         ScheduleJob& j = job_of(c, "sched_shared");
         j.runs_completed = 3;
         j.last_run_at = "2025-03-01 11:00:40";
         j.run_logs.insert(j.run_logs.begin(), run_log(3, "2025-03-01 11:00:00"));
       }},
      {"a schedule removed",
       [](AppConfig& c) { std::erase_if(c.schedules, [](const ScheduleJob& j) { return j.id == "sched_shared"; }); }},
      {"a QA report stored", [](AppConfig& c) { push_qa_report(c, qa_report(9, "Checked meanwhile")); }},
      {"a QA report without an id stored", [](AppConfig& c) { push_qa_report(c, qa_report(0, "No id")); }},
      {"a QA report removed",
       [](AppConfig& c) { std::erase_if(c.qa_reports, [](const QaReport& r) { return r.id == 7; }); }},
      {"a pending QA job taken",
       [](AppConfig& c) { c.pending_qa_jobs.push_back(PendingQaJob{"job_new", "abcdefghijk", "me@example.com"}); }},
      {"a pending QA job done",
       [](AppConfig& c) {
         std::erase_if(c.pending_qa_jobs, [](const PendingQaJob& j) { return j.job_id == "job_shared"; });
       }},
      {"a history entry removed",
       [](AppConfig& c) {
         std::erase_if(c.history.mutate(), [](const HistoryEntry& e) { return e.query == "seen by both"; });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Records r;
    AppConfig mine = r.base;
    c.change(mine);
    AppConfig expected = r.file;
    c.change(expected);
    EXPECT_EQ(merge_config_changes(r.base, mine, r.file, SessionSince::Kept), expected);
  }
}

// The session is one value. A sign-in or sign-out made since brings the token, computer id,
// server and e-mail, whole, whatever the file holds, even where the token ended as it began;
// a token made on the file's server does not go to another one, and an address that names
// the same server is no other one. The merged record belongs to
// that session's account: the file's QA reports stay only when it is the file's account, and
// the file keeps the rest either way.
TEST(MergeConfigChanges, TheSessionMovesWholeAndTheRecordBelongsToItsAccount) {
  enum class Moves { All, ServerTokenAndId, Nothing };
  struct Case {
    const char* what;
    SessionSince session;
    std::function<void(AppConfig&)> change;
    Moves moves;
  };
  const auto sign_in = [](std::string email) {
    return [email](AppConfig& c) {
      hand_record_to_account(c, email);
      c.auth_token = "new-token";
    };
  };
  const Case cases[] = {
      {"a sign-in of another account", SessionSince::Changed, sign_in("new@example.com"), Moves::All},
      {"a sign-in of the file's account", SessionSince::Changed, sign_in("ME@example.com"), Moves::All},
      {"a sign-in to another server", SessionSince::Changed,
       [&](AppConfig& c) {
         c.api_url = "http://127.0.0.1:7/";
         sign_in("new@example.com")(c);
       },
       Moves::All},
      {"signed in and out again: the token is as it began", SessionSince::Changed,
       [](AppConfig& c) { hand_record_to_account(c, "new@example.com"); }, Moves::All},
      {"signed in and out as the file's account", SessionSince::Changed, [](AppConfig&) {}, Moves::All},
      {"a token changed (a new password)", SessionSince::Kept, [](AppConfig& c) { c.auth_token = "new-token"; },
       Moves::All},
      {"only the server changed", SessionSince::Kept, [](AppConfig& c) { c.api_url = "http://127.0.0.1:7/"; },
       Moves::ServerTokenAndId},
      // An address is a server, not its text: the file's session and address stay.
      {"the same server written another way", SessionSince::Kept,
       [](AppConfig& c) { c.api_url = " HTTP://127.0.0.1:9 "; }, Moves::Nothing},
      {"the server changed to the file's, written another way", SessionSince::Kept,
       [](AppConfig& c) { c.api_url = "http://127.0.0.1:8"; }, Moves::Nothing},
      {"nothing of the session", SessionSince::Kept, [](AppConfig& c) { c.dark_mode = false; }, Moves::Nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Records r;
    AppConfig mine = r.base;
    c.change(mine);
    push_qa_report(mine, qa_report(9, "Checked meanwhile"));
    AppConfig expected = r.file;
    expected.dark_mode = mine.dark_mode;
    if (c.moves == Moves::All) hand_record_to_account(expected, mine.last_email);
    if (c.moves != Moves::Nothing) {
      expected.auth_token = mine.auth_token;
      expected.api_url = mine.api_url;
      expected.device_id = mine.device_id;
    }
    // The report checked meanwhile is its account's, and so is the file's (id 8) and the
    // one both had (id 7): another account keeps only its own.
    if (same_email(mine.last_email, expected.last_email)) push_qa_report(expected, qa_report(9, "Checked meanwhile"));
    const AppConfig merged = merge_config_changes(r.base, mine, r.file, c.session);
    EXPECT_EQ(merged, expected);
    for (const QaReport& q : merged.qa_reports)
      EXPECT_TRUE(same_email(merged.last_email, "me@example.com") || q.id == 9) << q.title;
  }
}

// What the user changed in another account's content (the record named another one when the
// holding began, the file's session stays) is that account's: it does not reach the file's
// account, whose own stays.
TEST(MergeConfigChanges, ChangesToAnotherAccountsReportsStayOutOfTheFilesAccount) {
  Records r;
  r.base.last_email = "someone@example.com";
  AppConfig mine = r.base;
  push_qa_report(mine, qa_report(9, "Someone's"));
  std::erase_if(mine.qa_reports, [](const QaReport& q) { return q.id == 7; });
  mine.dark_mode = false;
  AppConfig expected = r.file;
  expected.dark_mode = false;
  EXPECT_EQ(merge_config_changes(r.base, mine, r.file, SessionSince::Kept), expected);
}

// New entries join a full list where it takes them, in the user's order, and the list keeps
// its bound: the oldest give way (the newest-first lists lose their last entries, the pending
// QA jobs their first).
TEST(MergeConfigChanges, NewEntriesKeepTheirOrderAndTheListsBounds) {
  AppConfig base = app_config_default();
  AppConfig file = base;
  for (size_t i = 0; i < kMaxHistoryEntries; ++i) push_history_entry(file, entry("file " + std::to_string(i)));
  for (size_t i = 0; i < kMaxPendingQaJobs; ++i)
    file.pending_qa_jobs.push_back(PendingQaJob{"file_job_" + std::to_string(i), "abcdefghijk", ""});
  test::SampleRng rng(7);
  for (size_t i = 0; i < kMaxQaReports; ++i) file.qa_reports.push_back(test::sample_qa_report(rng, int64_t(1000 + i)));

  AppConfig mine = base;
  push_history_entry(mine, entry("older"));
  push_history_entry(mine, entry("newer"));
  push_qa_report(mine, qa_report(1, "meanwhile"));
  mine.pending_qa_jobs.push_back(PendingQaJob{"new_1", "abcdefghijk", ""});
  mine.pending_qa_jobs.push_back(PendingQaJob{"new_2", "abcdefghijk", ""});

  const AppConfig merged = merge_config_changes(base, mine, file, SessionSince::Kept);
  ASSERT_EQ(merged.history.size(), kMaxHistoryEntries);
  EXPECT_EQ(merged.history[0].query, "newer");
  EXPECT_EQ(merged.history[1].query, "older");
  EXPECT_EQ(merged.history[2], file.history[0]);
  EXPECT_EQ(merged.history.back(), file.history[kMaxHistoryEntries - 3]);
  ASSERT_EQ(merged.qa_reports.size(), kMaxQaReports);
  EXPECT_EQ(merged.qa_reports[0].id, 1);
  EXPECT_EQ(merged.qa_reports[1], file.qa_reports[0]);
  ASSERT_EQ(merged.pending_qa_jobs.size(), kMaxPendingQaJobs);
  EXPECT_EQ(merged.pending_qa_jobs.front().job_id, "file_job_2");
  EXPECT_EQ(merged.pending_qa_jobs[kMaxPendingQaJobs - 2].job_id, "new_1");
  EXPECT_EQ(merged.pending_qa_jobs.back().job_id, "new_2");
}

}  // namespace
}  // namespace vm
