#include "app/pump.h"

#include <fmt/format.h>

#include <mutex>

#include "app/batch.h"
#include "app/hooks.h"
#include "app/qa_jobs.h"
#include "app/session.h"
#include "platform/clock.h"
#include "platform/utf8.h"
#include "search/youtube_client.h"
#include "youtube/page.h"
#include "youtube/target.h"

namespace vm {

void poll_worker_messages(App& app, GuiContext& gui) {
  while (auto m = app.receiver.try_recv()) {
    const bool this_session = !m->session || *m->session == app.session;
    if (this_session && std::holds_alternative<AccountLoaded>(m->message) && app.account_loads > 0)
      --app.account_loads;
    if (!this_session) {
      apply_ended_session_message(app, gui, m->message);
    } else if (m->token && *m->token != app.config.auth_token && carries_refusal(m->message)) {
      // Refused because its token was replaced (a password change) while it ran: the
      // current token is not refused. Work that can be sent again goes once more with it,
      // its wait going on; other work ends quietly.
      if (m->again) {
        start_work(m->again, app.link(gui));
      } else {
        settle_stale_message(app, gui, m->message);
      }
    } else {
      apply_message(app, gui, m->message);
      if (counts_toward_usage(m->message)) app.account_reload_wanted = true;
      // The server answered: a failure to reach it is over.
      if (carries_server_success(m->message)) clear_action_error(app, kServerAction);
    }
  }
  settle_account_reload(app, gui);
}

bool carries_server_success(const AppMessage& message) {
  return std::visit(
      [](const auto& m) {
        if constexpr (requires { m.result.error().status; }) {
          return m.result.ok();
        } else {
          return false;
        }
      },
      message);
}

bool carries_refusal(const AppMessage& message) {
  return std::visit(
      [](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, SearchFinished>) {
          return !m.result.ok() && is_refusal_text(m.result.error());
        } else if constexpr (requires { m.result; }) {
          if constexpr (std::is_same_v<std::decay_t<decltype(m.result.error())>, CloudError>)
            return !m.result.ok() && is_refusal(m.result.error());
          else
            return false;
        } else {
          return false;
        }
      },
      message);
}

void apply_ended_session_message(App& app, GuiContext& gui, AppMessage& message) {
  // Sign-out ended the session's waits already: what they would clear may now be the next
  // session's. Only the records that outlive a session are applied, without their refusals.
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, QaCheckFinished>) {
          if (!m.result.ok()) return;
          QaReport& r = m.result.value();
          std::string status = qa_finished_status(m.video_id, r);
          if (file_qa_report(app, m.owner, m.video_id, std::move(r))) set_status(app, std::move(status));
        } else if constexpr (std::is_same_v<M, BatchQaStarted> || std::is_same_v<M, BatchQaResult> ||
                             std::is_same_v<M, BatchQaFinished> || std::is_same_v<M, BatchRowStarted> ||
                             std::is_same_v<M, BatchRowFinished> || std::is_same_v<M, BatchFinished> ||
                             std::is_same_v<M, ScheduleRunEnded> || std::is_same_v<M, ScheduledQaReport> ||
                             std::is_same_v<M, ScheduleRunFinished> || std::is_same_v<M, SignInFinished> ||
                             std::is_same_v<M, ForgotPasswordFinished>) {
          // Runs that go on to their end after a sign-out (their rows and reports), and
          // the sign-in card's own work, which belongs to no session.
          settle_stale_message(app, gui, message);
        }
      },
      message);
}

