// The shell's own application of each message kind. Kinds whose screens live in the
// feature modules (batch QA rows, schedule runs, admin actions) apply here only what the
// shell itself keeps; those modules register their complete application in AppHooks.
#include <fmt/format.h>

#include "app/batch.h"
#include "app/hooks.h"
#include "app/pump.h"
#include "app/qa_jobs.h"
#include "app/session.h"
#include "platform/utf8.h"

namespace vm {
namespace {

// Merges the lambdas given to it into one visitor, so std::visit in apply_default calls the lambda
// whose parameter matches the message's alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets `Overloaded{...}` take the lambdas' own types from the braces, since a lambda's type cannot
// be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The report view caches screenshots by path; a new report for the path must reload it.
void drop_screenshot_texture(App& app, const QaReport& r) {
  // An empty path names no cached texture, so nothing is dropped for a report without a
  // screenshot.
  if (!r.screenshot_path.empty()) app.qa_screenshot_textures.drop(r.screenshot_path);
}

// The selected report's place after `incoming` is pushed: push_qa_report removes the
// stored reports with its id (when not 0), puts it first and keeps 200.
std::optional<size_t> selection_after_push(const std::vector<QaReport>& list, size_t selected, const QaReport& incoming) {
  // Precondition: `selected` is a valid index into `list` (store_qa_report checks it). If the
  // selected report shares the incoming id, the new copy replaces it, and the new copy always goes
  // first.
  if (incoming.id != 0 && list[selected].id == incoming.id) return 0;  // replaced by the new copy
  size_t removed_before = 0;
  // Each earlier report with the incoming id is removed, moving the selection up by one. Example:
  // selected 5, incoming id 7 stored at places 1 and 3, so removed_before is 2.
  if (incoming.id != 0)
    for (size_t i = 0; i < selected; ++i) removed_before += list[i].id == incoming.id;
  // The +1 is the incoming report placed at 0. Continuing the example: 5 + 1 - 2 = 4.
  const size_t at = selected + 1 - removed_before;
  // At the cap, the selected report is the one pushed off the end, so no selection survives.
  if (at >= kMaxQaReports) return std::nullopt;  // pushed out of the list
  return at;
}

void apply_password(App& app, GuiContext& gui, PasswordChanged& m) {
  // Cleared before the result is looked at, so the busy state ends on failure as well as success.
  app.password_busy = false;
  if (!m.result.ok()) {
    handle_action_error(app, gui, kPasswordAction, m.result.error());
    return;
  }
  clear_action_error(app, kPasswordAction);
  // An empty token in a success leaves the stored token as it is.
  if (!m.result.value().empty()) {
    app.config.auth_token = m.result.value();
    save_app_config(app);
  }
  // Both fields are cleared only on success; after a failure the user's input stays for another
  // try.
  app.current_password.clear();
  app.new_password.clear();
  set_status_text(app, "Password changed. Other devices were signed out.");
}

void apply_own_key(App& app, GuiContext& gui, OwnKeyResult& m) {
  // Same pattern as the password: the busy flag always ends, and the input is cleared only on
  // success.
  app.own_key_busy = false;
  if (m.result.ok()) {
    clear_action_error(app, kOwnKeyAction);
    app.own_key_input.clear();
    set_status(app, std::move(m.result.value()));
  } else {
    handle_action_error(app, gui, kOwnKeyAction, m.result.error());
  }
}

void apply_dfs_key(App& app, GuiContext& gui, DataForSeoKeyResult& m) {
  // Like apply_own_key, the DataForSeo password input is kept after a failure.
  app.dfs_key_busy = false;
  if (m.result.ok()) {
    clear_action_error(app, kDfsKeyAction);
    app.dfs_password_input.clear();
    set_status(app, std::move(m.result.value()));
  } else {
    handle_action_error(app, gui, kDfsKeyAction, m.result.error());
  }
}

void apply_research(App& app, GuiContext& gui, ResearchFinished& m) {
  app.research_busy = false;
  if (!m.result.ok()) {
    handle_cloud_error(app, gui, m.result.error());
    return;
  }
  ResearchReport& r = m.result.value();
  app.research_query = r.query;
  if (!r.country.empty()) app.research_country_code = r.country;
  // The history lists the signed-in user's own runs: a client's report that an admin
  // opens is shown but not taken into the admin's list.
  const std::string_view me = app.account ? std::string_view(app.account->user.email)
                                          : std::string_view(app.config.last_email);
  // A report counts as the user's when it came from their own run or names their email. A report
  // with no email counts only as an own run.
  const bool mine = m.own_run || (!r.user_email.empty() && same_email(r.user_email, me));
  // A report already in the history by id is not inserted twice. A new one goes first.
  const bool known = std::any_of(app.research_history.begin(), app.research_history.end(),
                                 [&](const ResearchReport& h) { return h.id == r.id; });
  if (mine && !known) app.research_history.insert(app.research_history.begin(), r);
  set_status(app, with_held_note(fmt::format("Velmora Research: {} ranking videos analyzed \u00b7 {}",
                                             r.stats.results, r.stats.verdict),
                                 r.held));
  app.research_report = std::move(r);
  // Moving the counter on makes the Competitor Analysis view open at its top (see
  // ResearchContent).
  ++app.research_content.replaced[size_t(ResearchView::CompetitorAnalysis)];
  app.research_view = ResearchView::CompetitorAnalysis;
}

void apply_keywords(App& app, GuiContext& gui, KeywordsFinished& m) {
  app.keyword_research_busy = false;
  if (!m.result.ok()) {
    handle_cloud_error(app, gui, m.result.error());
    return;
  }
  KeywordsResult& k = m.result.value();
  // The warning goes to the error banner, but the keyword result is still stored and shown.
  if (k.warning) app.error = *k.warning;
  set_status(app, with_held_note("Keyword data loaded for " +
                                      count_noun(k.volumes.size() + k.ideas.size(), "keyword", "keywords"),
                                  k.held));
  app.keywords_result = std::move(k);
  // Only the keyword view's counter moves on. Unlike a research report, the shown view is not
  // switched.
  ++app.research_content.replaced[size_t(ResearchView::KeywordVolumeIdeas)];
}

void apply_qa_finished(App& app, GuiContext& gui, QaCheckFinished& m) {
  // Progress and in-flight marks are dropped first, so the row's "Run QA" returns whatever the
  // outcome.
  app.qa_progress.erase(m.video_id);
  app.qa_in_flight.erase(m.video_id);
  if (!m.result.ok()) {
    const CloudError& e = m.result.error();
    // A refusal signs the user out with the server's text. Any other failure only sets the banner.
    if (is_refusal(e)) {
      sign_out(app, gui, e.message);
    } else {
      app.error = fmt::format("QA check for {} failed: {}", m.video_id, e.message);
    }
    return;
  }
  QaReport& r = m.result.value();
  std::optional<QaReport> row_copy;
  // The copy is taken before the report is moved into file_qa_report, and only when that batch row
  // (of that generation) still takes it.
  if (m.batch_row && batch_row_takes_qa_report(app, *m.batch_row, m.batch_generation, m.video_id)) row_copy = r;
  std::string status = qa_finished_status(m.video_id, r);
  // A report filed to another account changes neither the batch row, nor the selection, nor the
  // status.
  if (!file_qa_report(app, m.owner, m.video_id, std::move(r))) return;  // another account's
  if (row_copy) app.batch_row_qa_reports[*m.batch_row] = std::move(*row_copy);
  // The newest report is first in the list after store_qa_report, so place 0 selects it.
  if (app.active_tab == MainTab::QaChecks) app.selected_qa_report = 0;
  set_status(app, std::move(status));
}

void apply_qa_report_loaded(App& app, GuiContext& gui, QaReportLoaded& m) {
  app.qa_report_loading = false;
  if (!m.result.ok()) {
    handle_cloud_error(app, gui, m.result.error());
    return;
  }
  QaReport& r = m.result.value();
  // Dropped so the report view reloads the screenshot from this copy's path.
  drop_screenshot_texture(app, r);
  // The stored copy learns where its screenshot now lies, so "Download Screenshot" in the
  // QA Checks tab shows the picture there too (the report itself is not added again).
  bool changed = false;
  // A stored report is updated only when both its id and its video match. Reports with id 0 are
  // never updated here.
  if (r.id != 0 && !r.screenshot_path.empty()) {
    for (QaReport& stored : app.config.qa_reports) {
      if (stored.id != r.id || stored.video_id != r.video_id || stored.screenshot_path == r.screenshot_path) continue;
      stored.screenshot_path = r.screenshot_path;
      changed = true;
    }
  }
  // Saved once after the loop, and only when some stored path changed.
  if (changed) save_app_config(app);
  // "Download Screenshot" whose copy brought no file it could save: said, not left silent.
  if (m.for_screenshot && r.screenshot_path.empty())
    app.error = fmt::format("Download Screenshot failed: {}",
                            r.screenshot_error.empty() ? "the server's copy has no screenshot." : r.screenshot_error);
  // The status line changes only when the report held something back.
  if (r.held.any()) set_status(app, with_held_note("", r.held));
  app.opened_qa_report = std::move(r);
}

}  // namespace

void store_qa_report(App& app, QaReport report) {
  drop_screenshot_texture(app, report);
  // The selection's new place is worked out from the list as it is before the push, because
  // selection_after_push reads the old order.
  const std::vector<QaReport>& list = app.config.qa_reports;
  std::optional<size_t> keep;
  // Without a selection, or with one past the end, the selection is left untouched.
  const bool follow = app.selected_qa_report && *app.selected_qa_report < list.size();
  if (follow) keep = selection_after_push(list, *app.selected_qa_report, report);
  push_qa_report(app.config, std::move(report));
  save_app_config(app);
  // A nullopt here clears the selection of a report pushed out of the list.
  if (follow) app.selected_qa_report = keep;
}

// Each alternative of AppMessage needs a lambda here; a kind without one does not compile with
// std::visit.
void apply_default(App& app, GuiContext& gui, AppMessage& message) {
  std::visit(
      Overloaded{
          [&](SearchFinished& m) { apply_search_finished(app, gui, m); },
          [&](ConfigSaveFailed& m) { apply_config_save_failed(app, m); },
          [&](ConfigSaved&) { apply_config_saved(app); },
          [&](ConfigReread& m) { apply_config_reread(app, gui, m); },
          [&](ConfigTrimmed& m) { apply_config_trimmed(app, m); },
          [&](ScheduledQaReport& m) {
            // The id is copied first, because the same call takes the report by move.
            std::string video_id = m.report.video_id;
            (void)file_qa_report(app, m.owner, video_id, std::move(m.report));
          },
          [&](BatchQaStarted& m) { apply_batch_qa_started(app, m); },
          [&](BatchQaResult& m) {
            // A returned refusal text means the row's failure was a refusal, and it signs the user
            // out.
            if (auto refusal = apply_batch_qa_result(app, m)) sign_out(app, gui, std::move(*refusal));
          },
          [&](BatchQaFinished&) { apply_batch_qa_finished(app); },
          [&](ResearchFinished& m) { apply_research(app, gui, m); },
          [&](ResearchHistoryLoaded& m) {
            if (m.result.ok()) {
              take_listed(app, app.research_history, m.result.value());
            } else {
              handle_cloud_error(app, gui, m.result.error());
            }
          },
          [&](AdminResearchLoaded& m) {
            if (m.result.ok()) {
              take_listed(app, app.admin_research_reports, m.result.value());
            } else {
              handle_cloud_error(app, gui, m.result.error());
            }
          },
          [&](KeywordsFinished& m) { apply_keywords(app, gui, m); },
          [&](DataForSeoKeyResult& m) { apply_dfs_key(app, gui, m); },
          [&](SignInFinished& m) { apply_sign_in_finished(app, gui, m); },
          [&](AccountLoaded& m) { apply_account_loaded(app, gui, m); },
          [&](PasswordChanged& m) { apply_password(app, gui, m); },
          [&](QaCheckFinished& m) { apply_qa_finished(app, gui, m); },
          [&](QaReportLoaded& m) { apply_qa_report_loaded(app, gui, m); },
          [&](AdminLoaded& m) {
            // The admin busy flag ends before the result is checked, as for the actions below.
            app.admin_busy = false;
            if (m.result.ok()) {
              app.admin_overview = std::move(m.result.value().first);
              take_listed(app, app.admin_users, m.result.value().second);
            } else {
              handle_cloud_error(app, gui, m.result.error());
            }
          },
          [&](DevicesLoaded& m) {
            // A reply for a client other than the one whose devices panel is open is dropped,
            // error included.
            if (app.devices_client_id != m.client_id) return;  // that panel is closed
            if (m.result.ok()) {
              take_listed(app, app.client_devices, m.result.value());
            } else {
              handle_cloud_error(app, gui, m.result.error());
            }
          },
          [&](AdminQaReportsLoaded& m) {
            app.admin_qa_loading = false;
            if (m.result.ok()) {
              take_listed(app, app.admin_qa_reports, m.result.value());
            } else {
              handle_cloud_error(app, gui, m.result.error());
            }
          },
          [&](QaProgress& m) {
            // A stage arriving after its check finished is ignored, so finished checks show no
            // stale progress.
            if (app.qa_in_flight.count(m.video_id)) app.qa_progress[m.video_id] = std::move(m.stage);
          },
          [&](OwnKeyResult& m) { apply_own_key(app, gui, m); },
          [&](ForgotPasswordFinished& m) { apply_forgot_password_finished(app, gui, m); },
          [&](AdminActionFinished& m) {
            app.admin_busy = false;
            if (m.result.ok()) {
              set_status(app, std::move(m.result.value()));
              // The temporary password notice is replaced only when the action returned one.
              if (m.temp_password) app.temp_password_notice = std::move(m.temp_password);
            } else {
              handle_cloud_error(app, gui, m.result.error());
            }
          },
          [&](BatchRowStarted& m) { apply_batch_row_started(app, m); },
          [&](BatchRowFinished& m) {
            // A finished row starts a QA check only when it asks for one and a feature registered
            // start_qa_check.
            if (auto qa = apply_batch_row_finished(app, m); qa && app_hooks().start_qa_check)
              app_hooks().start_qa_check(app, gui, *qa);
          },
          [&](BatchFinished&) { apply_batch_finished(app); },
          [&](ScheduleProgress& m) {
            // Progress of any run other than the one recorded as running is ignored.
            if (app.running_schedule_id == m.schedule_id) {
              app.schedule_progress_index = m.index;
              app.schedule_progress_total = m.count;
              app.schedule_progress_text = std::move(m.text);
            }
          },
          [&](ScheduleRunFinished& m) {
            // Unlike ScheduleRunEnded, this clears the running state whatever the schedule id. Its
            // history entries are pushed in order and saved once.
            app.running_schedule_id.reset();
            app.schedule_progress_index = app.schedule_progress_total = 0;
            app.schedule_progress_text.clear();
            for (auto& h : m.history) push_history_entry(app.config, std::move(h));
            save_app_config(app);
          },
          [&](ScheduleRunEnded& m) {
            // The running state is cleared only for the run that ended, but its text always
            // reaches the status line.
            if (app.running_schedule_id == m.schedule_id) {
              app.running_schedule_id.reset();
              app.schedule_progress_index = app.schedule_progress_total = 0;
              app.schedule_progress_text.clear();
            }
            set_status(app, std::move(m.text));
          },
          [&](ScheduleRunMarked&) {},  // kept by the schedules, which start the runs
          [&](QaScreenshotDecoded& m) { apply_qa_screenshot_decoded(app, gui, m); },
          [&](QaJobTaken& m) { apply_qa_job_taken(app, m); },
          [&](QaJobEnded& m) { apply_qa_job_ended(app, m); },
          [&](QaJobLooked& m) { apply_qa_job_looked(app, gui, m); },
          [&](ThumbnailLoaded& m) { apply_thumbnail_loaded(app, gui, m); },
      },
      message);
}

}  // namespace vm
