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
  if (!std::isfinite(v)) return {};
  return places == 1 ? fmt::format("{:.1f}", v) : fmt::format("{:.2f}", v);
}

std::string join_tags(const std::vector<std::string>& tags) {
  std::string out;
  for (const std::string& t : tags) {
    if (!out.empty()) out += "; ";
    out += t;
  }
  return out;
}

// Keywords and the server's words may read as formulas in a spreadsheet; the figures are
// the program's own and stay bare.
void append_keyword_rows(std::string& out, const std::vector<KeywordVolume>& rows, std::string_view type) {
  for (const KeywordVolume& k : rows) {
    fmt::format_to(std::back_inserter(out), "{},{},{},{},{},{},{},{}\n", csv_text_quoted(k.keyword), type,
                   k.search_volume, decimal(k.cpc, 2), csv_text_field(k.competition), k.competition_index,
                   k.difficulty, csv_text_field(k.intent));
  }
}

}  // namespace

std::string competitor_csv(const ResearchReport& report) {
  std::string out =
      "Rank,Type,VideoID,Title,URL,Channel,Views,ViewsPerDay,AgeDays,DurationSec,Shorts,ExactPhraseInTitle,"
      "Likes,Comments,Subscribers,Tags\n";
  for (const ResearchVideo& v : report.videos) {
    fmt::format_to(std::back_inserter(out), "{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", v.rank,
                   csv_text_field(v.type), csv_text_field(v.video_id), csv_text_quoted(v.title), csv_text_field(v.url),
                   csv_text_quoted(v.channel), v.views, decimal(v.views_per_day, 1), v.age_days, v.duration_sec,
                   v.shorts, v.title_has_query, v.likes, v.comments, v.subscribers, csv_text_quoted(join_tags(v.tags)));
  }
  return out;
}

std::string competitor_csv_file_name(std::string_view query) {
  std::string name;
  // One "_" per character, so a multi-byte character gives one too.
  for (size_t i = 0; i < query.size();) {
    const unsigned char c = static_cast<unsigned char>(query[i]);
    size_t len = 1;
    if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC2 && c < 0xE0) {
      len = 2;
    }
    // A sequence is one character only when its continuation bytes are there.
    for (size_t k = 1; k < len; ++k) {
      if (i + k >= query.size() || (static_cast<unsigned char>(query[i + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    }
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    name += alnum ? char(c) : '_';
    i += len;
  }
  return fmt::format("velmora_research_{}.csv", name);
}

std::string keywords_csv(const KeywordsResult& result) {
  std::string out = "Keyword,Type,SearchVolume,CPC,Competition,CompetitionIndex,Difficulty,Intent\n";
  append_keyword_rows(out, result.volumes, "volume");
  append_keyword_rows(out, result.ideas, "idea");
  return out;
}

void export_csv_with_dialog(App& app, std::string default_name, const std::function<std::string()>& bytes) {
#ifdef VELMORA_HAS_SAVE_DIALOG
  const SaveDialogResult chosen = show_save_dialog(SaveDialogRequest{std::move(default_name), "CSV", "csv"});
  if (!chosen.ok()) {
    app.error = fmt::format("Export failed: {}", chosen.error());
    return;
  }
  if (!chosen.value()) return;  // cancelled
  write_research_export(app, *chosen.value(), bytes());
#else
  (void)default_name;
  (void)bytes;
  app.error = "Export failed: no save dialog in this build";
#endif
}

void export_competitor_csv(App& app, const ResearchReport& report) {
  export_csv_with_dialog(app, competitor_csv_file_name(report.query), [&] { return competitor_csv(report); });
}

void export_keywords_csv(App& app, const KeywordsResult& result) {
  export_csv_with_dialog(app, kKeywordsCsvFileName, [&] { return keywords_csv(result); });
}

void write_research_export(App& app, const std::filesystem::path& path, std::string_view bytes) {
  if (auto r = write_file_atomic(path, bytes); !r) {
    app.error = fmt::format("Export failed: {}", r.error());
    return;
  }
  set_status(app, fmt::format("Exported {}", path.string()));
}

}  // namespace vm
