#pragma once
// What workers send back to the GUI thread: one value per kind of result or progress,
// applied in sending order by the pump at the start of each frame.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/image.h"
#include "cloud/admin.h"
#include "cloud/api_replies.h"
#include "cloud/me.h"
#include "cloud/conn.h"
#include "cloud/research.h"
#include "config/app_config.h"
#include "config/history.h"
#include "config/qa_report.h"
#include "config/schedule.h"
#include "platform/result.h"
#include "platform/secret.h"
#include "search/search.h"

namespace vm {

// The details of the last successful search's request, shown in the Settings tab: the
// response without its query and videos.
struct RequestDiagnostics {
  std::optional<uint16_t> http_status;
  std::string provider_label;
  std::string target_url;
  std::string request_payload;
  std::string final_url;
  std::string location_label;
  std::string route_label;
  std::string parser_notes;
  uint64_t provider_elapsed_ms = 0;
  uint64_t total_elapsed_ms = 0;
  uint64_t html_bytes = 0;
  bool consent_wall = false;
  bool verified = false;
  uint64_t videos_in_page = 0;  // more than the results listed when the page was cut

  bool operator==(const RequestDiagnostics&) const = default;
};

RequestDiagnostics diagnostics_of(const SearchResponse& r);

// A client's new temporary password, shown once to the admin who reset it.
struct TempPasswordNotice {
  std::string email;
  SecretText password;  // shown on screen only, never saved or logged; wiped when it goes

