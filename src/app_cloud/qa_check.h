#pragma once
// QA checks: the order for one check, the two ways to run it (a worker started from the
// window, or a blocking call for batch QA and schedule runs), the fetch of one stored
// report by id, and what the pump does with their messages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/hooks.h"
#include "cloud/qa_job.h"
#include "config/enums.h"

namespace vm {

// One check as a caller of run_qa_check describes it.
struct QaCheckOrder {
  std::string video_id;
  uint64_t rank = 0;                  // 0 when unknown
  std::string title;                  // may be empty
  std::string keyword;                // the search query; blank: the video is opened directly
  SortOrder sort = SortOrder::Relevance;
  UploadFilter upload_filter = UploadFilter::AnyTime;
  std::string proxy_country = "UnitedStates";  // a proxy-country setting value ("Auto" too)
  bool click_through = true;          // the wish; only honoured with a results page
  bool watch = false;
  uint32_t watch_seconds = 0;         // sent as given (0: the whole video); callers clamp
  bool google = false;                // find it on Google's Short videos instead of YouTube
};

// The request sent for the order: the results page of the keyword (none for Google or a
// blank keyword), click-through only with a page, the country code of the setting.
QaRequest build_qa_request(const QaCheckOrder& order);

// The watch time the QA settings ask for: 0 for the whole video, else the setting held to
// 5..900 seconds.
uint32_t qa_watch_seconds_setting(const AppConfig& config);

// Runs one QA check to its report on the calling thread (blocks for as long as the job
// lasts, up to its deadline) and saves its screenshot: the report comes back with
// `screenshot_path` set (or `screenshot_error` saying why not) and without the base64 text.
// Failures of the server or the job are the CloudError, as run_qa_job gives them.
// `timing` is for tests; the program passes nothing.
CloudResult<QaReport> run_qa_check(const CloudConn& conn, const QaCheckOrder& order, const QaJobTiming& timing = {},
                                   QaJobTicket* ticket = nullptr);
// The same for a worker of the window: the job is noted as pending (for the account of
// `email`) when the server takes it, and settled when the check ends, or left pending when
// it may still run there; `open_job` then gets its id. `owner` gets whom a report belongs
// to: the message that carries it must carry that too, and its filing settles the job.
CloudResult<QaReport> run_qa_check_noted(const CloudConn& conn, const QaCheckOrder& order,
                                         const WorkerLink<AppMessage>& link, const std::string& email,
                                         const QaJobTiming& timing = {}, std::string* open_job = nullptr,
                                         QaReportOwner* owner = nullptr);
// A ticket whose job is noted as pending when the server takes it, and the note of its end
// without a report (a report's own message settles its job where the report is filed).
QaJobTicket noted_qa_job_ticket(const WorkerLink<AppMessage>& link, const std::string& video_id,
                                const std::string& email);
void post_qa_job_ended(const WorkerLink<AppMessage>& link, const QaJobTicket& ticket);

// Looks at each pending QA job of the signed-in account that nothing polls now, on one
// worker: a finished job's report is stored (its screenshot saved first), one that ended
// without it is dropped, one still running stays pending (the QA Checks tab's look).
void look_at_pending_qa_jobs(App& app, GuiContext& gui);
void run_pending_qa_jobs_worker(CloudConn conn, std::vector<PendingQaJob> jobs, WorkerLink<AppMessage> link);
// The same, but a job still running (or not answered) is polled on as a live check polls
// its job (its interval, failed-poll limit and the longest deadline, with `timing`) until
// its report comes or it ends; one past those limits stays pending. AppHooks'
// look_at_pending_qa_jobs: at start and after a sign-in.
void poll_pending_qa_jobs(App& app, GuiContext& gui);
void run_pending_qa_jobs_poller(CloudConn conn, std::vector<PendingQaJob> jobs, WorkerLink<AppMessage> link,
                                QaJobTiming timing = {});

// Starts a check of a video from the window (GUI thread): refused with a banner text
// without a session or when the account says the cloud browser is not ready; a second
// check of a video already running is ignored unless it is for a batch row. The worker
// reports QaProgress and then QaCheckFinished. Also installed as AppHooks::start_qa_check.
void start_qa_check(App& app, GuiContext& gui, const QaCheckStart& start);

// The worker of one started check. `taken`, when given, keeps the id of the job the server
// took: a check sent again with it polls that job instead of starting another.
void run_qa_check_worker(CloudConn conn, QaRequest request, std::optional<size_t> batch_row,
                         WorkerLink<AppMessage> link, uint64_t batch_generation = 0,
                         const QaJobTiming& timing = {}, std::string email = {}, std::string* taken = nullptr);
// The progress callback of that worker: QaProgress with the stage, then a repaint.
void post_qa_progress(const WorkerLink<AppMessage>& link, const std::string& video_id, std::string_view stage);

// Fetches a stored report by id (one fetch at a time); QaReportLoaded brings it back with
// its screenshot saved. `for_screenshot`: "Download Screenshot" asked, so a copy without a
// usable screenshot is told as a failure.
void load_qa_report(App& app, GuiContext& gui, int64_t id, bool for_screenshot = false);
void run_qa_report_fetch_worker(CloudConn conn, int64_t id, WorkerLink<AppMessage> link, bool for_screenshot = false);

// Puts the hooks of the QA checks into the shell: the starter, the target's QA box, the
// QA Checks tab and the Settings card.
void install_qa_checks();

}  // namespace vm
