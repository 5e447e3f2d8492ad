#include "app_cloud/batch_qa.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/batch.h"
#include "app/session.h"
#include "cloud/device.h"
#include "config/csv.h"
#include "platform/files.h"
#include "platform/save_dialog.h"
#include "youtube/url.h"

namespace vm {
QaCheckOrder batch_qa_order(const BatchQaPool& pool, const VideoLine& line) {
  const bool keyword = !line.keyword.empty();
  QaCheckOrder o;
  o.video_id = line.video_id;
  o.rank = keyword ? 40 : 0;
  o.keyword = line.keyword;
  o.sort = pool.sort;
  o.upload_filter = pool.upload_filter;
  o.proxy_country = pool.proxy_country;
  o.click_through = pool.click_through && keyword;
  o.watch = pool.watch;
  o.watch_seconds = pool.watch_seconds;
  o.google = pool.source == QaSource::Google;
  return o;
}

void run_batch_qa_worker(std::shared_ptr<BatchQaPool> pool) {
  while (!pool->stop->load()) {
    const size_t i = pool->next.fetch_add(1);
    if (i >= pool->jobs.size()) break;
    pool->link.post(BatchQaStarted{i});
    std::string open_job;
    QaReportOwner owner;
    auto result = run_qa_check_noted(pool->conn, batch_qa_order(*pool, pool->jobs[i]), pool->link, pool->email,
                                     pool->timing, &open_job, &owner);
    const bool refused = !result.ok() && is_refusal(result.error());
    pool->link.post(BatchQaResult{i, std::move(result), std::move(open_job), std::move(owner)});
    if (refused) {
      pool->stop->store(true);
      break;
    }
  }
  // The last one out tells the window, after its own last result.
  if (pool->live.fetch_sub(1) == 1) pool->link.post(BatchQaFinished{});
}

std::optional<std::string> batch_qa_refusal(const App& app, const std::vector<VideoLine>& lines) {
  if (app.account && !app.account->cloud_ready)
    return "QA checks aren't available yet \u2014 the server's cloud browser isn't configured.";
  if (lines.empty()) return "Add at least one YouTube video link (one per line).";
  if (auto why = video_lines_refusal(app.config.batch_qa_source, lines)) return why;
  if (lines.size() > kMaxBatchQaVideos) return "Batch QA runs up to 200 videos at a time.";
  return std::nullopt;
}

void start_batch_qa(App& app, GuiContext& gui, const QaJobTiming& timing) {
  if (app.batch_qa_running) return;
  std::vector<VideoLine> lines = parse_video_lines(app.batch_qa_links);
  if (auto why = batch_qa_refusal(app, lines)) {
    app.error = std::move(*why);
    return;
  }
  app.error.reset();
  app.batch_qa_rows.clear();
  app.batch_qa_rows.reserve(lines.size());
  for (const VideoLine& l : lines) app.batch_qa_rows.push_back(BatchQaRow{l.video_id, l.keyword, BatchQaQueued{}, {}});
  app.batch_qa_running = true;
  app.batch_qa_stop->store(false);

  auto pool = std::make_shared<BatchQaPool>();
  pool->jobs = std::move(lines);
  pool->stop = app.batch_qa_stop;
  pool->conn = cloud_client_from_config(app.config);
  pool->proxy_country = app.config.proxy_country;
  pool->watch = app.config.qa_watch;
  pool->watch_seconds = qa_watch_seconds_setting(app.config);
  pool->click_through = app.config.qa_click_through;
  pool->sort = app.sort_order;
  pool->upload_filter = app.upload_filter;
  pool->source = app.config.batch_qa_source;
  pool->link = app.link(gui);
  pool->email = app.config.last_email;
  pool->timing = timing;
  for (int i = 0; i < 2; ++i) spawn_worker([pool] { run_batch_qa_worker(pool); });
}

std::string failed_check_labels(const QaReport& report, std::string_view separator) {
  std::string out;
  for (const QaCheck& c : report.checks) {
    if (c.status != "fail") continue;
    if (!out.empty()) out += separator;
    out += c.label;
  }
  return out;
}

std::string batch_qa_csv(const std::vector<BatchQaRow>& rows) {
  std::string out = csv_header(kBatchQaCsvColumns);
  out += '\n';
  for (const BatchQaRow& row : rows) {
    const std::string url = watch_address(row.video_id);
    if (const auto* d = std::get_if<BatchQaDone>(&row.state)) {
      const QaReport& r = d->report;
      append_csv_line(out, kBatchQaCsvColumns,
                      {row.video_id, url, row.keyword, r.passed ? "PASS" : "FAIL", r.title, r.channel, r.likes,
                       r.subscribers, r.opened_from, failed_check_labels(r, "; "), r.screenshot_path});
    } else if (const auto* f = std::get_if<BatchQaFailed>(&row.state)) {
      append_csv_line(out, kBatchQaCsvColumns, {row.video_id, url, row.keyword, "ERROR", {}, {}, {}, {}, {}, f->text, {}});
    } else {
      append_csv_line(out, kBatchQaCsvColumns, {row.video_id, url, row.keyword, "NOT RUN", {}, {}, {}, {}, {}, {}, {}});
    }
  }
  return out;
}

void export_batch_qa_csv(App& app) {
  auto chosen = show_save_dialog(SaveDialogRequest{kBatchQaCsvFileName, "CSV", "csv"});
  if (!chosen.ok()) {
    app.error = fmt::format("Export failed: {}", chosen.error());
    return;
  }
  if (!chosen.value()) return;  // cancelled
  write_batch_qa_csv(app, *chosen.value());
}

void write_batch_qa_csv(App& app, const std::filesystem::path& path) {
  if (auto written = write_file(path, batch_qa_csv(app.batch_qa_rows)); !written) {
    app.error = fmt::format("Export failed: {}", written.error());
    return;
  }
  set_status(app, fmt::format("Exported {}", path_text(path)));
}

}  // namespace vm