  bool operator==(const TempPasswordNotice&) const = default;
};

// Whom a QA report belongs to: the account its check was made for (empty: the account whose
// reports are stored here) and the server's job that can bring it again (empty when none
// can, as when the server answered the start with the report itself).
struct QaReportOwner {
  std::string email;
  std::string job_id;
};

struct SearchFinished {
  Result<SearchResponse> result;
  bool cloud = false;  // a Cloud search, which the server counts
};
struct ScheduledQaReport {
  QaReport report;
  QaReportOwner owner;
};
struct BatchQaStarted {
  size_t index = 0;
};
struct BatchQaResult {
  size_t index = 0;
  CloudResult<QaReport> result;
  // The server's job when the failure left it running there: its report comes later.
  std::string open_job;
  QaReportOwner owner;
};
struct BatchQaFinished {};
struct ResearchFinished {
  CloudResult<ResearchReport> result;
  // A run the signed-in user started (not a stored report opened by its id).
  bool own_run = false;
};
struct ResearchHistoryLoaded {
  CloudResult<ListReply<ResearchReport>> result;
};
struct AdminResearchLoaded {
  CloudResult<ListReply<ResearchReport>> result;
  // The client the list was asked for ("" for all) and the load's number.
  std::string client_id;
  uint64_t seq = 0;
};
struct KeywordsFinished {
  CloudResult<KeywordsResult> result;
};
struct DataForSeoKeyResult {
  CloudResult<std::string> result;
};
struct SignInFinished {
  CloudResult<Me> result;
};
struct AccountLoaded {
  CloudResult<Me> result;
};
struct PasswordChanged {
  CloudResult<std::string> result;  // the new sign-in token
};
struct QaCheckFinished {
  std::string video_id;
  std::optional<size_t> batch_row;
  CloudResult<QaReport> result;
  uint64_t batch_generation = 0;  // the batch the row belongs to
  QaReportOwner owner;
};
struct QaReportLoaded {
  CloudResult<QaReport> result;
  bool for_screenshot = false;  // fetched by "Download Screenshot"
};
struct AdminLoaded {
  CloudResult<std::pair<AdminOverview, ListReply<AdminUser>>> result;
  uint64_t seq = 0;  // the load's number
};
struct AdminQaReportsLoaded {
  CloudResult<ListReply<QaReport>> result;
  std::string client_id;  // "" for all clients
  uint64_t seq = 0;
};
struct DevicesLoaded {
  std::string client_id;
  CloudResult<ListReply<Device>> result;
  uint64_t seq = 0;
};
struct QaProgress {
  std::string video_id;
  std::string stage;
};
struct OwnKeyResult {
  CloudResult<std::string> result;
};
struct ForgotPasswordFinished {
  CloudResult<std::string> result;
};
struct AdminActionFinished {
  CloudResult<std::string> result;
  std::optional<TempPasswordNotice> temp_password;
  // A failed save of the own-keys setting: the value the server still has.
  std::optional<bool> allow_own_keys_kept;
  // A form sent from the client editor, with the editor's opening it was sent from.
  std::optional<uint64_t> editor;
};
struct BatchRowStarted {
  size_t index = 0;
};
struct BatchRowFinished {
  size_t index = 0;
  Result<SearchResponse> result;
  bool cloud = false;  // a Cloud search, which the server counts
};
struct BatchFinished {};
struct ScheduleProgress {
  std::string schedule_id;
  size_t index = 0;  // from 0
  size_t count = 0;
  std::string text;
};
struct ScheduleRunFinished {
  std::string schedule_id;
  ScheduleRunLog log;
  std::vector<HistoryEntry> history;
};
struct ScheduleRunEnded {
  std::string schedule_id;
  std::string text;
};
// A schedule run as far as it has got: the settings file keeps it until the run ends.
struct ScheduleRunMarked {
  ScheduleRunMark mark;
};
struct ThumbnailLoaded {
  std::string video_id;
  ColorImage image;
};

// A QA check's job that the server took: pending until its report is stored.
struct QaJobTaken {
  std::string job_id;
  std::string video_id;
  std::string email;  // the account it was made for
};
// The worker that polled the job has ended without its report (a report's own message
// settles the job); `open`: the job may still run on the server, so it stays pending, its
// report to be fetched later.
struct QaJobEnded {
  std::string job_id;
  bool open = false;
};
// A pending job looked at again: its report, or why it ended without one; `open` while it
// still runs or could not be asked.
struct QaJobLooked {
  std::string job_id;
  std::string video_id;
  CloudResult<QaReport> result;
  bool open = false;
  std::string email;  // the account it was made for
};

// A QA screenshot file decoded on its worker: the picture, or why it is not shown (empty
// when the file is gone). `ticket` tells a decode from an older one of the same path.
struct QaScreenshotDecoded {
  std::string path;
  uint64_t ticket = 0;
  std::optional<ColorImage> image;
  std::string reason;
};

// A queued configuration save failed on the writer thread: what the settings banner says.
struct ConfigSaveFailed {
  std::string error;
  bool status_line = false;
  bool too_large = false;  // trying again cannot help (ConfigSaveError)
};
// A queued save succeeded after one that failed.
struct ConfigSaved {};

// A read of the settings file that the start could not open, made again on a worker.
struct ConfigReread {
  ConfigRead read;
};
// A save left the oldest schedule results out of the file to keep it within its limit.
struct ConfigTrimmed {
  ConfigTrim trim;
  bool status_line = false;
};

// The 38 kinds, in their order of declaration.
using AppMessage =
    std::variant<SearchFinished, ScheduledQaReport, BatchQaStarted, BatchQaResult, BatchQaFinished,
                 ResearchFinished, ResearchHistoryLoaded, AdminResearchLoaded, KeywordsFinished,
                 DataForSeoKeyResult, SignInFinished, AccountLoaded, PasswordChanged, QaCheckFinished,
                 QaReportLoaded, AdminLoaded, AdminQaReportsLoaded, DevicesLoaded, QaProgress,
                 OwnKeyResult, ForgotPasswordFinished, AdminActionFinished, BatchRowStarted,
                 BatchRowFinished, BatchFinished, ScheduleProgress, ScheduleRunFinished,
                 ScheduleRunEnded, ThumbnailLoaded, QaScreenshotDecoded, ConfigSaveFailed,
                 ConfigReread, ConfigTrimmed, ConfigSaved, QaJobTaken, QaJobEnded, QaJobLooked,
                 ScheduleRunMarked>;
static_assert(std::variant_size_v<AppMessage> == 38);

}  // namespace vm
