#pragma once
// QA checks the server took whose reports have not reached the stored list: kept in the
// settings file by job id from the moment the server takes them, so that a sign-out, a
// restart or a check that ran past its deadline never loses a report. They are fetched
// after a sign-in, at start, and when the QA Checks tab opens or is refreshed.
#include <vector>

#include "app/app.h"

namespace vm {

// Where a finished check's report goes, whichever worker brought it: into the stored list
// when the account it was made for is the one signed in here (its pending job then done
// with). Otherwise it is that account's alone: its job stays pending, to be fetched when the
// account next signs in, and nothing of it is shown here; a report no job can bring again
// goes only into its own account's list. Whether it was stored.
bool file_qa_report(App& app, const QaReportOwner& owner, const std::string& video_id, QaReport report);

// The pump's side of the job messages; all three are records that outlive a session.
void apply_qa_job_taken(App& app, QaJobTaken& m);
void apply_qa_job_ended(App& app, QaJobEnded& m);
// A report completes the job: filed as a finished check's is, and any batch QA row that
// waited for it shows it when it was stored. A job that ended without one is dropped (its
// failure, but for a job the server no longer knows, goes to the banner of its own
// account); an open one stays pending.
void apply_qa_job_looked(App& app, GuiContext& gui, QaJobLooked& m);

// The pending jobs of the signed-in account that no worker polls or looks at now, marked
// as looked at; nothing while signed out.
std::vector<PendingQaJob> take_pending_qa_jobs(App& app);
// The pending jobs of the signed-in account.
size_t pending_qa_job_count(const App& app);

}  // namespace vm
