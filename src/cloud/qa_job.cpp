/*
 * Runs a QA check as a server job. run_qa_job posts the order with "async": true and returns at
 * once if the reply already holds a report. Otherwise it checks the job id's length and hands over
 * to poll_qa_job. Each polling round pauses, fetches the job by its percent-encoded id, passes on
 * any stage text, and ends on the job's own outcome, a 404, an unauthorized reply, too many failed
 * polls in a row, or the deadline. A QaJobTicket, when given, learns the id first and is marked
 * open when the job may still be running.
 */
#include "cloud/qa_job.h"

#include <thread>

#include "cloud/request.h"
#include "platform/utf8.h"

namespace vm {

nlohmann::json qa_start_body(const QaRequest& o) {
  return nlohmann::json{
      {"async", true},           {"click_through", o.click_through},
      {"country", o.country},    {"query", o.query},
      {"rank", o.rank},          {"search_url", o.search_url},
      {"source", o.source},      {"title", o.title},
      {"video_id", o.video_id},  {"watch", o.watch},
      {"watch_seconds", o.watch_seconds},
  };
}

uint64_t qa_deadline_seconds(const QaRequest& o) {
  // For example: no watching gives 420; watching 300 seconds gives 720; watching 2000 seconds is
  // capped at 1320, the same as 0 (the whole video).
  if (!o.watch) return 420;
  if (o.watch_seconds == 0) return 1320;
  return 420 + std::min<uint64_t>(o.watch_seconds, 900);
}

namespace {

CloudResult<std::string> job_path(const std::string& job_id) {
  // Length is checked on the raw id, before percent-encoding can lengthen it.
  if (job_id.size() > kMaxQaJobIdBytes) return Err{cloud_error_from_message(std::string(kQaJobIdTooLongText))};
  // The id comes from the server: it goes into the path percent-encoded.
  auto segment = cloud_path_segment(job_id);
  if (!segment.ok()) return Err{std::move(segment.error())};
  return "/v1/qa-jobs/" + *segment;
}

}  // namespace

std::optional<CloudResult<QaReport>> qa_job_outcome(QaJobState& job) {
  if (job.status == "done") {
    // The report is moved out of the caller's state, so a second call on the same state finds an
    // empty optional.
    if (job.report) return CloudResult<QaReport>(std::move(*job.report));
    return CloudResult<QaReport>(Err{cloud_error_from_message("The QA check finished without a report.")});
  }
  if (job.status == "error") {
    // A blank text would leave the user with nothing to read, as with refusals.
    if (trim_white_space(job.error).empty()) job.error = kQaJobFailedText;
    // The job's own error_status is kept, but it is never marked unauthorized.
    return CloudResult<QaReport>(Err{cloud_error(std::move(job.error), job.error_status, false)});
  }
  return std::nullopt;
}

CloudResult<QaJobState> fetch_qa_job(const CloudConn& conn, const std::string& job_id) {
  auto path = job_path(job_id);
  if (!path.ok()) return Err{std::move(path.error())};
  return cloud_request_typed<QaJobState>(conn, HttpMethod::Get, *path, std::nullopt, kQaPollTimeoutSeconds);
}

CloudResult<QaReport> run_qa_job(const CloudConn& conn, const QaRequest& order,
                                 const std::function<void(std::string_view)>& on_stage,
                                 const QaJobTiming& timing, QaJobTicket* ticket) {
  auto start = cloud_request_typed<QaStart>(conn, HttpMethod::Post, "/v1/qa", qa_start_body(order),
                                            kQaStartTimeoutSeconds);
  if (!start.ok()) return Err{std::move(start.error())};
  if (start->report) return std::move(*start->report);
  if (start->job_id.empty())
    return Err{cloud_error_from_message("The server didn't start the QA check.")};
  // Refused before it is noted anywhere: the settings file keeps the ids of open jobs.
  if (!qa_job_id_fits(start->job_id)) return Err{cloud_error_from_message(std::string(kQaJobIdTooLongText))};
  return poll_qa_job(conn, order, start->job_id, on_stage, timing, ticket);
}

CloudResult<QaReport> poll_qa_job(const CloudConn& conn, const QaRequest& order, const std::string& job_id,
                                  const std::function<void(std::string_view)>& on_stage,
                                  const QaJobTiming& timing, QaJobTicket* ticket) {
  using Clock = std::chrono::steady_clock;
  auto now = [&] { return timing.now ? timing.now() : Clock::now(); };
  auto pause = [&](Clock::duration d) {
    if (timing.sleep)
      timing.sleep(d);
    else
      std::this_thread::sleep_for(d);
  };
  auto path = job_path(job_id);
  if (!path.ok()) return Err{std::move(path.error())};
  // open starts false on every run, and on_taken fires before the first poll, so a caller can
  // store the id even if polling then fails.
  if (ticket) {
    ticket->job_id = job_id;
    ticket->open = false;
    if (ticket->on_taken) ticket->on_taken(job_id);
  }
  // Past this point a failure that is not the job's own end leaves it running there.
  auto left_open = [&](CloudError e) -> CloudResult<QaReport> {
    if (ticket) ticket->open = true;
    return Err{std::move(e)};
  };

  const uint64_t deadline = qa_deadline_seconds(order);
  const auto t0 = now();
  int failed_polls = 0;
  for (;;) {
    // The pause comes first, so the first poll follows the start by kQaPollInterval.
    pause(kQaPollInterval);
    auto job = cloud_request_typed<QaJobState>(conn, HttpMethod::Get, *path, std::nullopt, kQaPollTimeoutSeconds);
    if (!job.ok()) {
      CloudError& e = job.error();
      // A missing job is not marked open, since there is nothing left to fetch.
      if (e.status == 404) return Err{std::move(e)};  // the job is gone
      // An unauthorized reply stops at once; other failures stop on the 8th failure in a row,
      // because a good poll resets the count.
      if (e.unauthorized || ++failed_polls >= kQaMaxFailedPolls) return left_open(std::move(e));
    } else {
      if (!job->stage.empty() && on_stage) on_stage(job->stage);
      if (auto outcome = qa_job_outcome(*job)) return std::move(*outcome);
      failed_polls = 0;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now() - t0).count();
    // Elapsed time is whole seconds and must exceed the deadline. With 420, the loop stops after
    // the first poll at which at least 421 seconds have passed. A poll's own timeout of up to 30
    // seconds can add to this, and a job ending at that poll still returns its outcome.
    if (elapsed > 0 && static_cast<uint64_t>(elapsed) > deadline)
      return left_open(cloud_error_from_message(std::string(kQaDeadlineText)));
  }
}

}  // namespace vm
