#include <algorithm>
#include <functional>
#include <mutex>

#include "cloud/default_api_url.h"
#include "config/app_config.h"
#include "json/reader.h"
#include "platform/clock.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "platform/utf8.h"

namespace vm {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Never destroyed: the config writer thread reads it while the process ends.
struct WaitsHolder {
  std::mutex mutex;
  ConfigFileWaits waits = default_config_file_waits();
};
WaitsHolder& waits_holder() {
  static auto* h = new WaitsHolder;
  return *h;
}

std::string cannot_open_reason(const std::error_code& ec) {
  if (ec == std::errc::invalid_argument) return "it is a folder or a device, not a file";
  return error_text(ec);
}

}  // namespace

ConfigFileWaits default_config_file_waits() {
  using std::chrono::milliseconds;
  return {doubling_waits(milliseconds(100), milliseconds(3000)), doubling_waits(milliseconds(50), milliseconds(2000))};
}

void set_config_file_waits(ConfigFileWaits waits) {
  std::lock_guard lock(waits_holder().mutex);
  waits_holder().waits = std::move(waits);
}

ConfigFileWaits config_file_waits() {
  std::lock_guard lock(waits_holder().mutex);
  return waits_holder().waits;
}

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

ConfigRead read_config_file(ConfigTries tries) {
  // A save of this process still queued would land after this read.
  flush_config_saves();
  fs::path path = config_file_path();
  // Each a full copy of the file, token included, left by a save that never finished.
  const std::function<void()> tidy = [&path] {
    remove_stale_temporaries(path);
    restrict_dir_to_owner(path.parent_path());
  };
  RetryWaits waits;
  if (tries == ConfigTries::WhileBlocked) waits = config_file_waits().read;
  // Missing and too large are answers; anything else may be another program's doing.
  const auto may_pass = [](const std::error_code& ec) {
    return ec != std::errc::no_such_file_or_directory && ec != std::errc::file_too_large;
  };
  Result<FileBytes, std::error_code> text = Err{std::make_error_code(std::errc::io_error)};
  const std::function<void()> read = [&] {
    retry_while(waits, may_pass, [&] {
      text = read_file_bytes(path, config_file_limit());
      return text.ok() ? std::error_code() : text.error();
    });
  };
  // A large file is read in two parts at once: the thread for one, woken now, tidies the
  // folder while the file is read.
  const std::optional<uint64_t> size = file_size_of(path);
  if (size && json::ready_to_read_in_parts(*size)) {
    run_beside(tidy, read);
  } else {
    tidy();
    read();
  }
  ConfigRead out;
  if (!text.ok()) {
    if (text.error() == std::errc::no_such_file_or_directory) {
      out.outcome = ConfigReadOutcome::Missing;
      out.config = app_config_default();
    } else if (text.error() == std::errc::file_too_large) {
      out.outcome = ConfigReadOutcome::Unreadable;
    } else {
      out.outcome = ConfigReadOutcome::CannotOpen;
      out.reason = cannot_open_reason(text.error());
    }
    return out;
  }
  // No separate UTF-8 check: the reader refuses any byte that is not valid UTF-8 (outside
  // strings every byte must be ASCII, inside them the text is checked).
  std::string_view json_text = text->view();
  // PowerShell 5 and older Notepad start a UTF-8 file with a byte order mark; one is allowed.
  if (json_text.starts_with(kUtf8ByteOrderMark)) json_text.remove_prefix(kUtf8ByteOrderMark.size());
  Result<AppConfig> config = read_app_config(json_text);
  if (!config.ok()) {
    out.outcome = ConfigReadOutcome::Unreadable;
    return out;
  }
  if (trim_white_space(config->api_url).empty()) config->api_url = default_api_url();
  make_schedule_ids_unique(config->schedules);
  out.outcome = ConfigReadOutcome::Read;
  out.config = std::move(config).value();
  return out;
}

ConfigLoad settle_config_read(ConfigRead read) {
  ConfigLoad load;
  switch (read.outcome) {
    case ConfigReadOutcome::Read:
    case ConfigReadOutcome::Missing:
      load.config = read.config ? std::move(*read.config) : app_config_default();
      break;
    case ConfigReadOutcome::Unreadable: {
      load.config = app_config_default();
      auto moved = rename_aside(config_file_path(), "unreadable-" + format_local_now("%Y%m%d-%H%M%S"));
      if (moved.ok()) {
        load.set_aside_as = std::move(*moved);
      } else {
        load.held = ConfigSavesHeld{false, std::move(moved.error())};
      }
      break;
    }
    case ConfigReadOutcome::CannotOpen:
      load.config = app_config_default();
      load.held = ConfigSavesHeld{true, std::move(read.reason)};
      break;
  }
  hold_config_saves(load.held.has_value());
  return load;
}

AppConfig load_config(fs::path* set_aside_as) {
  ConfigLoad load = settle_config_read(read_config_file());
  if (set_aside_as && !load.set_aside_as.empty()) *set_aside_as = std::move(load.set_aside_as);
  return std::move(load.config);
}

void push_history_entry(AppConfig& config, HistoryEntry entry) {
  auto& list = config.history.mutate();
  list.insert(list.begin(), std::move(entry));
  if (list.size() > kMaxHistoryEntries) list.resize(kMaxHistoryEntries);
}

void push_qa_report(AppConfig& config, QaReport report) {
  auto& list = config.qa_reports;
  if (report.id != 0) std::erase_if(list, [&](const QaReport& r) { return r.id == report.id; });
  list.insert(list.begin(), std::move(report));
  if (list.size() > kMaxQaReports) list.resize(kMaxQaReports);
}

bool same_email(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

void hand_record_to_account(AppConfig& config, std::string_view email) {
  if (!same_email(email, config.last_email)) config.qa_reports.clear();
  config.last_email = std::string(email);
}

}  // namespace vm
