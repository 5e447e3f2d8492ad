// Schedule timing: the work items of both kinds, the stored next run read and written in
// local time with any offset, the card's state text, and the tick that starts due jobs.
#include <gtest/gtest.h>

#include <date/date.h>

#include "../app/harness.h"
#include "../platform/scratch.h"
#include "app/session.h"
#include "app/widgets.h"
#include "fake_clock.h"
#include "schedule/run.h"
#include "schedule/schedule.h"
#include "schedule/timing.h"

namespace vm {
namespace {

using namespace std::chrono;

SysTime at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return date::sys_days(date::year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s);
}

ScheduleJob rank_job(std::string lines, std::string target = "my video") {
  ScheduleJob j = new_schedule_job();
  j.keywords_text = std::move(lines);
  j.target_input = std::move(target);
  return j;
}

TEST(ScheduleItems, KeywordLinesGivePairsWithTheDefaultOrTheirOwnTarget) {
  const ScheduleJob j = rank_job("best mic\n# note\n\n usb mic | Launch video \r\n| orphan\r\nmic review |  \n", "  my video ");
  const std::vector<KeywordTarget> want{{"best mic", "my video"}, {"usb mic", "Launch video"}, {"mic review", "my video"}};
  EXPECT_EQ(schedule_keyword_targets(j), want);
  EXPECT_EQ(schedule_work_items(j), want);
  EXPECT_TRUE(schedule_has_work(j));
  // Duplicates stay, in order; a bar inside the target stays in it.
  EXPECT_EQ(schedule_keyword_targets(rank_job("a\na\nb | x | y", "")),
            (std::vector<KeywordTarget>{{"a", ""}, {"a", ""}, {"b", "x | y"}}));
}

TEST(ScheduleItems, OneRuleSaysWhetherAJobHasWork) {
  const std::string id = "dQw4w9WgXcQ";
  struct Case {
    ScheduleKind kind;
    std::string lines;
    size_t items;
  };
  const Case cases[] = {
      {ScheduleKind::RankCheck, "", 0},
      {ScheduleKind::RankCheck, "# only\n\n   \n| https://youtu.be/" + id, 0},
      {ScheduleKind::RankCheck, "#a\nquery", 1},
      {ScheduleKind::QaOnly, "https://youtu.be/" + id, 1},
      {ScheduleKind::QaOnly, "usb mic | https://www.youtube.com/watch?v=" + id + "\n| https://youtu.be/" + id, 2},
      {ScheduleKind::QaOnly, "best mic\nusb mic | not a link\n# https://youtu.be/" + id, 0},
  };
  for (const Case& c : cases) {
    ScheduleJob j = rank_job(c.lines);
    j.kind = c.kind;
    EXPECT_EQ(schedule_work_items(j).size(), c.items) << c.lines;
    EXPECT_EQ(schedule_has_work(j), c.items > 0) << c.lines;
  }
  ScheduleJob qa = rank_job("usb mic | https://youtu.be/" + id + "\nhttps://youtu.be/" + id);
  qa.kind = ScheduleKind::QaOnly;
  EXPECT_EQ(schedule_work_items(qa), (std::vector<KeywordTarget>{{"usb mic", id}, {"", id}}));
}

TEST(ScheduleTiming, StoredNextRunsAreReadAsInstantsWhateverTheirOffset) {
  test::ScopedEnv tz("TZ", "<+0530>-5:30");
  const SysTime noon_utc = at(2025, 3, 1, 12, 0, 0);
  struct Case {
    std::optional<std::string> text;
    std::optional<SysTime> want;
  };
  const Case cases[] = {
      {"2025-03-01T12:00:00Z", noon_utc},
      {"2025-03-01t12:00:00z", noon_utc},
      {"2025-03-01 17:30:00+05:30", noon_utc},
      {"2025-03-01T07:00:00-05:00", noon_utc},
      {"2025-03-01T12:00:00.250+00:00", noon_utc + milliseconds(250)},
      {"2025-03-01T12:00:00.123456789123+00:00", noon_utc + nanoseconds(123456789)},
      {"2016-12-31T23:59:60Z", at(2017, 1, 1, 0, 0, 0)},  // a leap second
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"2025-03-01T12:00", std::nullopt},
      {"2025-03-01T12:00:00", std::nullopt},  // the offset is required
      {"2025-03-01T12:00:00+0100", std::nullopt},
      {"2025-03-01T12:00:00Z trailing", std::nullopt},
      {"2025-02-30T12:00:00Z", std::nullopt},
      {"2025-03-01T24:00:00Z", std::nullopt},
      {"2025-03-01T12:00:00.Z", std::nullopt},
      {"tomorrow at noon, please", std::nullopt},
  };
  for (const Case& c : cases) {
    ScheduleJob j = new_schedule_job();
    j.next_run_rfc3339 = c.text;
    EXPECT_EQ(schedule_next_run(j), c.want) << c.text.value_or("(absent)");
  }
}

