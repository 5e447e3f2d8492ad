/*
 * Builds deterministic AppConfig values. SampleRng, seeded with a fixed number, drives every
 * random choice in sample_full_config, and the sample_* helpers draw from it in a fixed order. Any
 * change in the order or number of draws therefore shifts every later value. schedule_with_runs
 * and config_with_runs build schedules without randomness, sized by run and keyword counts, so a
 * record's weight follows from those counts. ScopedLimit sets the configuration file limit for a
 * scope and puts kMaxConfigFileBytes back at its end.
 */
#pragma once
// A full, realistic configuration: 150 history entries, 200 QA reports and several
// schedules with run logs, texts with quotes, backslashes, control bytes and non-ASCII.
// Deterministic, so tests and the benchmark see the same record.
#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "config/app_config.h"

namespace vm::test {

// A server address the configuration may name; nothing is sent to it.
constexpr const char* kApi = "http://127.0.0.1:9";

// A 64-bit linear congruential generator: next multiplies and adds fixed constants with
// wrap-around, then returns the state shifted right by 17. Results stay below 2^47, and the low
// state bits, which have the shortest cycles in a power-of-two modulus generator, never reach
// callers.
class SampleRng {
 public:
  explicit SampleRng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
    return s_ >> 17;
  }
  // Returns a value in [0, n); n must be nonzero.
  uint64_t below(uint64_t n) { return next() % n; }
  // Takes the lowest bit of next, which is state bit 17.
  bool coin() { return next() & 1; }

 private:
  uint64_t s_;
};

// Zero words gives an empty string, and the separating space goes before every word but the first.
inline std::string sample_text(SampleRng& r, size_t words) {
  static const char* const kWords[] = {
      "rank", "tracker", "how", "to", "bake", "bread", "\u00e9t\u00e9", "\u65e5\u672c\u8a9e",
      "quote\"d", "back\\slash", "tab\there", "line\nbreak", "emoji\U0001F600", "a/b", "100%",
      "<tag>", "caf\u00e9", "ctl\x01", "del\x7f", "review", "2025", "best", "guide"};
  std::string out;
  for (size_t i = 0; i < words; ++i) {
    if (i) out += ' ';
    out += kWords[r.below(std::size(kWords))];
  }
  return out;
}

// sizeof-style counting of kAlphabet would include its terminating NUL, which is why the draw uses
// below(64) and the index never lands on it.
inline std::string sample_video_id(SampleRng& r) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string id;
  for (int i = 0; i < 11; ++i) id += kAlphabet[r.below(64)];
  return id;
}

// The day is capped at 28 so every month gives a valid date. The formatted text is 19 characters,
// well inside the 32-byte buffer.
inline std::string sample_stamp(SampleRng& r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2025-%02u-%02u %02u:%02u:%02u", unsigned(1 + r.below(12)),
                unsigned(1 + r.below(28)), unsigned(r.below(24)), unsigned(r.below(60)),
                unsigned(r.below(60)));
  return buf;
}

// Draws happen in this order and only when a branch is taken, so found entries consume extra
// draws. found is true for two of the three values below(3) can give.
inline HistoryEntry sample_history_entry(SampleRng& r) {
  HistoryEntry h;
  h.timestamp = sample_stamp(r);
  h.query = sample_text(r, 1 + r.below(6));
  h.target_input = r.coin() ? "https://www.youtube.com/watch?v=" + sample_video_id(r)
                            : sample_text(r, 3);
  h.found = r.below(3) != 0;
  if (h.found) {
    // Entries not found keep HistoryEntry's defaults for rank and the match fields.
    h.rank = 1 + r.below(120);
    h.matched_title = sample_text(r, 8);
    h.matched_video_id = sample_video_id(r);
    h.match_reason = r.coin() ? "Exact video ID" : "Fuzzy title 0.82";
  }
  h.total_results = 20 + r.below(200);
  h.proxy_country = r.coin() ? "Local connection" : "United States (US)";
  h.request_mode = r.coin() ? RequestMode::Browser : RequestMode::Request;
  h.elapsed_ms = r.next() % 100000;
  return h;
}

