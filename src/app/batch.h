#pragma once
// The batch rank tracker: many queries checked for one target in one run. The pasted
// lines, the worker that searches them one after another, what the pump does with its
// messages, the summary and the CSV export; the Batch tab draws them (batch_card.h).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/exports.h"
#include "app/hooks.h"
#include "search/search.h"

namespace vm {

// One query per line; "query | target" gives the line its own target (split at the first
// "|"), else the default target (trimmed by the caller) holds. Blank lines and lines
// without a query are skipped; every other line is a Pending row, in input order.
std::vector<BatchRow> parse_batch_queries(std::string_view text, std::string_view default_target);

// The search every row of a batch started now runs, the query left empty: the connection
// and Cloud options from the configuration, sort and time filter from the Search tab.
SearchRequest batch_search_template(const App& app);

// The worker: before each query the cancel flag is read (a set flag ends the loop), then
// BatchRowStarted, one search and BatchRowFinished; BatchFinished once at the end. Runs
// on its own thread; `endpoints` is for tests.
void batch_search_worker(std::vector<std::string> queries, SearchRequest request, SharedFlag cancel,
                         WorkerLink<AppMessage> link, SearchEndpoints endpoints = {});

// "Run Batch Check": refused in Cloud mode without a session or without a query (a text
// in the error banner); otherwise the rows replace the old ones and the worker starts.
// Ignored while a batch runs.
void start_batch(App& app, GuiContext& gui);

// What the pump does with the worker's messages. A finished row is matched against its
// target and enters the history; with QA in batch on and the target found, the QA check
// of the video for that row is returned for the caller to start.
void apply_batch_row_started(App& app, const BatchRowStarted& message);
std::optional<QaCheckStart> apply_batch_row_finished(App& app, BatchRowFinished& message);
void apply_batch_finished(App& app);

// Whether a QA report for that row of that batch belongs there: the batch is the current
// one and the row found exactly that video.
bool batch_row_takes_qa_report(const App& app, size_t row, uint64_t generation, std::string_view video_id);

struct BatchSummary {
  size_t found = 0;      // Done, found, with a rank
  size_t not_found = 0;  // Done, not found
  size_t errors = 0;
  std::optional<uint64_t> best_rank;  // when found > 0
  float average_rank = 0;
};
BatchSummary batch_summary(const std::vector<BatchRow>& rows);
// Rows that have an outcome (Done or Error).
size_t batch_rows_finished(const std::vector<BatchRow>& rows);

// Queries, targets and titles are free text, and so is MatchReason, which holds an error
// row's text; the address is written as it is.
inline constexpr CsvColumn kBatchCsvColumns[] = {
    {"Query", kCsvFree},        {"TargetInput", kCsvFree}, {"Status"},            {"Rank"},     {"TotalResults"},
    {"MatchedTitle", kCsvFree}, {"MatchedURL"},         {"MatchReason", kCsvFree}, {"ElapsedMs"}};
inline constexpr const char* kBatchCsvFileName = "velmora_batch.csv";
// The header line, then one line per row in list order; each line ends with a line feed.
std::string batch_csv(const std::vector<BatchRow>& rows);

// What the pump does with the batch QA workers' messages. A report is stored with the QA
// reports and ends its row Done; any failure ends its row Failed with its text. A refusal
// also stops the run and is returned: the caller signs out with its message.
void apply_batch_qa_started(App& app, const BatchQaStarted& message);
std::optional<std::string> apply_batch_qa_result(App& app, BatchQaResult& message);
// The run is over: "Batch QA complete: {}/{} passed" on the status line.
void apply_batch_qa_finished(App& app);
// What a check whose job the server still runs says of itself: its report comes later.
std::string qa_report_later_text(const CloudError& e);
// A row whose report is kept for the account that was signed out: with its job, or without
// one that could bring it again.
inline constexpr std::string_view kQaReportAfterSignInText =
    "Signed out before the check finished. Its report will appear in the QA Checks tab after you sign in.";
inline constexpr std::string_view kQaSignedOutText = "Signed out before the check finished.";
size_t batch_qa_rows_finished(const std::vector<BatchQaRow>& rows);
size_t batch_qa_rows_passed(const std::vector<BatchQaRow>& rows);
size_t batch_qa_rows_running(const std::vector<BatchQaRow>& rows);
size_t batch_rows_searching(const std::vector<BatchRow>& rows);

// What a run's control row says once its cancel was taken and the work under way is awaited:
// "Cancelling: waiting for {} {} in progress" with the count and the noun (`one` or `many`
// by the count), or "Cancelling…" when nothing is under way any more.
std::string cancelling_text(size_t in_progress, std::string_view one, std::string_view many);

inline constexpr ExportFile kBatchCsvFile{"Batch CSV", kBatchCsvFileName, "CSV", "csv"};
// "Export Batch CSV": the save dialog, then "Exported Batch CSV to {}" on the status line or
// "Failed saving Batch CSV: {}" in the error banner. Cancelling does nothing.
void export_batch_csv(App& app);

}  // namespace vm