void settle_stale_message(App& app, GuiContext& gui, AppMessage& message) {
  // Mostly only the "work is over" part: the flag that keeps a control disabled or a spinner
  // turning. Results, tokens, refusals and failure texts of the ended session are dropped,
  // except QA reports and schedule runs, which are the user's records whoever is signed in
  // now: those are applied, a refusal only ending its check.
  auto end_run = [&](const std::string& schedule_id) {
    if (app.running_schedule_id != schedule_id) return;
    app.running_schedule_id.reset();
    app.schedule_progress_index = app.schedule_progress_total = 0;
    app.schedule_progress_text.clear();
    // A cancelled run leaves nothing: its mark would be taken for a run cut short.
    if (app.config.schedule_run && app.config.schedule_run->schedule_id == schedule_id) {
      app.config.schedule_run.reset();
      save_app_config(app);
    }
  };
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, SearchFinished>) {
          app.search_busy = false;
          app.search_started.reset();
        } else if constexpr (std::is_same_v<M, BatchQaStarted>) {
          apply_batch_qa_started(app, m);
        } else if constexpr (std::is_same_v<M, BatchQaResult>) {
          // The rows and reports of a batch still arrive after a sign-out; a refusal of
          // the ended session only ends its row.
          (void)apply_batch_qa_result(app, m);
        } else if constexpr (std::is_same_v<M, BatchQaFinished>) {
          apply_batch_qa_finished(app);
        } else if constexpr (std::is_same_v<M, ResearchFinished>) {
          app.research_busy = false;
        } else if constexpr (std::is_same_v<M, KeywordsFinished>) {
          app.keyword_research_busy = false;
        } else if constexpr (std::is_same_v<M, DataForSeoKeyResult>) {
          app.dfs_key_busy = false;
        } else if constexpr (std::is_same_v<M, OwnKeyResult>) {
          app.own_key_busy = false;
        } else if constexpr (std::is_same_v<M, SignInFinished> || std::is_same_v<M, ForgotPasswordFinished>) {
          app.sign_in_busy = false;
        } else if constexpr (std::is_same_v<M, PasswordChanged>) {
          app.password_busy = false;
        } else if constexpr (std::is_same_v<M, QaCheckFinished>) {
          if (m.result.ok() || !is_refusal(m.result.error())) {
            apply_message(app, gui, message);
          } else {
            app.qa_in_flight.erase(m.video_id);
            app.qa_progress.erase(m.video_id);
          }
        } else if constexpr (std::is_same_v<M, ScheduledQaReport> || std::is_same_v<M, ScheduleRunFinished>) {
          apply_message(app, gui, message);
        } else if constexpr (std::is_same_v<M, QaReportLoaded>) {
          app.qa_report_loading = false;
        } else if constexpr (std::is_same_v<M, AdminLoaded> || std::is_same_v<M, AdminActionFinished>) {
          app.admin_busy = false;
        } else if constexpr (std::is_same_v<M, AdminQaReportsLoaded>) {
          app.admin_qa_loading = false;
        } else if constexpr (std::is_same_v<M, BatchRowStarted>) {
          apply_batch_row_started(app, m);
        } else if constexpr (std::is_same_v<M, BatchRowFinished>) {
          (void)apply_batch_row_finished(app, m);  // no QA check for the ended session
        } else if constexpr (std::is_same_v<M, BatchFinished>) {
          apply_batch_finished(app);
        } else if constexpr (std::is_same_v<M, ScheduleRunEnded>) {
          end_run(m.schedule_id);
        }
      },
      message);
}

void apply_message(App& app, GuiContext& gui, AppMessage& message) {
  auto& applier = app_hooks().appliers[message.index()];
  if (applier) {
    applier(app, gui, message);
  } else {
    apply_default(app, gui, message);
  }
}

std::vector<std::vector<ThumbnailRequest>> plan_thumbnail_requests(App& app) {
  ThumbnailCache& cache = app.thumbnails;
  std::vector<ThumbnailRequest> jobs;
  const size_t n = std::min<size_t>(app.results.size(), 40);
  const ImageSize box = thumbnail_pixels();
  for (size_t i = 0; i < n; ++i) {
    const VideoResult& v = app.results[i];
    if (cache.slots.count(v.video_id)) continue;
    if (!cache.requested.insert(v.video_id).second) continue;
    cache.dropped.erase(v.video_id);
    jobs.push_back({v.video_id, v.thumbnail_url, box});
  }
  return thumbnail_pieces(std::move(jobs));
}

