#pragma once
// What the window exports and how: the texts of the results (JSON, CSV) and of the history
// (CSV), built without a window; and one way of saving any export (the save dialog, the
// file written byte for byte, the outcome on the status line or in the error banner).
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "config/csv.h"

namespace vm {

// The results as a JSON array pretty-printed with two spaces, each object's members in
// the order of VideoResult, no line feed after the final "]".
std::string results_json(const std::vector<VideoResult>& results);
// The header line, then one line per result; IsTargetMatch is "true" for the ids given.
// Every line ends with a line feed.
std::string results_csv(const std::vector<VideoResult>& results, const std::set<std::string, std::less<>>& matched_ids);
// The header line, then one line per entry in list order (newest first).
std::string history_csv(const std::vector<HistoryEntry>& history);

// The columns of the two CSV files; YouTube's and the user's texts are free text.
inline constexpr CsvColumn kResultsCsvColumns[] = {
    {"Rank"},          {"Position"},          {"IsTargetMatch"},   {"VideoID"},
    {"Type"},          {"Title", kCsvFree},      {"Channel", kCsvFree},  {"Views", kCsvFree},
    {"Duration", kCsvFree}, {"Published", kCsvFree}, {"URL"}};
inline constexpr CsvColumn kHistoryCsvColumns[] = {
    {"Timestamp"},       {"Query", kCsvFree},       {"Target", kCsvFree}, {"Found"},
    {"Rank"},            {"TotalResults"},       {"MatchedTitle", kCsvFree}, {"MatchedVideoID"},
    {"MatchReason"},     {"ProxyCountry"},       {"Mode"},          {"ElapsedMs"}};

// One kind of export file.
struct ExportFile {
  std::string_view label;         // in "Exported {} to {}" and "Failed saving {}: {}"
  std::string_view default_name;  // offered by the dialog
  std::string_view filter_name;   // the dialog's one file type
  std::string_view extension;
  // In "Exported {} to {}" instead of `label`, when given.
  std::string_view saved_label = {};
};

inline constexpr ExportFile kResultsJsonFile{"JSON", "velmora_results.json", "JSON", "json"};
inline constexpr ExportFile kResultsCsvFile{"CSV", "velmora_results.csv", "CSV", "csv"};
inline constexpr ExportFile kHistoryCsvFile{"History CSV", "velmora_history.csv", "CSV", "csv"};

enum class ExportOutcome { Saved, Cancelled, Failed };

// Asks for a place in the save dialog (the frame waits for it) and writes the text there,
// creating or replacing the file. Saved: "Exported {} to {}" on the status line. Failed
// (no dialog, or the write): "Failed saving {}: {}" in the error banner. Cancelled: nothing.
ExportOutcome save_export(App& app, const ExportFile& file, std::string_view text);

// The results actions. The exports cover every result, whatever the filter shows; without
// results they only say "No results to export.".
void export_results_json(App& app);
void export_results_csv(App& app);
void copy_result_links(App& app);

}  // namespace vm
