#include "app/qa_jobs.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/pump.h"
#include "app/session.h"

namespace vm {
namespace {

bool mine(const App& app, const PendingQaJob& job) { return same_email(job.email, app.config.last_email); }

void drop_pending(App& app, const std::string& job_id) {
  if (std::erase_if(app.config.pending_qa_jobs, [&](const PendingQaJob& j) { return j.job_id == job_id; }))
    save_app_config(app);
}

}  // namespace

void apply_qa_job_taken(App& app, QaJobTaken& m) {
  app.qa_jobs_watched.insert(m.job_id);
  auto& list = app.config.pending_qa_jobs;
  if (std::any_of(list.begin(), list.end(), [&](const PendingQaJob& j) { return j.job_id == m.job_id; })) return;
  list.push_back(PendingQaJob{std::move(m.job_id), std::move(m.video_id), std::move(m.email)});
  if (list.size() > kMaxPendingQaJobs) list.erase(list.begin(), list.end() - kMaxPendingQaJobs);
  save_app_config(app);
}

void apply_qa_job_ended(App& app, QaJobEnded& m) {
  app.qa_jobs_watched.erase(m.job_id);
  if (!m.open) drop_pending(app, m.job_id);
}

void apply_qa_job_looked(App& app, GuiContext&, QaJobLooked& m) {
  app.qa_jobs_watched.erase(m.job_id);
  if (m.open) return;
  drop_pending(app, m.job_id);
  if (!m.result.ok()) {
    const CloudError& e = m.result.error();
    if (e.status != 404) app.error = fmt::format("QA check for {} failed: {}", m.video_id, e.message);
    return;
  }
  QaReport& r = m.result.value();
  for (BatchQaRow& row : app.batch_qa_rows) {
    if (row.open_job != m.job_id) continue;
    row.state = BatchQaDone{r};
    row.open_job.clear();
  }
  std::string status = fmt::format("{}: {}", m.video_id, qa_summary_text(r));
  store_qa_report(app, std::move(r));
  set_status(app, std::move(status));
}

std::vector<PendingQaJob> take_pending_qa_jobs(App& app) {
  std::vector<PendingQaJob> out;
  if (!signed_in(app)) return out;
  // A job without an id (a file edited by hand) could never be asked for.
  if (std::erase_if(app.config.pending_qa_jobs, [](const PendingQaJob& j) { return j.job_id.empty(); }))
    save_app_config(app);
  for (const PendingQaJob& job : app.config.pending_qa_jobs)
    if (mine(app, job) && app.qa_jobs_watched.insert(job.job_id).second) out.push_back(job);
  return out;
}

size_t pending_qa_job_count(const App& app) {
  return size_t(std::count_if(app.config.pending_qa_jobs.begin(), app.config.pending_qa_jobs.end(),
                              [&](const PendingQaJob& j) { return mine(app, j); }));
}

}  // namespace vm
