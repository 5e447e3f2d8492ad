/*
 * Turns the window's results and history into export text and saves it. results_json, results_csv
 * and history_csv build text from plain data. save_export runs the save dialog, writes the file
 * and reports the outcome on App's status line or in its error banner. The two results actions
 * stop at an empty result list, build their text, then hand it to save_export. The CSV action
 * first asks find_target_in_results which results match the target, so that their IsTargetMatch
 * cell reads "true".
 */
#include "app/exports.h"

#include <fmt/format.h>
#include <imgui.h>

#include "app/results.h"
#include "config/csv.h"
#include "json/writer.h"
#include "platform/files.h"
#include "platform/save_dialog.h"
#include "youtube/target.h"

namespace vm {

namespace {

// is_live is tested first, so a result that is both live and a short is typed LIVE.
std::string_view result_type(const VideoResult& v) {
  if (v.is_live) return "LIVE";
  if (v.is_short) return "SHORT";
  return "VIDEO";
}

}  // namespace

std::string results_json(const std::vector<VideoResult>& results) {
  std::string out;
  // About 900 bytes per pretty-printed object plus the brackets; this only sets capacity, and the
  // string still grows past it.
  out.reserve(results.size() * 900 + 8);
  json::Writer w(out, json::Writer::Style::Pretty);
  w.begin_array();
  for (const VideoResult& v : results) {
    w.begin_object();
    w.key("position");
    w.uinteger(v.position);
    w.key("rank");
    w.uinteger(v.rank);
    w.key("video_id");
    w.string(v.video_id);
    w.key("title");
    w.string(v.title);
    w.key("channel");
    w.string(v.channel);
    w.key("channel_id");
    w.string(v.channel_id);
    w.key("views_text");
    w.string(v.views_text);
    w.key("published_text");
    w.string(v.published_text);
    w.key("duration_text");
    w.string(v.duration_text);
    w.key("description");
    w.string(v.description);
    w.key("thumbnail_url");
    w.string(v.thumbnail_url);
    w.key("url");
    w.string(v.url);
    w.key("is_short");
    w.boolean(v.is_short);
    w.key("is_live");
    w.boolean(v.is_live);
    w.key("is_verified");
    w.boolean(v.is_verified);
    w.end_object();
  }
  w.end_array();
  return out;
}

std::string results_csv(const std::vector<VideoResult>& results, const std::set<std::string, std::less<>>& matched_ids) {
  std::string out = csv_header(kResultsCsvColumns);
  // The extra byte is for the line feed that ends the header line.
  out.reserve(out.size() + 1 + results.size() * 260);
  out += '\n';
  for (const VideoResult& v : results) {
    // Values are given in the order of kResultsCsvColumns: Rank, Position, IsTargetMatch, VideoID,
    // Type, then the free-text and URL columns.
    append_csv_line(out, kResultsCsvColumns,
                    {std::to_string(v.rank), std::to_string(v.position),
                     matched_ids.count(v.video_id) ? "true" : "false", v.video_id, result_type(v), v.title, v.channel,
                     v.views_text, v.duration_text, v.published_text, v.url});
  }
  return out;
}

std::string history_csv(const std::vector<HistoryEntry>& history) {
  std::string out = csv_header(kHistoryCsvColumns);
  out.reserve(out.size() + 1 + history.size() * 220);
  out += '\n';
  for (const HistoryEntry& h : history) {
    // An absent rank and absent matched texts become empty cells, not 0. Mode is "browser" only
    // for RequestMode::Browser and "request" for every other mode.
    append_csv_line(out, kHistoryCsvColumns,
                    {h.timestamp, h.query, h.target_input, h.found ? "true" : "false",
                     h.rank ? std::to_string(*h.rank) : std::string(), std::to_string(h.total_results),
                     h.matched_title.value_or(""), h.matched_video_id.value_or(""), h.match_reason.value_or(""),
                     h.proxy_country, h.request_mode == RequestMode::Browser ? "browser" : "request",
                     std::to_string(h.elapsed_ms)});
  }
  return out;
}

ExportOutcome save_export(App& app, const ExportFile& file, std::string_view text) {
  const SaveDialogRequest request{std::string(file.default_name), std::string(file.filter_name),
                                  std::string(file.extension)};
  auto chosen = show_save_dialog(request);
  // The outer failure means the dialog itself could not run; an empty inner value, tested next,
  // means the user cancelled.
  if (!chosen) {
    app.error = fmt::format("Failed saving {}: {}", file.label, chosen.error());
    return ExportOutcome::Failed;
  }
  if (!chosen.value()) return ExportOutcome::Cancelled;
  const std::filesystem::path& path = *chosen.value();
  if (auto written = write_file(path, text); !written) {
    app.error = fmt::format("Failed saving {}: {}", file.label, written.error());
    return ExportOutcome::Failed;
  }
  // saved_label replaces label only when it is non-empty; kResultsJsonFile has none, so its
  // message reads "Exported JSON to …".
  set_status(app, fmt::format("Exported {} to {}", file.saved_label.empty() ? file.label : file.saved_label,
                              path_text(path)));
  return ExportOutcome::Saved;
}

void export_results_json(App& app) {
  if (app.results.empty()) {
    set_status_text(app, "No results to export.");
    return;
  }
  const std::string text = results_json(app.results);
  // The outcome is not needed here, because save_export has already put it on the status line or
  // in the error banner.
  save_export(app, kResultsJsonFile, text);
}

void export_results_csv(App& app) {
  if (app.results.empty()) {
    set_status_text(app, "No results to export.");
    return;
  }
  std::set<std::string, std::less<>> matched;
  // Without a target search, matched stays empty and every row's IsTargetMatch reads "false".
  if (const auto search = find_target_in_results(app))
    for (const TargetMatch& m : search->matches) matched.insert(m.video_id);
  const std::string text = results_csv(app.results, matched);
  save_export(app, kResultsCsvFile, text);
}

void copy_result_links(App& app) {
  ImGui::SetClipboardText(links_text(app.results).c_str());
  // The count is results.size(), so with no results this reads "Copied 0 video links".
  set_status(app, fmt::format("Copied {} video links to clipboard", app.results.size()));
}

}  // namespace vm