namespace {

// Never destroyed: a worker may still read them while the process ends.
std::mutex& thumbnail_fetcher_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
ThumbnailFetcher& thumbnail_fetcher() {
  static auto* f = new ThumbnailFetcher;
  return *f;
}

bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<ColorImage> thumbnail_from_reply(uint16_t status, std::string_view body, ImageSize box) {
  if (status < 200 || status > 299) return std::nullopt;
  const auto* data = reinterpret_cast<const uint8_t*>(body.data());
  return decode_color_image_within(std::span<const uint8_t>(data, body.size()), box, kThumbnailMaxSide);
}

std::optional<ColorImage> fetch_thumbnail(const std::string& url, bool https_only, ImageSize box) {
  // The address comes from a page YouTube served: nothing but https leaves the computer.
  if (https_only && !is_https(url)) return std::nullopt;
  auto client = build_youtube_client(12, YoutubeClientLimits{kThumbnailMaxBytes, true});
  if (!client.ok()) return std::nullopt;
  auto reply = client->get(url, {});
  if (!reply.ok()) return std::nullopt;
  return thumbnail_from_reply(reply->status, reply->body, box);
}

void set_thumbnail_fetcher(ThumbnailFetcher fetcher) {
  std::lock_guard lock(thumbnail_fetcher_mutex());
  thumbnail_fetcher() = std::move(fetcher);
}

void thumbnail_worker(std::vector<ThumbnailRequest> piece, WorkerLink<AppMessage> link) {
  ThumbnailFetcher fetch;
  {
    std::lock_guard lock(thumbnail_fetcher_mutex());
    fetch = thumbnail_fetcher();
  }
  for (auto& job : piece) {
    auto image = fetch ? fetch(job.url, job.box) : fetch_thumbnail(job.url, true, job.box);  // a new client for every picture
    if (!image) continue;
    link.post(ThumbnailLoaded{std::move(job.video_id), shrink_to(std::move(*image), job.box)});
  }
}

RequestDiagnostics diagnostics_of(const SearchResponse& r) {
  // Shown in the Settings tab and copied from it: no address keeps a user:password@.
  return RequestDiagnostics{r.http_status,
                            r.provider_label,
                            without_credentials(r.target_url),
                            without_credentials_in_text(r.request_payload),
                            without_credentials(r.final_url),
                            r.location_label,
                            r.route_label,
                            r.parser_notes,
                            r.provider_elapsed_ms,
                            r.total_elapsed_ms,
                            r.html_bytes,
                            r.consent_wall,
                            r.verified,
                            r.videos_in_page};
}

void apply_search_finished(App& app, GuiContext& gui, SearchFinished& m) {
  app.search_busy = false;
  app.search_started.reset();
  if (!m.result.ok()) {
    // The old results stay on screen, but no longer answer the search asked for.
    app.search_failed = true;
    std::string& text = m.result.error();
    if (is_refusal_text(text)) {
      sign_out(app, gui, std::move(text));
    } else {
      app.error = std::move(text);
    }
    return;
  }
  SearchResponse& r = m.result.value();
  app.last_query = r.query;
  app.results = r.videos;
  ++app.results_version;
  app.last_diagnostics = diagnostics_of(r);
  app.search_failed = false;
  app.error.reset();

  if (app.config.load_thumbnails) start_thumbnail_workers(app, gui, plan_thumbnail_requests(app));

  const std::optional<TargetSearch> search = find_target_in_results(app);
  const TargetMatch* best = search && search->best ? &*search->best : nullptr;
  const VideoResult* matched = best && best->index < app.results.size() ? &app.results[best->index] : nullptr;
  const bool found = matched != nullptr;

  HistoryEntry entry;
  entry.timestamp = format_local_now("%Y-%m-%d %H:%M:%S");
  entry.query = r.query;
  entry.target_input = std::string(trim_white_space(app.target_input));
  entry.found = found;
  entry.total_results = app.results.size();
  if (found) {
    entry.rank = best->rank;
    entry.matched_title = matched->title;
    entry.matched_video_id = matched->video_id;
    entry.match_reason = match_reason_label(best->kind);
  }
  entry.proxy_country = r.location_label;
  entry.request_mode = app.config.request_mode;
  entry.elapsed_ms = r.total_elapsed_ms;
  push_history_entry(app.config, std::move(entry));
  save_app_config(app);

  std::string status =
      fmt::format("Fetched {} YouTube results in {:.1f}s", app.results.size(), double(r.total_elapsed_ms) / 1000.0);
  if (r.videos_in_page > app.results.size())
    status += ". " + unlisted_videos_text(r.videos_in_page, app.results.size());
  set_status(app, std::move(status));

  if (found && app.config.auto_qa && app_hooks().start_qa_check) {
    const QaCheckStart order{matched->video_id, best->rank,      matched->title,      r.query,
                             app.sort_order,    app.upload_filter, std::nullopt, QaSource::Youtube};
    app_hooks().start_qa_check(app, gui, order);
  }
}

}  // namespace vm
