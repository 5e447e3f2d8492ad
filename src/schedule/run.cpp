#include "schedule/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "app/pump.h"
#include "app/qa_jobs.h"
#include "app/session.h"
#include "app_cloud/qa_check.h"
#include "cloud/device.h"
#include "platform/utf8.h"
#include "search/search.h"
#include "youtube/target.h"
#include "youtube/url.h"

namespace vm {

ScheduleJob* find_schedule_job(App& app, std::string_view id) {
  for (ScheduleJob& j : app.config.schedules)
    if (j.id == id) return &j;
  return nullptr;
}

namespace {

constexpr const char* kStamp = "%Y-%m-%d %H:%M:%S";
// What a found video's QA step says in a run cut short while its check ran.
constexpr std::string_view kQaCutShortText = "QA cut short: the program closed during the check";
constexpr auto kPause = std::chrono::milliseconds(800);

void end_run_state(App& app) {
  app.running_schedule_id.reset();
  app.schedule_progress_index = app.schedule_progress_total = 0;
  app.schedule_progress_text.clear();
}

// Takes the mark of the job's run away; true when there was one.
bool drop_run_mark(App& app, const std::string& schedule_id) {
  if (!app.config.schedule_run || app.config.schedule_run->schedule_id != schedule_id) return false;
  app.config.schedule_run.reset();
  return true;
}

// What a run that ended leaves on its job (none when the job is gone): the log first among
// at most kMaxRunLogs, the counters and the next run one interval after `now` unless the limit
// is reached or the job is paused. A run with a log always counts, so no two logs share a
// number and a run cut short does not start again at once. Its history goes to the list
// either way; the caller saves.
void record_run(App& app, ScheduleJob* job, ScheduleRunLog log, const std::vector<HistoryEntry>& history,
                SysTime now) {
  if (job) {
    job->last_run_at = log.completed_at;
    auto& logs = job->run_logs.mutate();
    logs.insert(logs.begin(), std::move(log));
    if (logs.size() > kMaxRunLogs) logs.resize(kMaxRunLogs);
    if (job->runs_completed != std::numeric_limits<uint32_t>::max()) ++job->runs_completed;
    if (job->max_runs != 0 && job->runs_completed >= job->max_runs) {
      job->enabled = false;
      job->next_run_rfc3339.reset();
    } else if (job->enabled) {
      schedule_set_next_run(*job, now);
    }
  }
  for (const HistoryEntry& h : history) push_history_entry(app.config, h);
}

// The mark of the run as far as it has got: `done` items finished.
ScheduleRunMark run_mark(const ScheduleRunContext& ctx, size_t done, const std::vector<ScheduleKeywordResult>& results,
                         const std::vector<HistoryEntry>& history) {
  ScheduleRunMark mark;
  mark.schedule_id = ctx.job_id;
  mark.items = ctx.items.size();
  mark.done = done;
  mark.log = ScheduleRunLog{ctx.run_number, ctx.started_at, format_local(ctx.clock.now(), kStamp), ctx.trigger,
                            results};
  mark.history = history;
  return mark;
}

uint64_t millis_since(SteadyClock::time_point start) {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
}

QaJobTiming qa_timing(const ScheduleClock& clock) {
  QaJobTiming t;
  t.sleep = [sleep = clock.sleep](std::chrono::steady_clock::duration d) {
    sleep(std::chrono::ceil<std::chrono::milliseconds>(d));
  };
  return t;
}

ScheduleKeywordResult qa_only_item(const ScheduleRunContext& ctx, const KeywordTarget& item) {
  QaCheckOrder order;
  order.video_id = item.target;
  order.rank = item.query.empty() ? 0 : 40;
  order.keyword = item.query;
  order.sort = ctx.sort;
  order.upload_filter = ctx.upload_filter;
  order.proxy_country = ctx.proxy_country;
  order.click_through = !item.query.empty() && ctx.qa_click_through;
  order.watch = ctx.watch;
  order.watch_seconds = ctx.watch_seconds;
  order.google = ctx.qa_source == QaSource::Google;
  const auto start = SteadyClock::now();
  QaReportOwner owner;
  auto result = run_qa_check_noted(ctx.conn, order, ctx.link, ctx.email, qa_timing(ctx.clock), nullptr, &owner);
  const std::string url = watch_address(item.target);

  ScheduleKeywordResult r;
  r.query = item.query.empty() ? "(opened directly)" : item.query;
  r.target_input = url;
  r.total_results = 0;
  r.matched_url = url;
  r.elapsed_ms = millis_since(start);
  if (result.ok()) {
    QaReport& report = result.value();
    r.found = report.passed;
    r.matched_title = report.title.empty() ? item.target : report.title;
    r.qa_passed = report.passed;
    r.qa_summary = qa_summary_text(report);
    ctx.link.post(ScheduledQaReport{std::move(report), std::move(owner)});
  } else {
    r.error = result.error().message;
  }
  return r;
}

// `before_qa` gets the keyword's result before its QA check starts.
ScheduleKeywordResult rank_check_item(const ScheduleRunContext& ctx, size_t i, const KeywordTarget& item,
                                      std::vector<HistoryEntry>& history,
                                      const std::function<void(const ScheduleKeywordResult&)>& before_qa) {
  SearchRequest request;
  request.api_url = ctx.conn.base_url;
  request.auth_token = ctx.conn.token;
  request.query = item.query;
  request.proxy_country = ctx.proxy_country;
  request.provider = ctx.provider;
  request.request_mode = ctx.request_mode;
  request.include_shorts = ctx.include_shorts;
  request.sort = ctx.sort;
  request.upload_filter = ctx.upload_filter;
  request.scroll_count = ctx.scroll_count;

  ScheduleKeywordResult r;
  r.query = item.query;
  r.target_input = item.target;
  if (auto prev = ctx.previous_ranks.find({item.query, item.target}); prev != ctx.previous_ranks.end())
    r.prev_rank = prev->second;

  auto searched = run_search(request);
  if (!searched.ok()) {
    r.error = std::move(searched.error());
    return r;
  }
  const SearchResponse& s = searched.value();
  const Target target = parse_target(item.target, ctx.target_input_mode);
  const VideoResult* video = nullptr;
  std::optional<TargetMatch> best;
  if (!target.is_none()) {
    best = find_target(s.videos, target, ctx.title_match_mode, ctx.fuzzy_threshold).best;
    if (best && best->index < s.videos.size()) video = &s.videos[best->index];
  }
  r.found = video != nullptr;
  r.total_results = s.videos.size();
  r.elapsed_ms = s.total_elapsed_ms;
  if (video) {
    r.rank = best->rank;
    r.matched_title = video->title;
    r.matched_url = video->url;
    r.match_reason = match_reason_label(best->kind);
  }

  HistoryEntry h;
  h.timestamp = format_local(ctx.clock.now(), kStamp);
  h.query = item.query;
  h.target_input = item.target;
  h.found = r.found;
  h.rank = r.rank;
  h.total_results = r.total_results;
  h.matched_title = r.matched_title;
  if (video) h.matched_video_id = video->video_id;
  h.match_reason = r.match_reason;
  h.proxy_country = s.location_label;
  h.request_mode = ctx.request_mode;
  h.elapsed_ms = s.total_elapsed_ms;
  history.push_back(std::move(h));

  if (video && ctx.qa_this_run) {
    before_qa(r);
    ctx.link.post(ScheduleProgress{ctx.job_id, i, ctx.items.size(), fmt::format("QA check: {}", item.query)});
    QaCheckOrder order;
    order.video_id = video->video_id;
    order.rank = best->rank;
    order.title = video->title;
    order.keyword = item.query;
    order.sort = ctx.sort;
    order.upload_filter = ctx.upload_filter;
    order.proxy_country = ctx.proxy_country;
    order.click_through = ctx.qa_click_through;
    order.watch = ctx.watch;
    order.watch_seconds = ctx.watch_seconds;
    QaReportOwner owner;
    auto qa = run_qa_check_noted(ctx.conn, order, ctx.link, ctx.email, qa_timing(ctx.clock), nullptr, &owner);
    if (qa.ok()) {
      r.qa_passed = qa.value().passed;
      r.qa_summary = qa_summary_text(qa.value());
      ctx.link.post(ScheduledQaReport{std::move(qa.value()), std::move(owner)});
    } else {
      r.qa_summary = fmt::format("QA failed to run: {}", qa.error().message);
    }
  }
  return r;
}

}  // namespace

PreviousRanks previous_ranks(const ScheduleJob& job) {
  PreviousRanks out;
  if (job.run_logs.empty()) return out;
  for (const ScheduleKeywordResult& r : job.run_logs.front().results) out[{r.query, r.target_input}] = r.rank;
  return out;
}

bool schedule_qa_this_run(const ScheduleJob& job, uint32_t run_number) {
  if (job.kind == ScheduleKind::QaOnly) return true;
  if (!job.run_qa) return false;
  const uint32_t every = std::max<uint32_t>(job.qa_every, 1);
  return (run_number - 1) % every == 0;
}

void start_schedule_run(App& app, GuiContext& gui, std::string_view job_id, std::string_view trigger) {
  if (app.running_schedule_id) {
    set_status_text(app, "A scheduled rank check is already running.");
    return;
  }
  if (auto refused = cloud_sign_in_required(app.config)) {
    app.error = std::move(*refused);
    return;
  }
  const ScheduleJob* job = find_schedule_job(app, job_id);
  if (!job) return;
  std::vector<KeywordTarget> items = schedule_work_items(*job);
  if (items.empty()) {
    app.error = job->kind == ScheduleKind::QaOnly
                    ? fmt::format("Schedule \"{}\" has no video links to check.", job->name)
                    : fmt::format("Schedule \"{}\" has no keywords to check.", job->name);
    return;
  }

  const AppConfig& c = app.config;
  ScheduleRunContext ctx;
  ctx.link = app.link(gui);
  ctx.job_id = job->id;
  ctx.job_name = job->name;
  ctx.proxy_country = job->proxy_country;
  ctx.conn = cloud_client_from_config(c);
  ctx.email = c.last_email;
  ctx.watch = job->watch;
  ctx.watch_seconds = job->watch ? clamp_watch_seconds(job->watch_seconds) : 0;
  ctx.cancel = app.schedule_cancel;
  ctx.previous_ranks = previous_ranks(*job);
  ctx.trigger = std::string(trigger);
  ctx.fuzzy_threshold = c.fuzzy_threshold;
  ctx.run_number = schedule_next_run_number(*job);
  ctx.kind = job->kind;
  ctx.qa_source = job->qa_source;
  ctx.request_mode = job->request_mode;
  ctx.include_shorts = job->include_shorts;
  ctx.sort = job->sort;
  ctx.upload_filter = job->upload_filter;
  ctx.scroll_count = job->scroll_count;
  ctx.provider = c.provider;
  ctx.qa_click_through = c.qa_click_through;
  ctx.target_input_mode = c.target_input_mode;
  ctx.title_match_mode = c.title_match_mode;
  ctx.qa_this_run = schedule_qa_this_run(*job, ctx.run_number);
  ctx.clock = schedule_clock();
  ctx.started_at = format_local(ctx.clock.now(), kStamp);

  app.running_schedule_id = job->id;
  app.schedule_progress_index = 0;
  app.schedule_progress_total = items.size();
  app.schedule_progress_text = items.front().query;
  app.schedule_cancel->store(false);
  ctx.items = std::move(items);
  // Saved as the run starts: a run the program does not live to end is found in the file at
  // the next start.
  app.config.schedule_run = run_mark(ctx, 0, {}, {});
  app.config.schedule_run->log.completed_at = ctx.started_at;
  save_app_config(app);
  spawn_worker([ctx = std::move(ctx)]() mutable { schedule_run_worker(std::move(ctx)); });
}

void schedule_run_worker(ScheduleRunContext ctx) {
  // The marks are records of the run, whoever is signed in when they come.
  const WorkerLink<AppMessage> records = ctx.link.unbound();
  std::vector<ScheduleKeywordResult> results;
  std::vector<HistoryEntry> history;
  const size_t n = ctx.items.size();
  for (size_t i = 0; i < n; ++i) {
    if (ctx.cancel->load()) {
      ctx.link.post(ScheduleRunEnded{ctx.job_id, fmt::format("Schedule \"{}\" run canceled.", ctx.job_name)});
      return;
    }
    const KeywordTarget& item = ctx.items[i];
    if (ctx.kind == ScheduleKind::QaOnly) {
      ctx.link.post(ScheduleProgress{ctx.job_id, i, n, fmt::format("QA {}", item.target)});
      results.push_back(qa_only_item(ctx, item));
    } else {
      ctx.link.post(ScheduleProgress{ctx.job_id, i, n, item.query});
      // A QA check may take minutes: the keyword's search is kept meanwhile.
      auto before_qa = [&](const ScheduleKeywordResult& r) {
        std::vector<ScheduleKeywordResult> so_far = results;
        so_far.push_back(r);
        so_far.back().qa_summary = std::string(kQaCutShortText);
        records.post(ScheduleRunMarked{run_mark(ctx, i, so_far, history)});
      };
      results.push_back(rank_check_item(ctx, i, item, history, before_qa));
    }
    records.post(ScheduleRunMarked{run_mark(ctx, i + 1, results, history)});
    if (ctx.kind != ScheduleKind::QaOnly && i + 1 < n && !ctx.cancel->load()) ctx.clock.sleep(kPause);
  }
  ScheduleRunLog log{ctx.run_number, ctx.started_at, format_local(ctx.clock.now(), kStamp), ctx.trigger,
                     std::move(results)};
  ctx.link.post(ScheduleRunFinished{ctx.job_id, std::move(log), std::move(history)});
}

void apply_schedule_progress(App& app, ScheduleProgress& m) {
  if (app.running_schedule_id != m.schedule_id) return;
  app.schedule_progress_index = m.index;
  app.schedule_progress_total = m.count;
  app.schedule_progress_text = std::move(m.text);
}

void apply_scheduled_qa_report(App& app, ScheduledQaReport& m) {
  std::string video_id = m.report.video_id;
  (void)file_qa_report(app, m.owner, video_id, std::move(m.report));
}

void apply_schedule_run_marked(App& app, ScheduleRunMarked& m) {
  // Only the run in progress here: a late mark of one that ended would make it cut short.
  if (app.running_schedule_id != m.mark.schedule_id) return;
  app.config.schedule_run = std::move(m.mark);
  save_app_config(app);
}

void apply_schedule_run_ended(App& app, ScheduleRunEnded& m) {
  if (app.running_schedule_id == m.schedule_id) {
    end_run_state(app);
    // A cancelled run leaves no log.
    bool changed = drop_run_mark(app, m.schedule_id);
    // A cancelled run does not start again at once: the job waits one interval from now.
    if (ScheduleJob* job = find_schedule_job(app, m.schedule_id); job && job->enabled) {
      schedule_set_next_run(*job, schedule_clock().now());
      changed = true;
    }
    if (changed) save_app_config(app);
  }
  set_status(app, std::move(m.text));
}

std::string schedule_run_summary(std::string_view name, const ScheduleRunLog& log, bool qa_only) {
  size_t found = 0, checked = 0, passed = 0;
  for (const ScheduleKeywordResult& r : log.results) {
    found += r.found;
    checked += r.qa_passed.has_value();
    passed += r.qa_passed.value_or(false);
  }
  const size_t n = log.results.size();
  if (qa_only)
    return fmt::format("Schedule \"{}\" Run #{} complete: QA passed {}/{} videos", name, log.run_number, passed, n);
  if (checked == 0)
    return fmt::format("Schedule \"{}\" Run #{} complete: {}/{} keywords ranked", name, log.run_number, found, n);
  return fmt::format("Schedule \"{}\" Run #{} complete: {}/{} ranked \u00b7 QA passed {}/{}", name, log.run_number,
                     found, n, passed, checked);
}

void apply_schedule_run_finished(App& app, GuiContext& gui, ScheduleRunFinished& m) {
  end_run_state(app);
  drop_run_mark(app, m.schedule_id);
  ScheduleJob* job = find_schedule_job(app, m.schedule_id);
  const bool qa_only = job && job->kind == ScheduleKind::QaOnly;
  std::string name = job ? job->name : "Schedule";
  const std::string summary = schedule_run_summary(name, m.log, qa_only);
  record_run(app, job, std::move(m.log), m.history, schedule_clock().now());
  save_app_config(app);
  set_status(app, summary);
}

namespace {

std::string cut_short_reason(uint64_t done, uint64_t items, bool qa_only) {
  return fmt::format("the program closed after {} of {}", done,
                     qa_only ? count_noun(items, "video", "videos") : count_noun(items, "keyword", "keywords"));
}

}  // namespace

HeldRunMark hold_run_mark(ScheduleRunMark& mark, const ScheduleJob* job) {
  // A mark the program makes always names its items: one that names none was damaged.
  const bool named = mark.items != 0;
  bool held = false;
  if (job) {
    const uint64_t items = schedule_work_items(*job).size();
    if (mark.log.results.size() > items) {
      mark.log.results.mutate().resize(items);
      held = true;
    }
    // One entry a search: never more than the job has keywords.
    if (mark.history.size() > items) {
      mark.history.mutate().resize(items);
      held = true;
    }
    if (mark.items > items) {
      mark.items = items;
      held = true;
    }
    if (!named) mark.items = items;
  }
  // A mark the program makes holds no more results than items, `done` of them or one more
  // (a keyword whose QA check ran).
  const uint64_t shown = mark.log.results.size();
  const bool agrees = named && !held && mark.done <= shown && shown - mark.done <= 1 && shown <= mark.items;
  const bool cut_short = !agrees || mark.done < mark.items;
  mark.items = std::max(mark.items, shown);
  // From here on `done` is what the log shows: a keyword whose QA check was cut counts, as
  // its row does.
  mark.done = shown;
  if (!is_local_stamp(mark.log.completed_at))
    mark.log.completed_at = is_local_stamp(mark.log.started_at) ? mark.log.started_at : std::string();
  return HeldRunMark{cut_short};
}

std::string cut_short_note(uint64_t done, uint64_t items, bool qa_only) {
  return "Cut short: " + cut_short_reason(done, items, qa_only);
}

bool record_cut_short_run(App& app, SysTime now) {
  if (!app.config.schedule_run || app.running_schedule_id == app.config.schedule_run->schedule_id) return false;
  ScheduleRunMark mark = std::move(*app.config.schedule_run);
  app.config.schedule_run.reset();
  ScheduleJob* job = find_schedule_job(app, mark.schedule_id);
  const HeldRunMark run = hold_run_mark(mark, job);
  // A run its job holds a log of already is not recorded twice.
  if (job && std::any_of(job->run_logs.begin(), job->run_logs.end(),
                         [&](const ScheduleRunLog& l) { return same_run(l, mark.log); })) {
    save_app_config(app);
    return true;
  }
  const bool qa_only = job && job->kind == ScheduleKind::QaOnly;
  const std::string name = job ? job->name : "Schedule";
  std::string status;
  if (run.cut_short) {
    mark.log.note = cut_short_note(mark.done, mark.items, qa_only);
    status = fmt::format("Schedule \"{}\" Run #{} was cut short: {}.", name, mark.log.run_number,
                         cut_short_reason(mark.done, mark.items, qa_only));
  } else {
    // Every item was done; only the run's end was missed.
    status = schedule_run_summary(name, mark.log, qa_only);
  }
  record_run(app, job, std::move(mark.log), mark.history, now);
  save_app_config(app);
  set_status(app, std::move(status));
  return true;
}

}  // namespace vm
