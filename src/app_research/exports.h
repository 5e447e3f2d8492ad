#pragma once
// The two research exports as bytes, their default file names, and writing them where the
// user chose. Fields holding the server's text are quoted so that a comma or a quote in
// one can never shift the columns.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "cloud/research.h"

namespace vm {

// The ranking videos of a report, advertisements included, in the report's order.
std::string competitor_csv(const ResearchReport& report);
// "velmora_research_{}.csv" with every character of the query that is not an ASCII letter
// or digit as "_".
std::string competitor_csv_file_name(std::string_view query);

// The volume rows, then the idea rows, in the server's order.
std::string keywords_csv(const KeywordsResult& result);
inline constexpr const char* kKeywordsCsvFileName = "velmora_keywords.csv";

// The save dialog with the default name and the CSV filter, then the bytes made only once
// a path is chosen. Cancelling does nothing.
void export_csv_with_dialog(App& app, std::string default_name, const std::function<std::string()>& bytes);
void export_competitor_csv(App& app, const ResearchReport& report);
void export_keywords_csv(App& app, const KeywordsResult& result);

// Writes the export at once; "Exported {}" with the path on the status line, or
// "Export failed: {}" with the system's reason in the error banner.
void write_research_export(App& app, const std::filesystem::path& path, std::string_view bytes);

}  // namespace vm
