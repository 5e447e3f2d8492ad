#pragma once
// Batch QA: up to 200 pasted videos QA-checked two at a time. The pool the two workers
// share, the worker, the start of a run with its checks, and the CSV export. The pump's
// side of the run's messages is in app/batch.h; the Batch tab draws it (batch_tab.h).
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app_cloud/qa_check.h"
#include "app_cloud/video_lines.h"
#include "cloud/qa_job.h"
#include "config/csv.h"

namespace vm {

// What the two workers of one run share; each holds a handle, the last one frees it.
struct BatchQaPool {
  std::vector<VideoLine> jobs;      // read only
  std::atomic<size_t> next{0};      // the next row to take
  std::atomic<size_t> live{2};      // workers still taking rows
  SharedFlag stop;                  // the App's batch_qa_stop
  // Copies made when the run starts.
  CloudConn conn;
  std::string proxy_country;
  bool watch = false;
  uint32_t watch_seconds = 0;       // 0: the whole video; else 5..900
  bool click_through = true;
  SortOrder sort = SortOrder::Relevance;
  UploadFilter upload_filter = UploadFilter::AnyTime;
  QaSource source = QaSource::Youtube;
  WorkerLink<AppMessage> link;
  std::string email;                // the account the checks are made for
  QaJobTiming timing;               // tests only: the job's clock and pauses
};

// The check of one row: rank 40 and a results page to click it from when the line has a
// keyword, else opened directly (rank 0); Google's Short videos with the Google source.
QaCheckOrder batch_qa_order(const BatchQaPool& pool, const VideoLine& line);

// The worker body: takes rows in order until none is left or the stop flag is set, each
// with BatchQaStarted, the check, then BatchQaResult; a refusal sets the stop flag. The
// last worker to end sends BatchQaFinished.
void run_batch_qa_worker(std::shared_ptr<BatchQaPool> pool);

// Why a run of these lines cannot start, in the order the checks are made; nothing when
// it can.
std::optional<std::string> batch_qa_refusal(const App& app, const std::vector<VideoLine>& lines);

// "Run Batch QA": the checks above (their text goes to the error banner), then the rows
// replace the old ones and two workers start. Ignored while a run is active. `timing` is
// for tests.
void start_batch_qa(App& app, GuiContext& gui, const QaJobTiming& timing = {});

// The user's keywords and the server's texts are free text, most of them always quoted;
// the video's id, its address and the screenshot's path are written as they are.
inline constexpr CsvColumn kBatchQaCsvColumns[] = {
    {"VideoID"},
    {"URL"},
    {"Keyword", kCsvFree, true},
    {"Result"},
    {"Title", kCsvFree, true},
    {"Channel", kCsvFree, true},
    {"Likes", kCsvFree, true},
    {"Subscribers", kCsvFree, true},
    {"OpenedFrom", kCsvFree},
    {"FailedChecks", kCsvFree, true},
    {"Screenshot", CsvKind::Exact, true}};
inline constexpr const char* kBatchQaCsvFileName = "velmora_batch_qa.csv";
// The header line, then one line per row in row order, each ended by a line feed.
std::string batch_qa_csv(const std::vector<BatchQaRow>& rows);
// The labels of the checks with the status "fail", joined by the separator.
std::string failed_check_labels(const QaReport& report, std::string_view separator);

// "Export CSV": the save dialog, then "Exported {}" on the status line or "Export
// failed: {}" in the error banner. Cancelling does nothing.
void export_batch_qa_csv(App& app);
void write_batch_qa_csv(App& app, const std::filesystem::path& path);

}  // namespace vm