TEST(ScheduleTiming, TheNextRunIsOneIntervalFromNowInTheLocalOffset) {
  struct Case {
    const char* tz;
    uint64_t interval;
    SysTime now;
    std::string want;
  };
  const Case cases[] = {
      {"UTC0", 0, at(2025, 3, 1, 14, 29, 5), "2025-03-01T14:30:05+00:00"},  // 0 counts as 1
      {"UTC0", 60, at(2025, 3, 1, 14, 29, 5) + nanoseconds(123456700), "2025-03-01T15:29:05.123456700+00:00"},
      {"CET-1", 30, at(2025, 3, 1, 13, 0, 5) + milliseconds(123), "2025-03-01T14:30:05.123+01:00"},
      {"<-03>3", 1440, at(2025, 12, 31, 12, 0, 0), "2026-01-01T09:00:00-03:00"},
      // Values from an edited file are held to the editor's week at most.
      {"UTC0", 999999999, at(2025, 3, 1, 0, 0, 0), "2025-03-08T00:00:00+00:00"},
  };
  for (const Case& c : cases) {
    test::ScopedEnv tz("TZ", c.tz);
    ScheduleJob j = new_schedule_job();
    j.interval_minutes = c.interval;
    schedule_set_next_run(j, c.now);
    ASSERT_TRUE(j.next_run_rfc3339);
    EXPECT_EQ(*j.next_run_rfc3339, c.want) << c.tz;
    const auto back = schedule_next_run(j);
    ASSERT_TRUE(back) << *j.next_run_rfc3339;
    EXPECT_EQ(*back, c.now + minutes(schedule_interval_minutes(j)));
  }
}

TEST(ScheduleTiming, TheCardTextFollowsTheJobsState) {
  test::ScopedEnv tz("TZ", "UTC0");
  const SysTime now = at(2025, 3, 1, 12, 0, 0);
  auto next_in = [&](nanoseconds d) {
    ScheduleJob j = new_schedule_job();
    j.next_run_rfc3339 = format_rfc3339_local(now + duration_cast<system_clock::duration>(d));
    return schedule_status_text(j, now);
  };
  EXPECT_EQ(next_in(seconds(59)), "Next in 59s");
  EXPECT_EQ(next_in(seconds(60)), "Next in 1m 00s");
  EXPECT_EQ(next_in(seconds(3600)), "Next in 1h 00m");
  EXPECT_EQ(next_in(milliseconds(1999)), "Next in 1s");
  EXPECT_EQ(next_in(milliseconds(600)), "Due now");  // under a second away
  EXPECT_EQ(next_in(seconds(-30)), "Due now");

  ScheduleJob j = new_schedule_job();
  EXPECT_EQ(schedule_status_text(j, now), "Due now");  // no stored time
  j.next_run_rfc3339 = "garbage";
  EXPECT_EQ(schedule_status_text(j, now), "Due now");
  j.max_runs = 3;
  j.runs_completed = 3;  // enabled at its limit: still a timing text
  EXPECT_EQ(schedule_status_text(j, now), "Due now");
  j.enabled = false;
  EXPECT_EQ(schedule_status_text(j, now), "Completed (3/3)");
  j.runs_completed = 2;
  EXPECT_EQ(schedule_status_text(j, now), "Paused");
  j.max_runs = 0;
  EXPECT_EQ(schedule_status_text(j, now), "Paused");
}

