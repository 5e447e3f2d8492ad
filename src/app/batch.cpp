#include "app/batch.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/pump.h"
#include "app/qa_jobs.h"
#include "app/session.h"
#include "cloud/device.h"
#include "config/csv.h"
#include "platform/clock.h"
#include "platform/utf8.h"
#include "youtube/target.h"

namespace vm {

std::vector<BatchRow> parse_batch_queries(std::string_view text, std::string_view default_target) {
  std::vector<BatchRow> rows;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = trim_white_space(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    std::string_view query = line, target = default_target;
    if (const size_t bar = line.find('|'); bar != std::string_view::npos) {
      query = trim_white_space(line.substr(0, bar));
      const std::string_view own = trim_white_space(line.substr(bar + 1));
      if (!own.empty()) target = own;
    }
    if (query.empty()) continue;
    rows.push_back(BatchRow{std::string(query), std::string(target), BatchPending{}});
  }
  return rows;
}

SearchRequest batch_search_template(const App& app) {
  const CloudConn conn = cloud_client_from_config(app.config);
  SearchRequest r;
  r.api_url = conn.base_url;
  r.auth_token = conn.token;
  r.proxy_country = app.config.proxy_country;
  r.provider = app.config.provider;
  r.request_mode = app.config.request_mode;
  r.include_shorts = app.config.include_shorts;
  r.sort = app.sort_order;
  r.upload_filter = app.upload_filter;
  r.scroll_count = app.config.scroll_count;
  return r;
}

void batch_search_worker(std::vector<std::string> queries, SearchRequest request, SharedFlag cancel,
                         WorkerLink<AppMessage> link, SearchEndpoints endpoints) {
  for (size_t i = 0; i < queries.size(); ++i) {
    if (cancel->load()) break;
    link.post(BatchRowStarted{i});
    request.query = std::move(queries[i]);
    link.post(BatchRowFinished{i, run_search(request, endpoints), request.provider == Provider::Cloud});
  }
  link.post(BatchFinished{});
}

void start_batch(App& app, GuiContext& gui) {
  if (app.batch_running) return;
  if (auto text = cloud_sign_in_required(app.config)) {
    app.error = std::move(*text);
    return;
  }
  const std::string_view default_target = trim_white_space(app.batch_default_target);
  std::vector<BatchRow> rows = parse_batch_queries(app.batch_queries, default_target);
  if (rows.empty()) {
    app.error = "Add at least one search query (one per line) to start a batch.";
    return;
  }
  app.error.reset();
  std::vector<std::string> queries;
  queries.reserve(rows.size());
  for (const BatchRow& r : rows) queries.push_back(r.query);
  app.batch_rows = std::move(rows);
  app.batch_row_qa_reports.clear();
  ++app.batch_generation;
  app.batch_running = true;
  app.batch_cancel->store(false);
  spawn_worker([queries = std::move(queries), request = batch_search_template(app), cancel = app.batch_cancel,
                link = app.link(gui)]() mutable {
    batch_search_worker(std::move(queries), std::move(request), std::move(cancel), std::move(link));
  });
}

void apply_batch_row_started(App& app, const BatchRowStarted& m) {
  if (m.index < app.batch_rows.size()) app.batch_rows[m.index].state = BatchSearching{};
}

std::optional<QaCheckStart> apply_batch_row_finished(App& app, BatchRowFinished& m) {
  if (m.index >= app.batch_rows.size()) return std::nullopt;
  BatchRow& row = app.batch_rows[m.index];
  if (!m.result.ok()) {
    // Only the row shows it: a batch never signs the user out.
    row.state = BatchError{std::move(m.result.error())};
    return std::nullopt;
  }
  const SearchResponse& r = m.result.value();
  const Target target = parse_target(row.target_input, app.config.target_input_mode);
  std::optional<TargetMatch> best;
  if (!target.is_none())
    best = find_target(r.videos, target, app.config.title_match_mode, app.config.fuzzy_threshold).best;
  const VideoResult* video = best && best->index < r.videos.size() ? &r.videos[best->index] : nullptr;

  BatchDone done;
  done.found = video != nullptr;
  if (video) {
    done.rank = best->rank;
    done.matched_title = video->title;
    done.matched_url = video->url;
    done.matched_video_id = video->video_id;
    done.match_reason = match_reason_label(best->kind);
  }
  done.total_results = r.videos.size();
  done.elapsed_ms = r.total_elapsed_ms;

  HistoryEntry entry;
  entry.timestamp = format_local_now("%Y-%m-%d %H:%M:%S");
  entry.query = row.query;
  entry.target_input = row.target_input;
  entry.found = done.found;
  entry.rank = done.rank;
  entry.total_results = done.total_results;
  entry.matched_title = done.matched_title;
  entry.matched_video_id = done.matched_video_id;
  entry.match_reason = done.match_reason;
  entry.proxy_country = r.location_label;
  entry.request_mode = app.config.request_mode;
  entry.elapsed_ms = done.elapsed_ms;
  row.state = done;
  push_history_entry(app.config, std::move(entry));
  save_app_config(app);

  const auto* stored = std::get_if<BatchDone>(&row.state);
  if (!stored->found || !app.config.qa_in_batch) return std::nullopt;
  return QaCheckStart{*stored->matched_video_id, *stored->rank,     *stored->matched_title,
                      row.query,                 app.sort_order,    app.upload_filter,
                      m.index,                   QaSource::Youtube, app.batch_generation};
}

void apply_batch_finished(App& app) {
  app.batch_running = false;
  // The worker stops early only when cancelled: the rows it never reached say so.
  if (app.batch_cancel->load())
    for (BatchRow& row : app.batch_rows)
      if (std::holds_alternative<BatchPending>(row.state)) row.state = BatchCancelled{};
  set_status_text(app, "Batch rank tracking complete!");
}

bool batch_row_takes_qa_report(const App& app, size_t row, uint64_t generation, std::string_view video_id) {
  if (generation != app.batch_generation || row >= app.batch_rows.size()) return false;
  const auto* done = std::get_if<BatchDone>(&app.batch_rows[row].state);
  return done && done->matched_video_id == video_id;
}

void apply_batch_qa_started(App& app, const BatchQaStarted& m) {
  if (m.index < app.batch_qa_rows.size()) app.batch_qa_rows[m.index].state = BatchQaRunning{};
}

std::optional<std::string> apply_batch_qa_result(App& app, BatchQaResult& m) {
  BatchQaRow* row = m.index < app.batch_qa_rows.size() ? &app.batch_qa_rows[m.index] : nullptr;
  if (m.result.ok()) {
    const std::string& video_id = row ? row->video_id : m.result.value().video_id;
    if (file_qa_report(app, m.owner, video_id, m.result.value())) {
      if (row) row->state = BatchQaDone{std::move(m.result.value())};
    } else if (row) {
      // Its account is not the one signed in here: the report waits for it.
      row->state = BatchQaFailed{std::string(m.owner.job_id.empty() ? kQaSignedOutText : kQaReportAfterSignInText)};
      row->open_job = m.owner.job_id;
    }
    return std::nullopt;
  }
  CloudError& e = m.result.error();
  // A refused check ends its row too, with the refusal's text, instead of running forever.
  // One whose job the server still runs says that its report comes later.
  if (row) {
    row->state = BatchQaFailed{m.open_job.empty() ? e.message : qa_report_later_text(e)};
    row->open_job = m.open_job;
  }
  if (!is_refusal(e)) return std::nullopt;
  app.batch_qa_stop->store(true);
  return std::move(e.message);
}

std::string qa_report_later_text(const CloudError& e) {
  if (e.unauthorized) return std::string(kQaReportAfterSignInText);
  if (e.message == kQaDeadlineText) return e.message;
  return fmt::format("{} Its report will appear in the QA Checks tab when it finishes.", e.message);
}

size_t batch_qa_rows_finished(const std::vector<BatchQaRow>& rows) {
  return size_t(std::count_if(rows.begin(), rows.end(), [](const BatchQaRow& r) {
    return std::holds_alternative<BatchQaDone>(r.state) || std::holds_alternative<BatchQaFailed>(r.state);
  }));
}

size_t batch_qa_rows_passed(const std::vector<BatchQaRow>& rows) {
  return size_t(std::count_if(rows.begin(), rows.end(), [](const BatchQaRow& r) {
    const auto* d = std::get_if<BatchQaDone>(&r.state);
    return d && d->report.passed;
  }));
}

size_t batch_qa_rows_running(const std::vector<BatchQaRow>& rows) {
  return size_t(std::count_if(rows.begin(), rows.end(),
                              [](const BatchQaRow& r) { return std::holds_alternative<BatchQaRunning>(r.state); }));
}

size_t batch_rows_searching(const std::vector<BatchRow>& rows) {
  return size_t(std::count_if(rows.begin(), rows.end(),
                              [](const BatchRow& r) { return std::holds_alternative<BatchSearching>(r.state); }));
}

std::string cancelling_text(size_t in_progress, std::string_view one, std::string_view many) {
  if (in_progress == 0) return "Cancelling\u2026";
  return fmt::format("Cancelling: waiting for {} {} in progress", in_progress, in_progress == 1 ? one : many);
}

void apply_batch_qa_finished(App& app) {
  app.batch_qa_running = false;
  if (app.batch_qa_stop->load())
    for (BatchQaRow& row : app.batch_qa_rows)
      if (std::holds_alternative<BatchQaQueued>(row.state)) row.state = BatchQaCancelled{};
  set_status(app, fmt::format("Batch QA complete: {}/{} passed", batch_qa_rows_passed(app.batch_qa_rows),
                              app.batch_qa_rows.size()));
}

BatchSummary batch_summary(const std::vector<BatchRow>& rows) {
  BatchSummary s;
  uint64_t sum = 0;
  for (const BatchRow& row : rows) {
    if (std::holds_alternative<BatchError>(row.state)) {
      ++s.errors;
    } else if (const auto* d = std::get_if<BatchDone>(&row.state)) {
      if (d->found && d->rank) {
        ++s.found;
        sum += *d->rank;
        s.best_rank = std::min(s.best_rank.value_or(*d->rank), *d->rank);
      } else if (!d->found) {
        ++s.not_found;
      }
    }
  }
  if (s.found) s.average_rank = float(sum) / float(s.found);
  return s;
}

size_t batch_rows_finished(const std::vector<BatchRow>& rows) {
  return size_t(std::count_if(rows.begin(), rows.end(), [](const BatchRow& r) {
    return std::holds_alternative<BatchDone>(r.state) || std::holds_alternative<BatchError>(r.state);
  }));
}

std::string batch_csv(const std::vector<BatchRow>& rows) {
  std::string out = csv_header(kBatchCsvColumns);
  out += '\n';
  auto opt = [](const std::optional<std::string>& s) -> CsvValue { return s ? CsvValue(*s) : CsvValue(); };
  for (const BatchRow& row : rows) {
    if (const auto* d = std::get_if<BatchDone>(&row.state)) {
      append_csv_line(out, kBatchCsvColumns,
                      {row.query, row.target_input, d->found ? "FOUND" : "NOT_FOUND",
                       d->rank ? std::to_string(*d->rank) : std::string(), std::to_string(d->total_results),
                       opt(d->matched_title), opt(d->matched_url), opt(d->match_reason), std::to_string(d->elapsed_ms)});
    } else if (const auto* e = std::get_if<BatchError>(&row.state)) {
      append_csv_line(out, kBatchCsvColumns, {row.query, row.target_input, "ERROR", {}, {}, {}, {}, e->text, {}});
    } else if (std::holds_alternative<BatchCancelled>(row.state)) {
      append_csv_line(out, kBatchCsvColumns, {row.query, row.target_input, "CANCELLED", {}, {}, {}, {}, {}, {}});
    } else {
      append_csv_line(out, kBatchCsvColumns, {row.query, row.target_input, "PENDING", {}, {}, {}, {}, {}, {}});
    }
  }
  return out;
}

void export_batch_csv(App& app) { save_export(app, kBatchCsvFile, batch_csv(app.batch_rows)); }

}  // namespace vm
