// Keeps a save within what a read accepts. What came from outside gives way, oldest first:
// the stored QA reports (up to 200, each as long as the server made it within the held
// lengths and counts; the server keeps them), then the schedules' run logs, which grow
// without a bound of their own (up to 100 runs a job, each with a result per keyword): first
// the keyword results of the oldest runs, then the oldest runs themselves.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "config/app_config.h"
#include "json/codec.h"
#include "platform/utf8.h"

namespace vm {

namespace {

std::atomic<uint64_t> g_limit{kMaxConfigFileBytes};

// Where a run log stands in the record.
struct Spot {
  size_t job = 0, log = 0;
};

// Run logs, oldest first: by completion time, and within a job by place (the last is the
// oldest). `with_results`: only those that still have keyword results.
std::vector<Spot> oldest_first(const AppConfig& config, bool with_results) {
  std::vector<Spot> spots;
  for (size_t j = 0; j < config.schedules.size(); ++j) {
    const auto& logs = config.schedules[j].run_logs;
    for (size_t l = 0; l < logs.size(); ++l)
      if (!with_results || !logs[l].results.empty()) spots.push_back({j, l});
  }
  std::stable_sort(spots.begin(), spots.end(), [&](const Spot& a, const Spot& b) {
    const auto& la = config.schedules[a.job].run_logs[a.log];
    const auto& lb = config.schedules[b.job].run_logs[b.log];
    if (la.completed_at != lb.completed_at) return la.completed_at < lb.completed_at;
    if (a.job != b.job) return a.job < b.job;
    return a.log > b.log;
  });
  return spots;
}

// The bytes a value takes in the file when its first line stands `indent` spaces in (its
// following lines are indented that much more than alone).
template <class T>
uint64_t size_in_file(const T& value, size_t indent) {
  std::string alone;
  json::write_pretty(value, alone);
  return alone.size() + indent * static_cast<uint64_t>(std::count(alone.begin(), alone.end(), '\n'));
}

RunLogRef ref_of(const ScheduleJob& job, const ScheduleRunLog& log) {
  return RunLogRef{job.id, log.run_number, log.started_at, job.name};
}

QaReportRef ref_of(const QaReport& r) { return QaReportRef{r.id, r.video_id, r.created_at}; }

bool same_report(const QaReportRef& ref, const QaReport& r) {
  return ref.id == r.id && ref.video_id == r.video_id && ref.created_at == r.created_at;
}

// Drops about `excess` bytes' worth, oldest first; false when nothing is left to drop.
bool drop_oldest(AppConfig& config, uint64_t excess, ConfigTrim& trim) {
  uint64_t saved = 0;
  // The stored QA reports first, from the oldest (the last): a report stands 4 spaces in, on a
  // line of its own after a comma.
  if (std::vector<QaReport>& reports = config.qa_reports; !reports.empty()) {
    size_t gone = 0;
    for (auto r = reports.rbegin(); r != reports.rend() && saved < excess; ++r, ++gone) {
      saved += size_in_file(*r, 4) + 4 + 2;
      trim.reports_dropped.push_back(ref_of(*r));
    }
    reports.resize(reports.size() - gone);
    trim.every_report = reports.empty();
    return true;
  }
  // A results list stands 10 spaces in (outer object, schedules, job, run_logs, log).
  for (const Spot& s : oldest_first(config, true)) {
    if (saved >= excess) return true;
    ScheduleJob& job = config.schedules[s.job];
    ScheduleRunLog& log = job.run_logs.mutate()[s.log];
    saved += size_in_file(log.results, 10) - 2;  // "[]" is left
    log.results.clear();
    trim.results_dropped.push_back(ref_of(job, log));
  }
  if (saved > 0) return true;
  // Whole runs: a run log stands 8 spaces in, on a line of its own after a comma.
  const std::vector<Spot> spots = oldest_first(config, false);
  if (spots.empty()) return false;
  std::vector<Spot> gone;
  for (const Spot& s : spots) {
    if (saved >= excess) break;
    const ScheduleJob& job = config.schedules[s.job];
    const ScheduleRunLog& log = job.run_logs[s.log];
    saved += size_in_file(log, 8) + 8 + 2;
    trim.runs_dropped.push_back(ref_of(job, log));
    gone.push_back(s);
  }
  // From the back, so the places of the others stay right.
  std::sort(gone.begin(), gone.end(), [](const Spot& a, const Spot& b) {
    return a.job != b.job ? a.job > b.job : a.log > b.log;
  });
  for (const Spot& s : gone) {
    auto& logs = config.schedules[s.job].run_logs.mutate();
    logs.erase(logs.begin() + static_cast<std::ptrdiff_t>(s.log));
  }
  return true;
}

bool same_run(const RunLogRef& r, const ScheduleJob& job, const ScheduleRunLog& log) {
  return r.run_number == log.run_number && r.schedule_id == job.id && r.started_at == log.started_at;
}

std::string size_text(uint64_t bytes) {
  if (bytes >= (uint64_t{1} << 20)) return fmt::format("{:.1f} MB", double(bytes) / double(uint64_t{1} << 20));
  if (bytes >= 1024) return fmt::format("{} KB", (bytes + 1023) / 1024);
  return count_noun(bytes, "byte", "bytes");
}

// A part of the record that stays in every save, as the user knows it, and what makes it smaller.
struct Part {
  std::string what;
  std::string remedy;
  uint64_t bytes = 0;
  bool many = false;  // "take" rather than "takes"
};

// Why a record that has nothing left to give way cannot be saved: the part of it that takes
// the most room, with what the user can do about it. `total` is the size of its text.
std::string too_large_text(const AppConfig& config, uint64_t total) {
  std::vector<Part> parts;
  uint64_t counted = 0;
  const auto add = [&](std::string what, std::string remedy, uint64_t bytes, bool many = false) {
    counted += bytes;
    parts.push_back(Part{std::move(what), std::move(remedy), bytes, many});
  };
  for (const ScheduleJob& job : config.schedules) {
    const std::string name = job.name.empty() ? std::string("a schedule without a name")
                                              : fmt::format("the schedule \"{}\"", held_text(job.name, kMaxLineChars));
    const uint64_t bytes = size_in_file(job, 4);
    // Its keyword list, where its size mostly is: the name and the target are one line each.
    if (job.keywords_text.size() >= bytes / 2) {
      add("the keyword list of " + name, "shorten it on the Schedules tab", bytes);
    } else {
      add(name, "shorten its name or target on the Schedules tab", bytes);
    }
  }
  add("the search history", "clear it on the History tab", size_in_file(config.history, 2));
  add("the QA checks waiting for their results", "wait for them to end", size_in_file(config.pending_qa_jobs, 2), true);
  if (config.schedule_run) add("the schedule run in progress", "wait for it to end", size_in_file(*config.schedule_run, 2));
  add("your other settings (such as the server address or the e-mail address)", "shorten them",
      total > counted ? total - counted : 0, true);
  const Part& most = *std::max_element(parts.begin(), parts.end(),
                                       [](const Part& a, const Part& b) { return a.bytes < b.bytes; });
  return fmt::format(
      "Your settings would be larger than the {} MB a settings file may hold, even without the stored QA reports "
      "and the schedules' past runs: {} {} {} of it. Your latest changes are not saved yet: {}, and they are "
      "saved with your next change.",
      kMaxConfigFileBytes >> 20, most.what, most.many ? "take" : "takes", size_text(most.bytes), most.remedy);
}

}  // namespace

uint64_t config_file_limit() { return g_limit.load(std::memory_order_relaxed); }

void set_config_file_limit(uint64_t bytes) { g_limit.store(bytes, std::memory_order_relaxed); }

Result<FittedConfigText> fitted_config_text(const AppConfig& config, uint64_t limit) {
  FittedConfigText out;
  out.text = config_text(config);
  if (out.text.size() <= limit) return out;
  // Down to 7/8 of the limit, so that the saves that follow do not have to drop at once.
  const uint64_t target = limit - limit / 8;
  std::optional<RunLogRef> newest;
  if (const auto spots = oldest_first(config, false); !spots.empty())
    newest = ref_of(config.schedules[spots.back().job], config.schedules[spots.back().job].run_logs[spots.back().log]);
  auto among = [&](const std::vector<RunLogRef>& refs) { return std::find(refs.begin(), refs.end(), newest) != refs.end(); };
  AppConfig fitted = config;
  while (out.text.size() > limit) {
    if (!drop_oldest(fitted, out.text.size() - target, out.trim)) return fail(too_large_text(fitted, out.text.size()));
    if (newest && (among(out.trim.results_dropped) || among(out.trim.runs_dropped))) out.trim.newest = newest;
    // The file says what it lost, in the same text: a window that closes before the user is
    // told still tells it at the next start.
    fitted.trim_notice = joined_trim_notice(config.trim_notice, config_trim_text(out.trim));
    out.text = config_text(fitted);
  }
  return out;
}

std::string joined_trim_notice(const std::optional<std::string>& unseen, std::string_view text) {
  if (!unseen || unseen->empty()) return std::string(text);
  if (unseen->find(text) != std::string::npos) return *unseen;
  std::string joined = fmt::format("{} {}", *unseen, text);
  return utf8_char_count(joined) <= kMaxTrimNoticeChars ? joined : std::string(text);
}

void apply_config_trim(AppConfig& config, const ConfigTrim& trim) {
  if (!trim.empty()) config.trim_notice = joined_trim_notice(config.trim_notice, config_trim_text(trim));
  // Each report that went is the last one like it (the oldest go first, from the end).
  std::vector<QaReport>& reports = config.qa_reports;
  for (const QaReportRef& ref : trim.reports_dropped) {
    auto it = std::find_if(reports.rbegin(), reports.rend(), [&](const QaReport& r) { return same_report(ref, r); });
    if (it != reports.rend()) reports.erase(std::next(it).base());
  }
  for (ScheduleJob& job : config.schedules) {
    for (size_t i = 0; i < job.run_logs.size(); ++i)
      for (const RunLogRef& r : trim.results_dropped)
        if (same_run(r, job, job.run_logs[i])) job.run_logs.mutate()[i].results.clear();
    std::erase_if(job.run_logs.mutate(), [&](const ScheduleRunLog& log) {
      return std::any_of(trim.runs_dropped.begin(), trim.runs_dropped.end(),
                         [&](const RunLogRef& r) { return same_run(r, job, log); });
    });
  }
}

std::string config_trim_text(const ConfigTrim& trim) {
  const auto has_newest = [&](const std::vector<RunLogRef>& refs) {
    return trim.newest && std::find(refs.begin(), refs.end(), *trim.newest) != refs.end();
  };
  const bool newest_results = has_newest(trim.results_dropped), newest_run = has_newest(trim.runs_dropped);
  const size_t results = trim.results_dropped.size() - newest_results, runs = trim.runs_dropped.size() - newest_run;
  // Runs of one list: "the 3 oldest schedule runs", "the newest schedule run (run 7 of
  // "Daily")", or both; `noun` is what the oldest are called ("schedule run" or "run").
  const auto which = [&](size_t oldest, bool newest, std::string_view noun) {
    std::string named;
    if (newest)
      named = fmt::format("run {} of \"{}\"", trim.newest->run_number, held_text(trim.newest->schedule_name, kMaxLineChars));
    if (oldest == 0) return fmt::format("the newest {} ({})", noun, named);
    std::string old = fmt::format("the {} oldest {}{}", oldest, noun, oldest == 1 ? "" : "s");
    return newest ? fmt::format("{} and the newest ({})", old, named) : old;
  };
  // What went, each part without its verb; "were" for more than one thing.
  std::vector<std::string> parts;
  bool many = false;
  std::string after;  // after the verb
  if (const size_t n = trim.reports_dropped.size(); n > 0) {
    if (!trim.every_report) {
      parts.push_back(fmt::format("the {} oldest QA report{}", n, n == 1 ? "" : "s"));
    } else {
      parts.push_back(n == 1 ? std::string("the only stored QA report") : fmt::format("all {} stored QA reports", n));
    }
    many = n > 1;
  }
  if (!trim.results_dropped.empty() && !trim.runs_dropped.empty()) {
    parts.push_back(fmt::format("the keyword results of {} and {} {}", which(results, newest_results, "schedule run"),
                                which(runs, newest_run, "run"), trim.runs_dropped.size() == 1 ? "itself" : "themselves"));
    many = true;
  } else if (!trim.results_dropped.empty()) {
    parts.push_back(fmt::format("the keyword results of {}", which(results, newest_results, "schedule run")));
    after = fmt::format("; the {} kept", trim.results_dropped.size() == 1 ? "run itself is" : "runs themselves are");
    many = true;
  } else if (!trim.runs_dropped.empty()) {
    parts.push_back(which(runs, newest_run, "schedule run"));
    many = many || trim.runs_dropped.size() > 1;
  }
  std::string what = parts.empty() ? std::string("nothing") : parts[0];
  if (parts.size() > 1) {
    // A part that holds an "and" of its own is set off by a comma.
    what += parts[1].find(" and ") == std::string::npos ? " and " : ", ";
    what += parts[1];
    many = true;
  }
  what += fmt::format(" {} removed{}", many ? "were" : "was", after);
  return fmt::format("The settings file reached its size limit of {} MB, so {}.", kMaxConfigFileBytes >> 20, what);
}

}  // namespace vm