TEST(ScheduleTiming, WatchSecondsAndIntervalsFromTheFileAreHeld) {
  for (auto [in, out] : {std::pair<uint32_t, uint32_t>{0, 0}, {1, 5}, {5, 5}, {60, 60}, {900, 900}, {4000000000u, 900}})
    EXPECT_EQ(clamp_watch_seconds(in), out) << in;
  ScheduleJob j = new_schedule_job();
  for (auto [in, out] : {std::pair<uint64_t, uint64_t>{0, 1}, {1, 1}, {10080, 10080}, {10081, 10080}, {UINT64_MAX, 10080}}) {
    j.interval_minutes = in;
    EXPECT_EQ(schedule_interval_minutes(j), out) << in;
  }
}

// The tick in whole frames: an App signed in with a token the stand-in never sees (the
// server address refuses), so each started run ends with its keywords' failures.
class ScheduleTick : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_app_hooks();
    install_schedules();
    app = create_app(*h.gui);
    app->config.auth_token = "a-token";
    app->config.api_url = "http://127.0.0.1:1";
    app->config.provider = Provider::Cloud;
  }
  void TearDown() override { reset_app_hooks(); }

  ScheduleJob& add(std::string name, std::string lines, std::optional<SysTime> next) {
    ScheduleJob j = new_schedule_job();
    j.id = "sched_" + name;
    j.name = std::move(name);
    j.keywords_text = std::move(lines);
    if (next) j.next_run_rfc3339 = format_rfc3339_local(*next);
    app->config.schedules.push_back(std::move(j));
    return app->config.schedules.back();
  }
  // The mark of the job's run #5 as the file kept it, started an hour before the clock's now:
  // a result ranked #2 for each of the first `results` keywords, a history entry for each of
  // the first `history`.
  static ScheduleRunMark run_mark(const ScheduleJob& job, uint64_t items, uint64_t done, size_t results, size_t history) {
    ScheduleRunMark mark;
    mark.schedule_id = job.id;
    mark.items = items;
    mark.done = done;
    mark.log = ScheduleRunLog{5, "2025-03-01 11:00:00", "2025-03-01 11:00:04", "Scheduled", {}};
    for (size_t i = 0; i < results; ++i) {
      ScheduleKeywordResult r;
      r.query = "q" + std::to_string(i + 1);
      r.found = true;
      r.rank = 2;
      mark.log.results.push_back(r);
    }
    for (size_t i = 0; i < history; ++i) {
      HistoryEntry h;
      h.query = "q" + std::to_string(i + 1);
      mark.history.push_back(h);
    }
    return mark;
  }
  // Waits for the running job's last message and applies it in a frame.
  void finish_run() {
    ASSERT_TRUE(app->running_schedule_id);
    const auto end = steady_clock::now() + seconds(30);
    while (app->running_schedule_id && steady_clock::now() < end) {
      poll_worker_messages(*app, *h.gui);
      std::this_thread::sleep_for(milliseconds(2));
    }
    ASSERT_FALSE(app->running_schedule_id);
  }

  test::ConfigHome home;
  test::Headless h;
  test::FakeScheduleClock clock{at(2025, 3, 1, 12, 0, 0)};
  std::unique_ptr<App> app;
};

TEST_F(ScheduleTick, StartsOneDueJobPerFrameAndNeverTwoRunsAtOnce) {
  const SysTime now = clock.now();
  add("waiting", "q0", now + seconds(30));
  add("first", "q1\nq2", std::nullopt);
  add("second", "q3", now - hours(1));
  h.frame(*app);
  EXPECT_EQ(app->running_schedule_id, "sched_first");
  EXPECT_EQ(app->schedule_progress_total, 2u);
  EXPECT_EQ(app->schedule_progress_text, "q1");
  // While it runs, nothing else starts, however many frames pass.
  for (int i = 0; i < 3; ++i) {
    run_schedule_tick(*app, *h.gui);
    EXPECT_EQ(app->running_schedule_id, "sched_first");
  }
  finish_run();
  EXPECT_EQ(app->config.schedules[1].runs_completed, 1u);
  // Its next run is one interval away now; the other overdue job goes next.
  h.frame(*app);
  EXPECT_EQ(app->running_schedule_id, "sched_second");
  finish_run();
  h.frame(*app);
  EXPECT_FALSE(app->running_schedule_id);

  // The waiting job falls due once the clock passes its time.
  clock.advance(seconds(29));
  h.frame(*app);
  EXPECT_FALSE(app->running_schedule_id);
  clock.advance(seconds(1));
  h.frame(*app);
  EXPECT_EQ(app->running_schedule_id, "sched_waiting");
  finish_run();
}

