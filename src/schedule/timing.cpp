#include "schedule/timing.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "app/session.h"
#include "schedule/run.h"
#include "app/widgets.h"
#include "app_cloud/video_lines.h"
#include "platform/utf8.h"

namespace vm {

namespace {

// Calls fn(line) for each trimmed line of the text (split at line feeds); stops when fn
// returns true and says so.
template <class F>
bool each_line(std::string_view text, F&& fn) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (fn(trim_white_space(text.substr(start, end - start)))) return true;
    start = end + 1;
  }
  return false;
}

// A keyword line's query and target override; nothing for a line that gives no pair.
struct KeywordLine {
  std::string_view query;
  std::string_view override_target;
};
std::optional<KeywordLine> read_keyword_line(std::string_view line) {
  if (line.empty() || line.front() == '#') return std::nullopt;
  const size_t bar = line.find('|');
  if (bar == std::string_view::npos) return KeywordLine{line, {}};
  KeywordLine k{trim_white_space(line.substr(0, bar)), trim_white_space(line.substr(bar + 1))};
  if (k.query.empty()) return std::nullopt;
  return k;
}

// Never destroyed: a worker may read it while the process ends.
std::mutex& clock_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
ScheduleClock& clock_storage() {
  static auto* c = new ScheduleClock;
  return *c;
}

}  // namespace

std::vector<KeywordTarget> schedule_keyword_targets(const ScheduleJob& job) {
  const std::string_view fallback = trim_white_space(job.target_input);
  std::vector<KeywordTarget> out;
  each_line(job.keywords_text, [&](std::string_view line) {
    if (auto k = read_keyword_line(line))
      out.push_back({std::string(k->query), std::string(k->override_target.empty() ? fallback : k->override_target)});
    return false;
  });
  return out;
}

std::vector<KeywordTarget> schedule_work_items(const ScheduleJob& job) {
  if (job.kind != ScheduleKind::QaOnly) return schedule_keyword_targets(job);
  std::vector<KeywordTarget> out;
  for (VideoLine& v : parse_video_lines(job.keywords_text)) out.push_back({std::move(v.keyword), std::move(v.video_id)});
  return out;
}

bool schedule_has_work(const ScheduleJob& job) {
  if (job.kind == ScheduleKind::QaOnly) return !parse_video_lines(job.keywords_text).empty();
  return each_line(job.keywords_text, [](std::string_view line) { return read_keyword_line(line).has_value(); });
}

std::optional<SysTime> schedule_next_run(const ScheduleJob& job) {
  if (!job.next_run_rfc3339 || job.next_run_rfc3339->size() < 19) return std::nullopt;
  return parse_rfc3339(*job.next_run_rfc3339);
}

uint64_t schedule_interval_minutes(const ScheduleJob& job) {
  return std::clamp<uint64_t>(job.interval_minutes, 1, kMaxIntervalMinutes);
}

uint32_t clamp_watch_seconds(uint32_t seconds) { return seconds == 0 ? 0 : std::clamp<uint32_t>(seconds, 5, 900); }

void schedule_set_next_run(ScheduleJob& job, SysTime now) {
  job.next_run_rfc3339 = format_rfc3339_local(add_minutes_saturating(now, schedule_interval_minutes(job)));
}

bool schedule_hold_next_run(ScheduleJob& job, SysTime now) {
  const auto next = schedule_next_run(job);
  if (!next || *next <= add_minutes_saturating(now, schedule_interval_minutes(job))) return false;
  schedule_set_next_run(job, now);
  return true;
}

std::string schedule_status_text(const ScheduleJob& job, SysTime now) {
  if (job.enabled) {
    if (const auto next = schedule_next_run(job)) {
      const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(*next - now).count();
      if (secs > 0) return "Next in " + format_elapsed(uint64_t(secs));
    }
    return "Due now";
  }
  if (job.max_runs != 0 && job.runs_completed >= job.max_runs)
    return "Completed (" + std::to_string(job.runs_completed) + "/" + std::to_string(job.max_runs) + ")";
  return "Paused";
}

ScheduleClock schedule_clock() {
  ScheduleClock c;
  {
    std::lock_guard lock(clock_mutex());
    c = clock_storage();
  }
  if (!c.now) c.now = [] { return std::chrono::system_clock::now(); };
  if (!c.sleep) c.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return c;
}

void set_schedule_clock(ScheduleClock clock) {
  std::lock_guard lock(clock_mutex());
  clock_storage() = std::move(clock);
}

void run_schedule_tick(App& app, GuiContext& gui) {
  // Only the wall clock is needed here; the copy of the whole seam stays off this path.
  std::function<SysTime()> now;
  {
    std::lock_guard lock(clock_mutex());
    now = clock_storage().now;
  }
  run_schedule_tick(app, gui, now ? now() : std::chrono::system_clock::now());
}

void run_schedule_tick(App& app, GuiContext& gui, SysTime now) {
  // Before any job is found due: the run the program closed during is not made again.
  record_cut_short_run(app, now);
  std::vector<ScheduleJob>& jobs = app.config.schedules;
  const bool live = app.running_schedule_id ||
                    std::any_of(jobs.begin(), jobs.end(), [](const ScheduleJob& j) { return j.enabled; });
  if (live) gui.request_repaint_after(std::chrono::milliseconds(1000));
  // A time set while the clock was ahead would be waited out in full; an enabled job never
  // waits longer than its interval.
  bool held = false;
  for (ScheduleJob& job : jobs)
    if (job.enabled && schedule_hold_next_run(job, now)) held = true;
  if (held) save_app_config(app);
  if (app.running_schedule_id) return;
  if (cloud_sign_in_required(app.config)) return;
  for (const ScheduleJob& job : jobs) {
    if (!job.enabled) continue;
    if (job.max_runs != 0 && job.runs_completed >= job.max_runs) continue;
    // Cheapest first: most jobs are waiting, and the due test settles them.
    const auto next = schedule_next_run(job);
    if (next && now < *next) continue;
    if (!schedule_has_work(job)) continue;
    const std::string id = job.id;  // the start may change the list
    start_schedule_run(app, gui, id, "Scheduled");
    return;
  }
}

}  // namespace vm
