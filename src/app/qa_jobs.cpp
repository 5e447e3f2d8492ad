#include "app/qa_jobs.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/pump.h"
#include "app/session.h"
#include "platform/utf8.h"

namespace vm {
namespace {

bool mine(const App& app, const PendingQaJob& job) { return same_email(job.email, app.config.last_email); }

void drop_pending(App& app, const std::string& job_id) {
  if (std::erase_if(app.config.pending_qa_jobs, [&](const PendingQaJob& j) { return j.job_id == job_id; }))
    save_app_config(app);
}

// Keeps the job for its account, each member held to its place: nothing the server sends
// can make the settings file grow past what a job takes.
void note_pending(App& app, PendingQaJob job) {
  if (!qa_job_id_fits(job.job_id)) return;
  auto& list = app.config.pending_qa_jobs;
  if (std::any_of(list.begin(), list.end(), [&](const PendingQaJob& j) { return j.job_id == job.job_id; })) return;
  hold_text(job.video_id, kMaxLineChars);
  hold_text(job.email, kMaxLineChars);
  list.push_back(std::move(job));
  if (list.size() > kMaxPendingQaJobs) list.erase(list.begin(), list.end() - kMaxPendingQaJobs);
  save_app_config(app);
}

// The account of a report or job, or of the list stored here when none is named.
const std::string& owner_email(const App& app, const std::string& email) {
  return email.empty() ? app.config.last_email : email;
}

// Whether that account is the one signed in here.
bool signed_in_as(const App& app, const std::string& email) {
  return signed_in(app) && same_email(owner_email(app, email), app.config.last_email);
}

}  // namespace

bool file_qa_report(App& app, const QaReportOwner& owner, const std::string& video_id, QaReport report) {
  // The report ends its job's watch: until it is filed, no look at pending jobs asks for it.
  if (!owner.job_id.empty()) app.qa_jobs_watched.erase(owner.job_id);
  const std::string& email = owner_email(app, owner.email);
  const bool list_is_theirs = same_email(email, app.config.last_email);
  if (list_is_theirs && (signed_in(app) || owner.job_id.empty())) {
    if (!owner.job_id.empty()) drop_pending(app, owner.job_id);
    // Whichever check it ends (single, batch, scheduled), what its checks left out is told.
    if (report.held.any()) set_status(app, qa_finished_status(video_id, report));
    store_qa_report(app, std::move(report));
    return true;
  }
  if (!owner.job_id.empty()) note_pending(app, PendingQaJob{owner.job_id, video_id, email});
  return false;
}

void apply_qa_job_taken(App& app, QaJobTaken& m) {
  app.qa_jobs_watched.insert(m.job_id);
  note_pending(app, PendingQaJob{std::move(m.job_id), std::move(m.video_id), std::move(m.email)});
}

void apply_qa_job_ended(App& app, QaJobEnded& m) {
  app.qa_jobs_watched.erase(m.job_id);
  if (!m.open) drop_pending(app, m.job_id);
}

void apply_qa_job_looked(App& app, GuiContext&, QaJobLooked& m) {
  app.qa_jobs_watched.erase(m.job_id);
  if (m.open) return;
  if (!m.result.ok()) {
    drop_pending(app, m.job_id);
    const CloudError& e = m.result.error();
    if (e.status != 404 && signed_in_as(app, m.email))
      app.error = fmt::format("QA check for {} failed: {}", m.video_id, e.message);
    return;
  }
  QaReport& r = m.result.value();
  std::string status = fmt::format("{}: {}", m.video_id, qa_summary_text(r));
  // A copy (its screenshot may be large) only for the batch rows that wait for it.
  const auto waits = [&](const BatchQaRow& row) { return row.open_job == m.job_id; };
  std::optional<QaReport> shown;
  if (std::any_of(app.batch_qa_rows.begin(), app.batch_qa_rows.end(), waits)) shown = r;
  if (!file_qa_report(app, QaReportOwner{m.email, m.job_id}, m.video_id, std::move(r))) return;
  for (BatchQaRow& row : app.batch_qa_rows) {
    if (!waits(row)) continue;
    row.state = BatchQaDone{*shown};
    row.open_job.clear();
  }
  set_status(app, std::move(status));
}

std::vector<PendingQaJob> take_pending_qa_jobs(App& app) {
  std::vector<PendingQaJob> out;
  if (!signed_in(app)) return out;
  // A job whose id could never be asked for (a file edited by hand, or written before ids
  // were held to their length) is let go.
  if (std::erase_if(app.config.pending_qa_jobs, [](const PendingQaJob& j) { return !qa_job_id_fits(j.job_id); }))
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