inline QaReport sample_qa_report(SampleRng& r, int64_t id) {
  QaReport q;
  q.id = id;
  q.video_id = sample_video_id(r);
  q.query = sample_text(r, 4);
  // Gives -1 through 58.
  q.rank = static_cast<int64_t>(r.below(60)) - 1;
  q.url = "https://www.youtube.com/watch?v=" + q.video_id;
  q.title = sample_text(r, 9);
  q.channel = sample_text(r, 2);
  q.subscribers = "1.2M subscribers";
  q.likes = "12K";
  q.views = "1,234,567 views";
  q.shorts = r.coin();
  q.opened_from = r.coin() ? "search" : "direct";
  q.passed = r.coin();
  static const char* const kKeys[] = {"player", "play", "playable", "subscribe", "like", "video"};
  static const char* const kStatus[] = {"pass", "fail", "warn", "info"};
  for (const char* key : kKeys) {
    // One check per key, six in all, each with one of four statuses.
    q.checks.push_back({key, std::string("Check ") + key, kStatus[r.below(4)], sample_text(r, 5)});
  }
  q.has_screenshot = r.coin();
  q.screenshot_error = q.has_screenshot ? "" : "Screenshot timed out";
  q.page_error = r.below(10) == 0 ? sample_text(r, 3) : "";
  q.elapsed_ms = static_cast<int64_t>(r.below(120000));
  q.created_at = "2025-03-14T09:26:53.123Z";
  q.user_email = "user@example.com";
  q.ad_seen = r.coin();
  // The && short-circuits, so an unseen ad draws no coin and does not shift later values.
  q.ad_skipped = q.ad_seen && r.coin();
  q.ad_seconds = q.ad_seen ? static_cast<int64_t>(r.below(30)) : 0;
  q.duration_seconds = static_cast<int64_t>(r.below(4000));
  q.watch_requested = 60;
  q.watched_seconds = static_cast<int64_t>(r.below(61));
  q.live = r.below(20) == 0;
  q.source = r.coin() ? "youtube" : "google";
  // This compares the source set just above; a youtube-sourced report gets google_rank 0 without a
  // draw.
  q.google_rank = q.source == "google" ? static_cast<int64_t>(r.below(10)) : 0;
  q.screenshot_path = q.has_screenshot ? "/home/user/Velmora/qa_screenshots/qa_" +
                                             std::to_string(id) + "_20250314_092653.png"
                                       : "";
  return q;
}

inline ScheduleKeywordResult sample_keyword_result(SampleRng& r) {
  ScheduleKeywordResult k;
  k.query = sample_text(r, 3);
  k.target_input = sample_video_id(r);
  k.found = r.coin();
  if (k.found) {
    k.rank = 1 + r.below(100);
    k.matched_title = sample_text(r, 7);
    k.matched_url = "https://www.youtube.com/watch?v=" + k.target_input;
    k.match_reason = "Exact video ID";
    if (r.coin()) {
      k.qa_passed = r.coin();
      k.qa_summary = "5 pass, 1 warn";
    }
  } else if (r.coin()) {
    k.error = "YouTube request failed: timed out";
  }
  // prev_rank is drawn for about half the results, whether or not the result was found.
  if (r.coin()) k.prev_rank = 1 + r.below(100);
  k.total_results = 20 + r.below(100);
  k.elapsed_ms = r.below(60000);
  return k;
}

inline ScheduleJob sample_schedule(SampleRng& r, int index, size_t logs, size_t keywords) {
  ScheduleJob j;
  // Indexes 2, 5, 8 and so on are QaOnly; among indexes 0 to 4 only index 2 is.
  j.kind = index % 3 == 2 ? ScheduleKind::QaOnly : ScheduleKind::RankCheck;
  j.run_qa = r.coin();
  j.qa_every = 1 + static_cast<uint32_t>(r.below(5));
  j.watch = r.coin();
  j.watch_seconds = 30 + static_cast<uint32_t>(r.below(100));
  j.qa_source = j.kind == ScheduleKind::QaOnly ? QaSource::Google : QaSource::Youtube;
  // The suffix is 10 + index, so indexes 0 to 4 give suffixes 10 to 14 and distinct ids.
  j.id = "sched_17419444131" + std::to_string(10 + index);
  j.name = "Monitor " + std::to_string(index) + " " + sample_text(r, 2);
  j.target_input = sample_video_id(r);
  // Each keyword adds a three-word text, a separator and a line break, so keywords_text holds
  // `keywords` lines.
  for (size_t k = 0; k < keywords; ++k) j.keywords_text += sample_text(r, 3) + " | \n";
  j.interval_minutes = 15 + r.below(1440);
  // Gives 0, 50 or 100.
  j.max_runs = static_cast<uint32_t>(r.below(3)) * 50;
  // runs_completed is at least `logs`, so the run numbers counted down below stay at 1 or more.
  j.runs_completed = static_cast<uint32_t>(logs + r.below(10));
  j.enabled = index != 1;
  j.proxy_country = index % 2 ? "Germany" : "UnitedStates";
  j.request_mode = index % 2 ? RequestMode::Browser : RequestMode::Request;
  j.scroll_count = static_cast<uint8_t>(r.below(256));
  // These casts rely on SortOrder's four and UploadFilter's six variants having values 0 upward.
  j.sort = static_cast<SortOrder>(r.below(4));
  j.upload_filter = static_cast<UploadFilter>(r.below(6));
  j.include_shorts = r.coin();
  // Only enabled schedules get a next run; index 1 is disabled and keeps it unset.
  if (j.enabled) j.next_run_rfc3339 = "2025-03-14T10:26:53.123456700+01:00";
  for (size_t l = 0; l < logs; ++l) {
    ScheduleRunLog log;
    log.run_number = static_cast<uint32_t>(j.runs_completed - l);
    log.started_at = sample_stamp(r);
    log.completed_at = sample_stamp(r);
    log.trigger = r.coin() ? "Scheduled" : "Manual";
    for (size_t k = 0; k < keywords; ++k) log.results.push_back(sample_keyword_result(r));
    j.run_logs.push_back(std::move(log));
  }
  // front is the first log pushed, the one with the highest run number, so last_run_at is the
  // newest run's completion.
  if (!j.run_logs.empty()) j.last_run_at = j.run_logs.front().completed_at;
  return j;
}

