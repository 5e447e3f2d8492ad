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
  if (!o.watch) return 420;
  if (o.watch_seconds == 0) return 1320;
  return 420 + std::min<uint64_t>(o.watch_seconds, 900);
}

CloudResult<QaReport> run_qa_job(const CloudConn& conn, const QaRequest& order,
                                 const std::function<void(std::string_view)>& on_stage,
                                 const QaJobTiming& timing) {
  using Clock = std::chrono::steady_clock;
  auto now = [&] { return timing.now ? timing.now() : Clock::now(); };
  auto pause = [&](Clock::duration d) {
    if (timing.sleep)
      timing.sleep(d);
    else
      std::this_thread::sleep_for(d);
  };

  auto start = cloud_request_typed<QaStart>(conn, HttpMethod::Post, "/v1/qa", qa_start_body(order),
                                            kQaStartTimeoutSeconds);
  if (!start.ok()) return Err{std::move(start.error())};
  if (start->report) return std::move(*start->report);
  if (start->job_id.empty())
    return Err{cloud_error_from_message("The server didn't start the QA check.")};
  // The id comes from the server: it goes into the path percent-encoded.
  auto segment = cloud_path_segment(start->job_id);
  if (!segment.ok()) return Err{std::move(segment.error())};
  const std::string path = "/v1/qa-jobs/" + *segment;

  const uint64_t deadline = qa_deadline_seconds(order);
  const auto t0 = now();
  int failed_polls = 0;
  for (;;) {
    pause(kQaPollInterval);
    auto job = cloud_request_typed<QaJobState>(conn, HttpMethod::Get, path, std::nullopt,
                                               kQaPollTimeoutSeconds);
    if (!job.ok()) {
      CloudError& e = job.error();
      if (e.unauthorized || e.status == 404) return Err{std::move(e)};
      if (++failed_polls >= kQaMaxFailedPolls) return Err{std::move(e)};
    } else {
      if (!job->stage.empty() && on_stage) on_stage(job->stage);
      if (job->status == "done") {
        if (job->report) return std::move(*job->report);
        return Err{cloud_error_from_message("The QA check finished without a report.")};
      }
      if (job->status == "error") {
        // A blank text would leave the user with nothing to read, as with refusals.
        if (trim_white_space(job->error).empty()) job->error = kQaJobFailedText;
        return Err{cloud_error(std::move(job->error), job->error_status, false)};
      }
      failed_polls = 0;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now() - t0).count();
    if (elapsed > 0 && static_cast<uint64_t>(elapsed) > deadline)
      return Err{cloud_error_from_message(
          "The QA check is taking too long. Its report will appear in the QA Checks tab when it "
          "finishes.")};
  }
}

}  // namespace vm