TEST_F(ScheduleTick, PassesOverJobsThatMayNotOrCannotRun) {
  const SysTime now = clock.now();
  add("paused", "q", std::nullopt).enabled = false;
  ScheduleJob& limit = add("at its limit", "q", std::nullopt);
  limit.max_runs = 3;
  limit.runs_completed = 3;
  add("comments", "# nothing\n\n| https://youtu.be/dQw4w9WgXcQ", std::nullopt);
  add("qa without links", "best mic\nusb mic | not a link", std::nullopt).kind = ScheduleKind::QaOnly;
  add("later", "q", now + minutes(5));
  for (int i = 0; i < 3; ++i) h.frame(*app);
  EXPECT_FALSE(app->running_schedule_id);
  EXPECT_FALSE(app->error) << *app->error;  // passed over without a word

  // A QA-only job with a link line is work.
  add("qa", "https://youtu.be/dQw4w9WgXcQ", std::nullopt).kind = ScheduleKind::QaOnly;
  h.frame(*app);
  EXPECT_EQ(app->running_schedule_id, "sched_qa");
  finish_run();
}

TEST_F(ScheduleTick, AStoredTimeOutOfReachIsDueAndOneTooFarAheadIsHeldToAnInterval) {
  test::ScopedEnv tz("TZ", "UTC0");
  const SysTime now = clock.now();
  // Year 9999 is beyond a nanosecond clock (Linux); a coarser one (Windows) holds it, and
  // then it is only too far ahead.
  const bool ns_clock = std::is_same_v<SysTime::duration, nanoseconds>;
  struct Case {
    const char* what;
    std::string next;
    uint64_t interval;
    bool enabled;
    bool starts;
    std::optional<SysTime> held;  // the next run after the frame, when it was moved
  };
  const Case cases[] = {
      {"year 1500", "1500-06-01T00:00:00+00:00", 1, true, true, std::nullopt},
      {"year 9999", "9999-12-31T23:59:59+00:00", 1, true, ns_clock,
       ns_clock ? std::nullopt : std::optional(now + minutes(1))},
      {"72 hours ahead", format_rfc3339_local(now + hours(72)), 1, true, false, now + minutes(1)},
      {"61 minutes ahead", format_rfc3339_local(now + minutes(61)), 60, true, false, now + minutes(60)},
      {"one interval ahead", format_rfc3339_local(now + minutes(60)), 60, true, false, std::nullopt},
      {"30 s ahead", format_rfc3339_local(now + seconds(30)), 1, true, false, std::nullopt},
      {"paused, 72 hours ahead", format_rfc3339_local(now + hours(72)), 1, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app->config.schedules.clear();
    ScheduleJob& job = add("job", "q", std::nullopt);
    job.next_run_rfc3339 = c.next;
    job.interval_minutes = c.interval;
    job.enabled = c.enabled;
    h.frame(*app);
    EXPECT_EQ(app->running_schedule_id.has_value(), c.starts);
    if (c.starts) {
      finish_run();
      continue;
    }
    const ScheduleJob& after = app->config.schedules.front();
    if (c.held) {
      EXPECT_EQ(schedule_next_run(after), c.held);
      EXPECT_EQ(schedule_status_text(after, now), "Next in " + format_elapsed(uint64_t(c.interval * 60)));
      // The held time is what the file keeps.
      flush_config_saves();
      const auto saved = read_config_file().config;
      ASSERT_TRUE(saved && !saved->schedules.empty());
      EXPECT_EQ(saved->schedules.front().next_run_rfc3339, after.next_run_rfc3339);
    } else {
      EXPECT_EQ(after.next_run_rfc3339, c.next);
    }
  }
}

// The mark a run leaves in the file, found with no run going: the program closed during
// that run. The tick records it as the run, cut short, before it looks for a due job.
TEST_F(ScheduleTick, AMarkOfARunTheProgramClosedDuringIsRecordedAsThatRunCutShort) {
  const SysTime now = clock.now();
  struct Case {
    const char* what;
    ScheduleKind kind = ScheduleKind::RankCheck;
    size_t done = 1;
    uint64_t items = 3;
    std::function<void(ScheduleJob&)> before;  // what the job was like
    std::optional<std::string> note;
    std::string status;
    std::function<void(const ScheduleJob&)> check;  // what else the job is like after
  };
  const std::string next = format_rfc3339_local(now + minutes(60));
  const Case cases[] = {
      {"1 of 3 keywords", ScheduleKind::RankCheck, 1, 3, nullptr, "Cut short: the program closed after 1 of 3 keywords",
       "Schedule \"job\" Run #5 was cut short: the program closed after 1 of 3 keywords.",
       [&](const ScheduleJob& j) { EXPECT_EQ(j.next_run_rfc3339, next); }},
      {"none of 1 video", ScheduleKind::QaOnly, 0, 1, [](ScheduleJob& j) { j.keywords_text = "https://youtu.be/dQw4w9WgXcQ"; },
       "Cut short: the program closed after 0 of 1 video",
       "Schedule \"job\" Run #5 was cut short: the program closed after 0 of 1 video.", nullptr},
      {"every keyword done", ScheduleKind::RankCheck, 2, 2, nullptr, std::nullopt,
       "Schedule \"job\" Run #5 complete: 2/2 keywords ranked", nullptr},
      {"its last run", ScheduleKind::RankCheck, 1, 3, [](ScheduleJob& j) { j.max_runs = 5; },
       "Cut short: the program closed after 1 of 3 keywords",
       "Schedule \"job\" Run #5 was cut short: the program closed after 1 of 3 keywords.",
       [](const ScheduleJob& j) {
         EXPECT_FALSE(j.enabled);
         EXPECT_FALSE(j.next_run_rfc3339);
       }},
      {"paused during the run", ScheduleKind::RankCheck, 1, 3, [](ScheduleJob& j) { j.enabled = false; },
       "Cut short: the program closed after 1 of 3 keywords",
       "Schedule \"job\" Run #5 was cut short: the program closed after 1 of 3 keywords.",
       [&](const ScheduleJob& j) {
         EXPECT_FALSE(j.enabled);
         EXPECT_EQ(j.next_run_rfc3339, format_rfc3339_local(now - hours(1)));
       }},
      {"100 runs kept", ScheduleKind::RankCheck, 1, 3,
       [](ScheduleJob& j) {
         for (uint32_t n = 4; n >= 1; --n) j.run_logs.push_back(ScheduleRunLog{n, "", "", "Manual", {}});
         for (uint32_t n = 0; n < 96; ++n) j.run_logs.push_back(ScheduleRunLog{0, "", "", "Manual", {}});
       },
       "Cut short: the program closed after 1 of 3 keywords",
       "Schedule \"job\" Run #5 was cut short: the program closed after 1 of 3 keywords.",
       [](const ScheduleJob& j) {
         ASSERT_EQ(j.run_logs.size(), kMaxRunLogs);
         EXPECT_EQ(j.run_logs[1].run_number, 4u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app->config.schedules.clear();
    app->config.history.clear();
    ScheduleJob& job = add("job", "q1\nq2\nq3", now - hours(1));  // due
    job.kind = c.kind;
    job.runs_completed = 4;
    if (c.before) c.before(job);
    // As the run left it: `done` items done.
    const ScheduleRunMark mark = run_mark(job, c.items, c.done, c.done, c.done);
    app->config.schedule_run = mark;

    h.frame(*app);
    EXPECT_FALSE(app->running_schedule_id);  // not made again
    EXPECT_FALSE(app->config.schedule_run);
    const ScheduleJob& after = app->config.schedules.front();
    ASSERT_FALSE(after.run_logs.empty());
    const ScheduleRunLog& log = after.run_logs.front();
    EXPECT_EQ(log.run_number, 5u);
    EXPECT_EQ(log.note, c.note);
    EXPECT_EQ(log.results, mark.log.results);
    EXPECT_EQ(log.completed_at, "2025-03-01 11:00:04");
    EXPECT_EQ(after.runs_completed, 5u);
    EXPECT_EQ(after.last_run_at, "2025-03-01 11:00:04");
    EXPECT_EQ(app->config.history.size(), c.done);
    ASSERT_TRUE(app->status);
    EXPECT_EQ(app->status->text, c.status);
    if (c.check) c.check(after);
    flush_config_saves();
    const auto saved = read_config_file().config;
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->schedule_run);
    EXPECT_EQ(saved->schedules.at(0).run_logs.front().note, c.note);
  }

  // A run whose job is gone keeps only its history, as a finished one does.
  app->config.schedules.clear();
  app->config.history.clear();
  ScheduleRunMark gone;
  gone.schedule_id = "sched_gone";
  gone.items = 2;
  gone.log.run_number = 1;
  gone.history.push_back(HistoryEntry{});
  app->config.schedule_run = gone;
  h.frame(*app);
  EXPECT_FALSE(app->config.schedule_run);
  EXPECT_EQ(app->config.history.size(), 1u);
  EXPECT_EQ(app->status->text, "Schedule \"Schedule\" Run #1 was cut short: the program closed after 0 of 2 keywords.");
}

// What run #5 of the job "job" says of itself: cut short after `reason`, in its note and on
// the status line, or complete.
void expect_run_five_told(const App& app, const ScheduleRunLog& log, const std::optional<std::string>& reason) {
  ASSERT_TRUE(app.status);
  if (reason) {
    EXPECT_EQ(log.note, "Cut short: the program closed after " + *reason);
    EXPECT_EQ(app.status->text, "Schedule \"job\" Run #5 was cut short: the program closed after " + *reason + ".");
  } else {
    EXPECT_FALSE(log.note);
    EXPECT_EQ(app.status->text, "Schedule \"job\" Run #5 complete: 3/3 keywords ranked");
  }
}

// A mark is recorded by what it holds: the count told is the results its log shows (a keyword
// whose QA check ran counts, as its row does), and counts that disagree, as only a damaged file
// gives, never make a run that did all it set out to.
TEST_F(ScheduleTick, AMarkIsToldByTheResultsItHolds) {
  const SysTime now = clock.now();
  struct Case {
    const char* what;
    uint64_t done, items;
    size_t results, history;
    std::optional<std::string> reason;  // the note's and the status line's; absent: complete
  };
  const Case cases[] = {
      {"during the first keyword's QA check", 0, 3, 1, 1, "1 of 3 keywords"},
      {"during the last keyword's QA check", 2, 3, 3, 3, "3 of 3 keywords"},
      {"every keyword done", 3, 3, 3, 2, std::nullopt},
      {"done beyond its items, nothing held", 99, 2, 0, 0, "0 of 2 keywords"},
      {"done beyond its items, some held", 99, 2, 1, 1, "1 of 2 keywords"},
      {"done beyond its items, all held", 99, 2, 2, 2, "2 of 2 keywords"},
      {"fewer results than done", 2, 2, 1, 1, "1 of 2 keywords"},
      {"results beyond done by two", 0, 3, 2, 0, "2 of 3 keywords"},
      {"results beyond its items", 1, 1, 3, 1, "3 of 3 keywords"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app->config.schedules.clear();
    app->config.history.clear();
    app->status.reset();
    ScheduleJob& job = add("job", "q1\nq2\nq3", now - hours(1));
    job.runs_completed = 4;
    const ScheduleRunMark mark = run_mark(job, c.items, c.done, c.results, c.history);
    app->config.schedule_run = mark;

    h.frame(*app);
    EXPECT_FALSE(app->config.schedule_run);
    const ScheduleJob& after = app->config.schedules.front();
    ASSERT_EQ(after.run_logs.size(), 1u);
    const ScheduleRunLog& log = after.run_logs.front();
    EXPECT_EQ(log.results, mark.log.results);
    EXPECT_EQ(after.runs_completed, 5u);
    expect_run_five_told(*app, log, c.reason);
    EXPECT_EQ(app->config.history.size(), c.history);
  }
}

// A mark read from a damaged file is held to its job before anything reads it: its results
// and history to the job's items, its counts to what the job holds, and its completion time to
// a time. A mark that names no items is a run cut short; like any run with a log it counts,
// so the next run takes the next number and a due job waits one interval.
TEST_F(ScheduleTick, AMarkReadFromTheFileIsHeldToItsJob) {
  const SysTime now = clock.now();
  const std::string video = "https://youtu.be/dQw4w9WgXcQ\nhttps://youtu.be/oHg5SJYRHA0";
  struct Case {
    const char* what;
    uint64_t items, done;
    size_t results, history;
    size_t kept;                        // results and history entries kept
    std::optional<std::string> reason;  // the note's and the status line's; absent: complete
    ScheduleKind kind = ScheduleKind::RankCheck;
    std::string completed_at = "2025-03-01 11:00:04";  // as the file has it
    std::string completed = "2025-03-01 11:00:04";     // the log's completion time, and the job's last run
  };
  const std::string long_time = "2025-03-01 11:00:04" + std::string(281, '9');
  const Case cases[] = {
      {"40 results on 3 keywords", 40, 40, 40, 40, 3, "3 of 3 keywords"},
      {"items beyond any count", UINT64_MAX, 1, 1, 1, 1, "1 of 3 keywords"},
      {"done beyond any count, all held", 3, UINT64_MAX, 3, 3, 3, "3 of 3 keywords"},
      {"no items and nothing done", 0, 0, 0, 0, 0, "0 of 3 keywords"},
      {"no items and two done", 0, 2, 2, 2, 2, "2 of 3 keywords"},
      {"no items, all done", 0, 3, 3, 3, 3, "3 of 3 keywords"},
      {"a completion time of 300 characters", 3, 3, 3, 3, 3, std::nullopt, ScheduleKind::RankCheck, long_time,
       "2025-03-01 11:00:00"},
      {"a completion time that is no time", 3, 1, 1, 1, 1, "1 of 3 keywords", ScheduleKind::RankCheck,
       "2025-02-30 11:00:04", "2025-03-01 11:00:00"},
      {"5 results on 2 videos", 5, 5, 5, 0, 2, "2 of 2 videos", ScheduleKind::QaOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app->config.schedules.clear();
    app->config.history.clear();
    app->status.reset();
    // Due: the run cut short must not make it start again at once.
    ScheduleJob& job = add("job", c.kind == ScheduleKind::QaOnly ? video : "q1\nq2\nq3", now - hours(1));
    job.kind = c.kind;
    job.runs_completed = 4;
    ScheduleRunMark mark = run_mark(job, c.items, c.done, c.results, c.kind == ScheduleKind::QaOnly ? 0 : c.history);
    mark.log.completed_at = c.completed_at;
    app->config.schedule_run = mark;
    // As the next start finds it.
    ASSERT_TRUE(save_config(app->config).ok());
    app->config = *read_config_file().config;

    h.frame(*app);
    EXPECT_FALSE(app->running_schedule_id);
    if (app->running_schedule_id) finish_run();
    EXPECT_FALSE(app->config.schedule_run);
    const ScheduleJob& after = app->config.schedules.front();
    ASSERT_EQ(after.run_logs.size(), 1u);
    const ScheduleRunLog& log = after.run_logs.front();
    // The next run is numbered after this one.
    EXPECT_EQ(schedule_next_run_number(after), log.run_number + 1);
    ASSERT_EQ(log.results.size(), c.kept);
    EXPECT_TRUE(std::equal(log.results.begin(), log.results.end(), mark.log.results.begin()));
    EXPECT_EQ(app->config.history.size(), c.kind == ScheduleKind::QaOnly ? 0 : c.kept);
    EXPECT_EQ(after.runs_completed, 5u);
    EXPECT_EQ(log.completed_at, c.completed);
    EXPECT_EQ(after.last_run_at, c.completed);
    expect_run_five_told(*app, log, c.reason);
    // The job's next run is one interval from now.
    EXPECT_EQ(after.next_run_rfc3339, format_rfc3339_local(now + minutes(60)));
    flush_config_saves();
    const auto saved = read_config_file().config;
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->schedule_run);
    EXPECT_EQ(saved->schedules.at(0).run_logs.front(), log);
  }
}

// A mark whose run its job holds a log of already (the same number and start) is taken away
// and nothing else: no second log, count, history or status line. A mark of the same number
// with another start is another run and is recorded.
TEST_F(ScheduleTick, AMarkOfARunRecordedAlreadyIsNotRecordedTwice) {
  const SysTime now = clock.now();
  struct Case {
    const char* what;
    std::string started_at;
    bool recorded;
  };
  const Case cases[] = {
      {"the same run", "2025-03-01 11:00:00", false},
      {"another run of that number", "2025-03-01 12:00:00", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app->config.schedules.clear();
    app->config.history.clear();
    app->status.reset();
    ScheduleJob& job = add("job", "q1\nq2", now + hours(1));
    job.runs_completed = 1;
    ScheduleRunLog stored{1, "2025-03-01 11:00:00", "2025-03-01 11:00:09", "Manual", {}};
    stored.note = "Cut short: the program closed after 0 of 2 keywords";
    job.run_logs.push_back(stored);
    const ScheduleJob before = job;
    ScheduleRunMark mark;
    mark.schedule_id = job.id;
    mark.items = 2;
    mark.log = ScheduleRunLog{1, c.started_at, "2025-03-01 11:00:09", "Manual", {}};
    mark.history.push_back(HistoryEntry{});
    app->config.schedule_run = mark;

    h.frame(*app);
    EXPECT_FALSE(app->config.schedule_run);
    const ScheduleJob& after = app->config.schedules.front();
    if (c.recorded) {
      ASSERT_EQ(after.run_logs.size(), 2u);
      EXPECT_EQ(after.runs_completed, 2u);
      EXPECT_EQ(app->config.history.size(), 1u);
      EXPECT_TRUE(app->status);
    } else {
      EXPECT_EQ(after, before);
      EXPECT_TRUE(app->config.history.empty());
      EXPECT_FALSE(app->status);
    }
    flush_config_saves();
    const auto saved = read_config_file().config;
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->schedule_run);
    EXPECT_EQ(saved->schedules.at(0).run_logs.size(), after.run_logs.size());
  }
}

TEST_F(ScheduleTick, WakesTheWindowOnlyWhileAScheduleIsLive) {
  auto wants_frame_within_a_second = [&] {
    h.repainter->clear_due(SteadyClock::now() + hours(1));
    run_schedule_tick(*app, *h.gui);
    const auto next = h.repainter->next_repaint();
    return next && *next <= SteadyClock::now() + milliseconds(1000);
  };
  EXPECT_FALSE(wants_frame_within_a_second());
  add("paused", "q", std::nullopt).enabled = false;
  EXPECT_FALSE(wants_frame_within_a_second());
  add("on", "q", clock.now() + hours(1));
  EXPECT_TRUE(wants_frame_within_a_second());

  // Signed out: the sign-in screen only, no run and no schedule wake-ups.
  app->config.schedules.back().next_run_rfc3339.reset();
  app->config.auth_token.clear();
  // The sign-in screen's sizes met for the first time ask for a frame at once, to show them baked.
  for (int i = 0; i < 3 && (i == 0 || h.gui->fonts().rebuild_pending()); ++i) h.frame(*app);
  h.repainter->clear_due(SteadyClock::now() + hours(1));
  h.frame(*app);
  EXPECT_FALSE(app->running_schedule_id);
  EXPECT_FALSE(h.repainter->next_repaint());
}

}  // namespace
}  // namespace vm
