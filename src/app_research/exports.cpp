/*
 * Turns a research report's ranking videos and a keyword result into CSV text, and writes that
 * text to a path the user picks. competitor_csv and keywords_csv build the header from a column
 * table, then add one line per row through append_csv_line, which gets the same table so each
 * field follows its column's rules. export_csv_with_dialog asks for the path first and only then
 * calls the byte builder. It hands the text to write_research_export, which reports success on the
 * status line and failure in app.error.
 */
#include "app_research/exports.h"

#include <fmt/format.h>

#include <cmath>

#include "app_research/format.h"
#include "config/csv.h"
#include "platform/files.h"
#if __has_include("platform/save_dialog.h")
#include "platform/save_dialog.h"
#define VELMORA_HAS_SAVE_DIALOG 1
#endif

namespace vm {
namespace {

// A decimal with that many places; a value that is no finite number leaves the field empty.
std::string decimal(double v, int places) {
  // A NaN or infinite views-per-day or CPC becomes an empty field. Any place count other than 1
  // gives two decimals.
  if (!std::isfinite(v)) return {};
  return places == 1 ? fmt::format("{:.1f}", v) : fmt::format("{:.2f}", v);
}

// Tags are joined in their order with "; ", so {"a", "b"} gives "a; b" and an empty list gives an
// empty field.
std::string join_tags(const std::vector<std::string>& tags) {
  std::string out;
  for (const std::string& t : tags) {
    if (!out.empty()) out += "; ";
    out += t;
  }
  return out;
}

// The server's words, titles, channels, tags and keywords are free text; ids, addresses
// and figures are written as they are.
constexpr CsvColumn kCompetitorColumns[] = {
    {"Rank"},  {"Type", kCsvFree},  {"VideoID"},   {"Title", kCsvFree, true}, {"URL"},      {"Channel", kCsvFree, true},
    {"Views"}, {"ViewsPerDay"},     {"AgeDays"},   {"DurationSec"},           {"Shorts"},   {"ExactPhraseInTitle"},
    {"Likes"}, {"Comments"},        {"Subscribers"}, {"Tags", kCsvFree, true}};
constexpr CsvColumn kKeywordColumns[] = {{"Keyword", kCsvFree, true}, {"Type"},       {"SearchVolume"},
                                         {"CPC"},                     {"Competition", kCsvFree}, {"CompetitionIndex"},
                                         {"Difficulty"},              {"Intent", kCsvFree}};

// Figures use fmt's default form, so counts have no grouping separators and a bool reads true or
// false.
template <class T>
std::string figure(const T& v) {
  return fmt::format("{}", v);
}

// Every row gets the same type text, which keywords_csv sets to "volume" or "idea" so both lists
// can share one file. CPC keeps two decimals.
void append_keyword_rows(std::string& out, const std::vector<KeywordVolume>& rows, std::string_view type) {
  for (const KeywordVolume& k : rows) {
    append_csv_line(out, kKeywordColumns,
                    {k.keyword, type, figure(k.search_volume), decimal(k.cpc, 2), k.competition,
                     figure(k.competition_index), figure(k.difficulty), k.intent});
  }
}

}  // namespace

// Rows follow the report's video order, with no sorting or filtering, after a header line ended by
// a newline.
std::string competitor_csv(const ResearchReport& report) {
  std::string out = csv_header(kCompetitorColumns);
  out += '\n';
  for (const ResearchVideo& v : report.videos) {
    append_csv_line(out, kCompetitorColumns,
                    {figure(v.rank), v.type, v.video_id, v.title, v.url, v.channel, figure(v.views),
                     decimal(v.views_per_day, 1), figure(v.age_days), figure(v.duration_sec), figure(v.shorts),
                     figure(v.title_has_query), figure(v.likes), figure(v.comments), figure(v.subscribers),
                     join_tags(v.tags)});
  }
  return out;
}

std::string competitor_csv_file_name(std::string_view query) {
  std::string name;
  // One "_" per character, so a multi-byte character gives one too.
  for (size_t i = 0; i < query.size();) {
    const unsigned char c = static_cast<unsigned char>(query[i]);
    size_t len = 1;
    // The lead byte gives the sequence length: 0xF0 to 0xF4 give four bytes, other bytes from 0xE0
    // give three, and 0xC2 to 0xDF give two. Any other byte, including a stray continuation byte,
    // counts as one.
    if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC2 && c < 0xE0) {
      len = 2;
    }
    // A sequence is one character only when its continuation bytes are there.
    for (size_t k = 1; k < len; ++k) {
      // A missing or wrong continuation byte drops the length back to 1, so a broken sequence is
      // consumed byte by byte and each byte becomes its own "_".
      if (i + k >= query.size() || (static_cast<unsigned char>(query[i + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    }
    // Only the sequence's first byte is tested, and a multi-byte lead is never ASCII. So "café 1"
    // gives "caf__1": one "_" for the two-byte é and one for the space.
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    name += alnum ? char(c) : '_';
    i += len;
  }
  return fmt::format("velmora_research_{}.csv", name);
}

std::string keywords_csv(const KeywordsResult& result) {
  std::string out = csv_header(kKeywordColumns);
  out += '\n';
  append_keyword_rows(out, result.volumes, "volume");
  append_keyword_rows(out, result.ideas, "idea");
  return out;
}

void export_csv_with_dialog(App& app, std::string default_name, const std::function<std::string()>& bytes) {
#ifdef VELMORA_HAS_SAVE_DIALOG
  const SaveDialogResult chosen = show_save_dialog(SaveDialogRequest{std::move(default_name), "CSV", "csv"});
  // A failing dialog sets the error banner. An ok result with no path means the user cancelled.
  if (!chosen.ok()) {
    app.error = fmt::format("Export failed: {}", chosen.error());
    return;
  }
  if (!chosen.value()) return;  // cancelled
  // bytes() runs only here, once a path exists, so a cancelled or failed dialog never builds the
  // CSV.
  write_research_export(app, *chosen.value(), bytes());
#else
  (void)default_name;
  (void)bytes;
  // Without the dialog header, every export call only reports this in the error banner.
  app.error = "Export failed: no save dialog in this build";
#endif
}

void export_competitor_csv(App& app, const ResearchReport& report) {
  // The lambda captures the report by reference and is called inside export_csv_with_dialog,
  // before this function returns.
  export_csv_with_dialog(app, competitor_csv_file_name(report.query), [&] { return competitor_csv(report); });
}

void export_keywords_csv(App& app, const KeywordsResult& result) {
  export_csv_with_dialog(app, kKeywordsCsvFileName, [&] { return keywords_csv(result); });
}

void write_research_export(App& app, const std::filesystem::path& path, std::string_view bytes) {
  // On failure the writer's error text goes to app.error and no status is set.
  if (auto r = write_file_atomic(path, bytes); !r) {
    app.error = fmt::format("Export failed: {}", r.error());
    return;
  }
  set_status(app, fmt::format("Exported {}", path.string()));
}

}  // namespace vm
