/*
 * Turns a QA check asked for by the window or by a blocking caller into a cloud QA job and brings
 * its report back with the screenshot settled on disk. build_qa_request shapes the order into the
 * request; run_qa_check runs it on the calling thread, while start_qa_check hands it to a session
 * worker, run_qa_check_worker, which posts QaProgress and then QaCheckFinished. A ticket's
 * on_taken callback posts QaJobTaken when the server takes a job, and post_qa_job_ended posts
 * QaJobEnded when a check ends without a report. Jobs left pending are looked at or polled later
 * on a worker that posts QaJobLooked for each, and install_qa_checks wires these entry points into
 * the app hooks and tab bodies.
 */
#include "app_cloud/qa_check.h"

#include <algorithm>

#include "app/qa_jobs.h"
#include "app_cloud/batch_tab.h"
#include "app_cloud/qa_screenshot.h"
#include "app_cloud/qa_tab.h"
#include "app_cloud/qa_view.h"
#include "cloud/api.h"
#include "cloud/device.h"
#include "platform/utf8.h"
#include "search/search.h"
#include "youtube/url.h"

namespace vm {

QaRequest build_qa_request(const QaCheckOrder& o) {
  QaRequest r;
  r.video_id = o.video_id;
  // A results page is built only for a YouTube order with a non-blank keyword; a Google order or a
  // keyword of only white space leaves search_url empty, so the video is opened directly.
  if (!o.google && !trim_white_space(o.keyword).empty())
    r.search_url = build_search_url(o.keyword, o.sort, o.upload_filter);
  // This reads search_url, so it must come after the line above: a wish to click through is
  // dropped whenever there is no results page.
  r.click_through = o.click_through && !r.search_url.empty();
  r.rank = o.rank;
  r.query = o.keyword;
  r.title = o.title;
  r.country = std::string(proxy_country_code(o.proxy_country));
  r.watch = o.watch;
  r.watch_seconds = o.watch_seconds;
  r.source = o.google ? "google" : "youtube";
  return r;
}

// Watching the whole video is sent as 0; otherwise the setting is held to 5..900, so 2 becomes 5
// and 3600 becomes 900.
uint32_t qa_watch_seconds_setting(const AppConfig& config) {
  if (config.qa_watch_full) return 0;
  return std::clamp<uint32_t>(config.qa_watch_seconds, 5, 900);
}

CloudResult<QaReport> run_qa_check(const CloudConn& conn, const QaCheckOrder& order, const QaJobTiming& timing,
                                   QaJobTicket* ticket) {
  const QaRequest request = build_qa_request(order);
  auto result = run_qa_job(conn, request, {}, timing, ticket);
  if (!result.ok()) return result;
  // Only a successful report has its screenshot settled; a failure goes back as run_qa_job gave
  // it.
  settle_qa_screenshot(result.value(), order.video_id);
  return result;
}

QaJobTicket noted_qa_job_ticket(const WorkerLink<AppMessage>& link, const std::string& video_id,
                                const std::string& email) {
  QaJobTicket ticket;
  // The callback holds copies of the link's unbound() form, the video id and the email, and posts
  // QaJobTaken with the id the server gives the job.
  ticket.on_taken = [records = link.unbound(), video_id, email](const std::string& job_id) {
    records.post(QaJobTaken{job_id, video_id, email});
  };
  return ticket;
}

void post_qa_job_ended(const WorkerLink<AppMessage>& link, const QaJobTicket& ticket) {
  // An empty job id means the server never took a job, so there is nothing to settle and nothing
  // is posted.
  if (!ticket.job_id.empty()) link.unbound().post(QaJobEnded{ticket.job_id, ticket.open});
}

CloudResult<QaReport> run_qa_check_noted(const CloudConn& conn, const QaCheckOrder& order,
                                         const WorkerLink<AppMessage>& link, const std::string& email,
                                         const QaJobTiming& timing, std::string* open_job, QaReportOwner* owner) {
  QaJobTicket ticket = noted_qa_job_ticket(link, order.video_id, email);
  auto result = run_qa_check(conn, order, timing, &ticket);
  // Only a failure posts the job's end here; a report's own message settles its job where it is
  // filed.
  if (!result.ok()) post_qa_job_ended(link, ticket);
  // The id is handed out only when the check failed and the ticket says the job may still run on
  // the server.
  if (open_job && !result.ok() && ticket.open) *open_job = ticket.job_id;
  // Filled on success and failure alike, because the message carrying a report must carry its
  // owner.
  if (owner) *owner = QaReportOwner{email, ticket.job_id};
  return result;
}

void look_at_pending_qa_jobs(App& app, GuiContext& gui) {
  std::vector<PendingQaJob> jobs = take_pending_qa_jobs(app);
  // With no pending jobs no worker is started.
  if (jobs.empty()) return;
  spawn_worker([conn = cloud_client_from_config(app.config), jobs = std::move(jobs), link = app.link(gui)]() mutable {
    run_pending_qa_jobs_worker(std::move(conn), std::move(jobs), std::move(link));
  });
}

void poll_pending_qa_jobs(App& app, GuiContext& gui) {
  std::vector<PendingQaJob> jobs = take_pending_qa_jobs(app);
  if (jobs.empty()) return;
  // Unlike look_at_pending_qa_jobs, this also copies the app's job timing, which the poller uses
  // for its interval, failed-poll limit and deadline.
  spawn_worker([conn = cloud_client_from_config(app.config), jobs = std::move(jobs), link = app.link(gui),
                timing = app.qa_job_timing]() mutable {
    run_pending_qa_jobs_poller(std::move(conn), std::move(jobs), std::move(link), std::move(timing));
  });
}

namespace {

// One look at a pending job: its report (with its screenshot saved), why it ended without
// one, or open while it still runs or could not be asked.
QaJobLooked look_at_qa_job(const CloudConn& conn, const PendingQaJob& job) {
  // The job starts as open with an empty error; if the fetch works but the job has no outcome yet,
  // it is posted like that, as still running.
  QaJobLooked looked{job.job_id, job.video_id, Err{CloudError{}}, true, job.email};
  auto state = fetch_qa_job(conn, job.job_id);
  if (!state.ok()) {
    // A job the server no longer knows will never bring its report.
    looked.open = state.error().status != 404;
    looked.result = Err{std::move(state.error())};
  } else if (auto outcome = qa_job_outcome(state.value())) {
    looked.open = false;
    looked.result = std::move(*outcome);
    // Only a successful report has its screenshot saved; a failed outcome is posted as it is.
    if (looked.result.ok()) settle_qa_screenshot(looked.result.value(), job.video_id);
  }
  return looked;
}

// The order of a pending job is not kept: its polls get the longest deadline a check can
// have (one that watches the whole video).
QaRequest pending_job_order(const PendingQaJob& job) {
  QaRequest order;
  order.video_id = job.video_id;
  order.watch = true;
  // A watch of 0 seconds means the whole video, which gives the longest deadline a check can have.
  order.watch_seconds = 0;
  return order;
}

}  // namespace

void run_pending_qa_jobs_worker(CloudConn conn, std::vector<PendingQaJob> jobs, WorkerLink<AppMessage> link) {
  const WorkerLink<AppMessage> records = link.unbound();
  // Jobs are looked at one after another, each result posted as soon as it is known.
  for (const PendingQaJob& job : jobs) records.post(look_at_qa_job(conn, job));
}

void run_pending_qa_jobs_poller(CloudConn conn, std::vector<PendingQaJob> jobs, WorkerLink<AppMessage> link,
                                QaJobTiming timing) {
  const WorkerLink<AppMessage> records = link.unbound();
  // Every job is looked at first, so the reports that are ready come at once.
  std::vector<PendingQaJob> running;
  for (PendingQaJob& job : jobs) {
    QaJobLooked looked = look_at_qa_job(conn, job);
    // A refused session cannot poll: the job waits for the next sign-in.
    const bool refused = !looked.result.ok() && looked.result.error().unauthorized;
    // Finished jobs and refused ones are posted at once; only open jobs with an accepted session
    // go on to be polled.
    if (looked.open && !refused)
      running.push_back(std::move(job));
    else
      records.post(std::move(looked));
  }
  for (const PendingQaJob& job : running) {
    QaJobTicket ticket;
    // The empty progress callback means polls of pending jobs post no QaProgress.
    auto result = poll_qa_job(conn, pending_job_order(job), job.job_id, {}, timing, &ticket);
    if (result.ok()) settle_qa_screenshot(result.value(), job.video_id);
    // Past the polls' limits it stays pending, as a live check's job does.
    const bool open = !result.ok() && ticket.open;
    records.post(QaJobLooked{job.job_id, job.video_id, std::move(result), open, job.email});
  }
}

void start_qa_check(App& app, GuiContext& gui, const QaCheckStart& s) {
  // The refusals are checked in order: no session first, then an account that reports the cloud
  // browser as not ready; an account not yet loaded does not block the check.
  if (app.config.auth_token.empty()) {
    app.error = "Sign in to run QA checks.";
    return;
  }
  if (app.account && !app.account->cloud_ready) {
    app.error = "QA checks aren't available yet \u2014 the server's cloud browser isn't configured.";
    return;
  }
  // A batch row may start a second check of a video already running; any other duplicate is
  // ignored.
  if (!s.batch_row && app.qa_in_flight.count(s.video_id)) return;
  app.qa_in_flight.insert(s.video_id);

  QaCheckOrder order;
  order.video_id = s.video_id;
  order.rank = s.rank;
  order.title = s.title;
  order.keyword = s.keyword;
  order.sort = s.sort;
  order.upload_filter = s.upload_filter;
  order.proxy_country = app.config.proxy_country;
  order.click_through = app.config.qa_click_through;
  order.watch = app.config.qa_watch;
  order.watch_seconds = qa_watch_seconds_setting(app.config);
  order.google = s.source == QaSource::Google;

  // Sent again after a password change, the check polls the job the server took already.
  auto taken = std::make_shared<std::string>();
  spawn_session_work(app, gui,
                     [request = build_qa_request(order), row = s.batch_row, generation = s.batch_generation,
                      timing = app.qa_job_timing, email = app.config.last_email,
                      taken](CloudConn conn, WorkerLink<AppMessage> link) {
                       run_qa_check_worker(std::move(conn), request, row, std::move(link), generation, timing,
                                           email, taken.get());
                     });
}

void post_qa_progress(const WorkerLink<AppMessage>& link, const std::string& video_id, std::string_view stage) {
  link.post(QaProgress{video_id, std::string(stage)});
}

void run_qa_check_worker(CloudConn conn, QaRequest request, std::optional<size_t> batch_row,
                         WorkerLink<AppMessage> link, uint64_t batch_generation, const QaJobTiming& timing,
                         std::string email, std::string* taken) {
  const std::string& video_id = request.video_id;
  QaJobTicket ticket = noted_qa_job_ticket(link, video_id, email);
  auto on_stage = [&](std::string_view stage) { post_qa_progress(link, video_id, stage); };
  // With an id already taken, the server's existing job is polled instead of a second one being
  // started.
  auto result = taken && !taken->empty() ? poll_qa_job(conn, request, *taken, on_stage, timing, &ticket)
                                         : run_qa_job(conn, request, on_stage, timing, &ticket);
  // Written even on failure, and left empty when the server never took the job.
  if (taken) *taken = ticket.job_id;
  if (result.ok()) settle_qa_screenshot(result.value(), video_id);
  if (!result.ok()) post_qa_job_ended(link, ticket);
  // Sent on success and failure alike, with the batch row and generation so the result can be
  // matched to the batch it belongs to.
  link.post(QaCheckFinished{video_id, batch_row, std::move(result), batch_generation,
                            QaReportOwner{std::move(email), ticket.job_id}});
}

void load_qa_report(App& app, GuiContext& gui, int64_t id, bool for_screenshot) {
  // A second fetch asked for while one runs is dropped.
  if (app.qa_report_loading) return;
  app.qa_report_loading = true;
  spawn_session_work(app, gui, [id, for_screenshot](CloudConn conn, WorkerLink<AppMessage> link) {
    run_qa_report_fetch_worker(std::move(conn), id, std::move(link), for_screenshot);
  });
}

void run_qa_report_fetch_worker(CloudConn conn, int64_t id, WorkerLink<AppMessage> link, bool for_screenshot) {
  QaReportLoaded loaded{api_qa_report(conn, id), for_screenshot};
  // No asked video id is passed, so the file is named after the report's own video id when it is a
  // valid one.
  if (loaded.result.ok()) settle_qa_screenshot(loaded.result.value());
  link.post(std::move(loaded));
}

void install_qa_checks() {
  AppHooks& hooks = app_hooks();
  hooks.start_qa_check = [](App& app, GuiContext& gui, const QaCheckStart& s) { start_qa_check(app, gui, s); };
  // The pending-jobs hook is the poller, which keeps polling running jobs, rather than the
  // one-look worker.
  hooks.look_at_pending_qa_jobs = poll_pending_qa_jobs;
  hooks.target_qa_box = [](App& app, GuiContext& gui, const Palette& p, const std::string& video_id,
                           const QaReport* newest, bool running) {
    return draw_target_qa_box(app, gui, p, video_id, newest, running);
  };
  hooks.settings_qa_section = draw_qa_settings_section;
  set_tab_body(MainTab::QaChecks, draw_qa_checks_tab);
  set_tab_body(MainTab::Batch, draw_batch_tab);
}

}  // namespace vm
