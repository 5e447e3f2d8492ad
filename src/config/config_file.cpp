#include <algorithm>
#include <functional>

#include "cloud/default_api_url.h"
#include "config/app_config.h"
#include "json/reader.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "platform/utf8.h"

namespace vm {
namespace fs = std::filesystem;

namespace {

// Keeps a file that failed to load, so the save that follows at start cannot destroy the
// user's history, schedules and reports. Nothing is reported either way.
void set_aside(const fs::path& path, fs::path* set_aside_as) {
  auto moved = rename_aside(path, "unreadable-" + format_local_now("%Y%m%d-%H%M%S"));
  if (moved.ok() && set_aside_as) *set_aside_as = std::move(*moved);
}

}  // namespace

AppConfig app_config_default() {
  AppConfig c;
  c.api_url = default_api_url();
  return c;
}

fs::path config_file_path() {
  if (auto appdata = env_path("APPDATA")) return *appdata / "Velmora" / "config.json";
  return fs::path("velmora_config.json");
}

fs::path config_dir() { return config_file_path().parent_path(); }

std::optional<AppConfig> read_config_file() {
  // A save of this process still queued would land after this read.
  flush_config_saves();
  fs::path path = config_file_path();
  // Each a full copy of the file, token included, left by a save that never finished.
  const std::function<void()> tidy = [&path] {
    remove_stale_temporaries(path);
    restrict_dir_to_owner(path.parent_path());
  };
  Result<FileBytes, std::error_code> text = Err{std::make_error_code(std::errc::io_error)};
  const std::function<void()> read = [&] { text = read_file_bytes(path, kMaxConfigFileBytes); };
  // A large file is read in two parts at once: the thread for one, woken now, tidies the
  // folder while the file is read.
  const std::optional<uint64_t> size = file_size_of(path);
  if (size && json::ready_to_read_in_parts(*size)) {
    run_beside(tidy, read);
  } else {
    tidy();
    read();
  }
  if (!text.ok()) {
    if (text.error() != std::errc::no_such_file_or_directory) return std::nullopt;
    return app_config_default();
  }
  // No separate UTF-8 check: the reader refuses any byte that is not valid UTF-8 (outside
  // strings every byte must be ASCII, inside them the text is checked).
  Result<AppConfig> config = read_app_config(text->view());
  if (!config.ok()) return std::nullopt;
  if (trim_white_space(config->api_url).empty()) config->api_url = default_api_url();
  make_schedule_ids_unique(config->schedules);
  return std::move(config).value();
}

AppConfig load_config(fs::path* set_aside_as) {
  if (std::optional<AppConfig> config = read_config_file()) return std::move(*config);
  set_aside(config_file_path(), set_aside_as);
  return app_config_default();
}

void push_history_entry(AppConfig& config, HistoryEntry entry) {
  auto& list = config.history;
  list.insert(list.begin(), std::move(entry));
  if (list.size() > kMaxHistoryEntries) list.resize(kMaxHistoryEntries);
  save_config_later(config);
}

void push_qa_report(AppConfig& config, QaReport report) {
  auto& list = config.qa_reports;
  if (report.id != 0) std::erase_if(list, [&](const QaReport& r) { return r.id == report.id; });
  list.insert(list.begin(), std::move(report));
  if (list.size() > kMaxQaReports) list.resize(kMaxQaReports);
  save_config_later(config);
}

}  // namespace vm
