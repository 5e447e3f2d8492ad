#pragma once
// QA checks run as server jobs: start the job, then poll it every 2 seconds until it is done,
// fails, the server refuses, the polls fail too often, or the deadline passes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/conn.h"
#include "config/qa_report.h"
#include "json/codec.h"

namespace vm {

// One QA check order, built by the application's QA check starters; read only here.
struct QaRequest {
  std::string video_id;
  std::string search_url;  // empty for the source "google" and when there is no query
  std::string query;
  std::string title;
  std::string country;
  std::string source;  // "youtube" or "google"
  uint64_t rank = 0;
  uint32_t watch_seconds = 0;  // 0: the whole video
  bool click_through = false;
  bool watch = false;
};

// The reply to the start request ("struct Start").
struct QaStart {
  std::optional<QaReport> report;  // the finished report when the server ran the check at once
  std::string job_id;
};

// The reply to one poll ("struct Job").
struct QaJobState {
  std::string status;  // "done", "error"; anything else: still running
  std::string stage;
  std::optional<QaReport> report;
  std::string error;
  uint16_t error_status = 0;
};

inline constexpr uint32_t kQaStartTimeoutSeconds = 200;
inline constexpr uint32_t kQaPollTimeoutSeconds = 30;
inline constexpr int kQaMaxFailedPolls = 8;
inline constexpr std::chrono::seconds kQaPollInterval{2};
// The failure of a job that ended in "error" with a blank error text.
inline constexpr std::string_view kQaJobFailedText = "The QA check failed on the server.";
// The failure of a start whose job id is longer than any id (kMaxQaJobIdBytes): such a job is
// neither polled nor kept.
inline constexpr std::string_view kQaJobIdTooLongText = "The server sent a QA job id longer than 256 bytes.";
static_assert(kMaxQaJobIdBytes == 256, "kQaJobIdTooLongText names the limit");

// The body of the start request: the order's ten members and "async": true.
nlohmann::json qa_start_body(const QaRequest& order);
// Whole seconds the client waits for a job: 420, plus the watch time (at most 900) when the
// order watches; 1320 for the whole video.
uint64_t qa_deadline_seconds(const QaRequest& order);

// The clock and the pause between polls; tests put in their own.
struct QaJobTiming {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;
};

inline constexpr std::string_view kQaDeadlineText =
    "The QA check is taking too long. Its report will appear in the QA Checks tab when it finishes.";

// What the caller learns of the job itself. Once the server has taken the job, its report
// can always be fetched by its id, so the id is worth keeping until the report is in.
struct QaJobTicket {
  // Called once with the job's id when the server takes it, before the first poll.
  std::function<void(const std::string& job_id)> on_taken;
  std::string job_id;
  // After a failure: the job may still run on the server (the polls were refused, failed
  // too often or ran past the deadline), its report to be fetched later by the id.
  bool open = false;
};

// Runs one QA check to its report. `on_stage` gets every non-empty stage text of a
// successful poll, on the calling thread; it must not block.
CloudResult<QaReport> run_qa_job(const CloudConn& conn, const QaRequest& order,
                                 const std::function<void(std::string_view)>& on_stage,
                                 const QaJobTiming& timing = {}, QaJobTicket* ticket = nullptr);
// Polls a job the server took earlier until it ends, as run_qa_job does after its start,
// with a deadline of its own from now.
CloudResult<QaReport> poll_qa_job(const CloudConn& conn, const QaRequest& order, const std::string& job_id,
                                  const std::function<void(std::string_view)>& on_stage,
                                  const QaJobTiming& timing = {}, QaJobTicket* ticket = nullptr);
// One look at a job the server took earlier.
CloudResult<QaJobState> fetch_qa_job(const CloudConn& conn, const std::string& job_id);
// The outcome of a job's state: its report, or why it ended without one; nothing while it
// still runs.
std::optional<CloudResult<QaReport>> qa_job_outcome(QaJobState& job);

}  // namespace vm

template <>
struct vm::json::RecordTraits<vm::QaStart> {
  static constexpr std::string_view name = "Start";
  static constexpr auto fields =
      std::make_tuple(field("report", &QaStart::report), field("job_id", &QaStart::job_id));
};

template <>
struct vm::json::RecordTraits<vm::QaJobState> {
  static constexpr std::string_view name = "Job";
  static constexpr auto fields = std::make_tuple(
      field_with<HeldText<kMaxLineChars>>("status", &QaJobState::status), field_with<HeldText<kMaxLineChars>>("stage", &QaJobState::stage),
      field("report", &QaJobState::report), field_with<HeldText<kMaxMessageChars>>("error", &QaJobState::error),
      field("error_status", &QaJobState::error_status));
};