// The full file: both bounded lists at their bounds and five schedules with run logs.
inline AppConfig sample_full_config() {
  // The fixed seed makes every call return an identical record.
  SampleRng r(20250314);
  AppConfig c;
  c.provider = Provider::Cloud;
  c.api_url = "https://api.velmora.example";
  c.auth_token = "tok_0123456789abcdef";
  c.device_id = "vl-0123456789abcdef0123456789abcdef";
  c.last_email = "user@example.com";
  c.qa_watch = true;
  c.qa_watch_seconds = 90;
  c.batch_qa_source = QaSource::Google;
  c.proxy_country = "Auto";
  c.request_mode = RequestMode::Browser;
  c.scroll_count = 12;
  c.target_input_mode = TargetInputMode::Title;
  c.title_match_mode = TitleMatchMode::Contains;
  c.fuzzy_threshold = 0.75f;
  // Every seventh report (i = 0, 7, 14 ...) gets id 0; the rest get 5000 - i, so i = 1 gives 4999.
  // Reports are drawn before history, so that order fixes both lists.
  for (int i = 0; i < 200; ++i) c.qa_reports.push_back(sample_qa_report(r, i % 7 == 0 ? 0 : 5000 - i));
  for (int i = 0; i < 150; ++i) c.history.push_back(sample_history_entry(r));
  // Index 3 has no logs, so its last_run_at stays unset. With 8 keywords per run, index 0 alone
  // holds 800 keyword results.
  const size_t logs[] = {100, 40, 12, 0, 3};
  for (int i = 0; i < 5; ++i) c.schedules.push_back(sample_schedule(r, i, logs[i], 8));
  c.pending_qa_jobs = {{"qa_job_41", "dQw4w9WgXcQ", "user@example.com"},
                       {"job \"7\" / caf\u00e9", "-69HtD2X26k", "Other@Example.com"}};
  return c;
}

// Sets the limit reads and saves keep to for the scope.
struct ScopedLimit {
  // The destructor restores kMaxConfigFileBytes, not whatever limit was in force before. Two
  // nested ScopedLimits therefore end with the default, not the outer limit.
  explicit ScopedLimit(uint64_t bytes) { set_config_file_limit(bytes); }
  ~ScopedLimit() { set_config_file_limit(kMaxConfigFileBytes); }
  // Copying is deleted so the default is restored only once, by the one object that set the limit.
  ScopedLimit(const ScopedLimit&) = delete;
  ScopedLimit& operator=(const ScopedLimit&) = delete;
};

// Schedule `index` with `runs` runs (newest first, as the program keeps them), each run with
// a found result for each of `keywords` keywords: a record that weighs its runs' results.
inline ScheduleJob schedule_with_runs(int index, uint32_t runs, int keywords) {
  ScheduleJob job = new_schedule_job();
  job.id = "sched_" + std::to_string(index);
  // Counting down leaves run_logs newest first. If runs is 0 the loop never starts; otherwise it
  // stops after run 1, because the check fails once run reaches 0.
  for (uint32_t run = runs; run >= 1; --run) {
    ScheduleRunLog log;
    log.run_number = run;
    // Day and hour come from the run number: run 100 gives day 5 at 04:00, and run 23 gives day 1
    // at 23:00.
    log.started_at = fmt::format("2025-03-{:02} {:02}:00:00", 1 + run / 24, run % 24);
    log.completed_at = fmt::format("2025-03-{:02} {:02}:00:30", 1 + run / 24, run % 24);
    log.trigger = "Scheduled";
    for (int k = 0; k < keywords; ++k) {
      ScheduleKeywordResult r;
      r.query = fmt::format("keyword {} of job {}", k, index);
      r.target_input = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
      r.found = true;
      // A rank of k + 1 differs between the keywords of one run but repeats in every run.
      r.rank = k + 1;
      r.total_results = 20;
      r.matched_title = "A title long enough to weigh something in the file";
      r.elapsed_ms = 1234;
      log.results.push_back(std::move(r));
    }
    job.run_logs.push_back(std::move(log));
  }
  return job;
}

// `jobs` schedules of `runs` runs each, as schedule_with_runs makes them, signed in.
inline AppConfig config_with_runs(int jobs, int keywords, uint32_t runs = 100) {
  // Only auth_token and schedules differ from the values app_config_default gives.
  AppConfig c = app_config_default();
  c.auth_token = "token-1";
  for (int j = 0; j < jobs; ++j) c.schedules.push_back(schedule_with_runs(j, runs, keywords));
  return c;
}

}  // namespace vm::test
