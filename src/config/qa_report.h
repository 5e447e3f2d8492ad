#pragma once
// A QA check report as the server sends it and as the configuration keeps it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"

namespace vm {

// How many checks a report keeps, from the server or the settings file: a check names a few
// things on the video's page (the player, play, subscribe, like, playback); past these the
// entries are dropped as they are read, so no report can fill the file (json::HeldList).
inline constexpr json::ListHold kQaChecks{50, "checks"};

struct QaCheck {
  std::string key;
  std::string label;
  std::string status;  // "pass", "fail" or "warn"; anything else is information only
  std::string detail;

  bool operator==(const QaCheck&) const = default;
};

struct QaReport {
  int64_t id = 0;  // the server's id; 0 when the report has none
  std::string video_id;
  std::string query;
  int64_t rank = 0;
  std::string url;
  std::string title;
  std::string channel;
  std::string subscribers;
  std::string likes;
  std::string views;
  bool shorts = false;
  std::string opened_from;  // "search" when reached through the results page
  bool passed = false;
  std::vector<QaCheck> checks;
  bool has_screenshot = false;
  std::string screenshot;  // base64 PNG; held in memory only, never written to the file
  std::string screenshot_error;
  std::string page_error;
  int64_t elapsed_ms = 0;
  std::string created_at;
  std::string user_email;
  bool ad_seen = false;
  bool ad_skipped = false;
  int64_t ad_seconds = 0;
  int64_t duration_seconds = 0;
  int64_t watch_requested = 0;
  int64_t watched_seconds = 0;
  bool live = false;
  std::string source;  // "youtube" or "google"
  int64_t google_rank = 0;
  std::string screenshot_path;  // local PNG saved from `screenshot`
  json::HeldLists held;         // what the reading left out of `checks` (never written)

  bool operator==(const QaReport&) const = default;
};

// One report at the reader's position (a configuration element or a server reply).
Status<> read_qa_report(json::Reader& r, QaReport& out);
// One report as a whole JSON text.
Result<QaReport> read_qa_report(std::string_view text);
// The `checks` member: an array of checks, or null for none.
Status<> read_qa_checks(json::Reader& r, std::vector<QaCheck>& out);

// A QA check the server took whose report has not reached the stored list yet: the job's
// id fetches it later (after a sign-out, a restart, or a check that ran past its deadline).
struct PendingQaJob {
  std::string job_id;
  std::string video_id;
  std::string email;  // the account the check was made for

  bool operator==(const PendingQaJob&) const = default;
};

// The longest job id the program keeps or asks for, in bytes. Ids are short tokens: a longer
// one could only fill the settings file and overflow the address it is polled at.
inline constexpr size_t kMaxQaJobIdBytes = 256;
inline bool qa_job_id_fits(std::string_view id) { return !id.empty() && id.size() <= kMaxQaJobIdBytes; }

// How many checks have exactly this status ("pass", "fail", "warn"; case counts).
size_t count_checks_with_status(const std::vector<QaCheck>& checks, std::string_view status);
// The report in one line: "QA passed · {} checks ok" (and ", {} warning(s)"), or
// "QA failed · {} failed, {} ok". Kept with rank-check results and shown on the status line.
std::string qa_summary_text(const QaReport& report);

}  // namespace vm

// Each member is held as it is read from the file; an id held is longer than any that fits,
// so it is never asked for.
template <>
struct vm::json::RecordTraits<vm::PendingQaJob> {
  using P = vm::PendingQaJob;
  using Line = HeldText<kMaxLineChars>;
  static constexpr std::string_view name = "PendingQaJob";
  static constexpr auto fields = std::make_tuple(field_with<HeldText<kMaxQaJobIdBytes + 1>>("job_id", &P::job_id),
                                                 field_with<Line>("video_id", &P::video_id),
                                                 field_with<Line>("email", &P::email));
};

// Every text but the screenshot and its saved path comes from the server: each is held to
// its place as it is read, from a reply or from the settings file.
template <>
struct vm::json::RecordTraits<vm::QaCheck> {
  using C = vm::QaCheck;
  using Line = HeldText<kMaxLineChars>;
  static constexpr std::string_view name = "QaCheck";
  static constexpr auto fields = std::make_tuple(
      field_with<Line>("key", &C::key), field_with<Line>("label", &C::label),
      field_with<Line>("status", &C::status), field_with<HeldText<kMaxMessageChars>>("detail", &C::detail));
};

// No key is required; `checks` takes null as none; `screenshot` is never written to disk.
template <>
struct vm::json::RecordTraits<vm::QaReport> {
  using Q = vm::QaReport;
  using Line = HeldText<kMaxLineChars>;
  using Message = HeldText<kMaxMessageChars>;
  static constexpr std::string_view name = "QaReport";
  static constexpr auto fields = std::make_tuple(
      field("id", &Q::id), field_with<Line>("video_id", &Q::video_id), field_with<Line>("query", &Q::query),
      field("rank", &Q::rank), field_with<HeldText<kMaxUrlChars>>("url", &Q::url),
      field_with<Line>("title", &Q::title), field_with<Line>("channel", &Q::channel),
      field_with<Line>("subscribers", &Q::subscribers), field_with<Line>("likes", &Q::likes),
      field_with<Line>("views", &Q::views), field("shorts", &Q::shorts),
      field_with<Line>("opened_from", &Q::opened_from), field("passed", &Q::passed),
      field_with<HeldList<kQaChecks>>("checks", &Q::checks, kDefault | kNullAsEmpty),
      field("has_screenshot", &Q::has_screenshot),
      field("screenshot", &Q::screenshot, kDefault | kNoWrite),
      field_with<Message>("screenshot_error", &Q::screenshot_error),
      field_with<Message>("page_error", &Q::page_error), field("elapsed_ms", &Q::elapsed_ms),
      field_with<Line>("created_at", &Q::created_at), field_with<Line>("user_email", &Q::user_email),
      field("ad_seen", &Q::ad_seen), field("ad_skipped", &Q::ad_skipped), field("ad_seconds", &Q::ad_seconds),
      field("duration_seconds", &Q::duration_seconds),
      field("watch_requested", &Q::watch_requested),
      field("watched_seconds", &Q::watched_seconds), field("live", &Q::live),
      field_with<Line>("source", &Q::source), field("google_rank", &Q::google_rank),
      field("screenshot_path", &Q::screenshot_path));
  static constexpr auto held = &Q::held;
};
