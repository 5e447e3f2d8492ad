// Saves off the calling thread: the record is copied at once (cheaper than making its
// text), a short-lived writer thread makes the text, writes and syncs it. Only the newest queued text is written; a synchronous save waits
// for the write in progress and supersedes what is queued, so the file always ends with
// the last text handed over.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "config/app_config.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace vm {
namespace fs = std::filesystem;

namespace {

// The size of the last text written, so the next save reserves its buffer once.
std::atomic<size_t> g_last_size{0};

struct SaveJob {
  fs::path path;
  AppConfig snapshot;  // made into text on the writer thread
  std::function<void(ConfigSaveError)> on_failure;
  std::function<void(ConfigTrim)> on_trimmed;
  std::function<void()> on_recovered;
};

class ConfigWriter {
 public:
  void queue(SaveJob job) {
    std::unique_lock lock(mutex_);
    if (held_) return;  // the file must stay as it is
    pending_ = std::move(job);  // an older text not yet started is dropped
    if (running_) return;
    running_ = true;
    lock.unlock();
    start_detached_thread([this] { drain(); });
  }

  Status<> write_now(const fs::path& path, std::string_view text) {
    std::unique_lock lock(mutex_);
    if (held_) return fail(std::string(kConfigSavesHeldText));
    pending_.reset();  // older than this text
    changed_.wait(lock, [&] { return !writing_; });
    writing_ = true;
    lock.unlock();
    Status<> st = write_config_text(path, text);
    lock.lock();
    writing_ = false;
    changed_.notify_all();
    return st;
  }

  // Holding drops what is queued and not yet started; a write in progress was of a file
  // that was read.
  void hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    if (held) pending_.reset();
  }
  bool held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

  bool busy() {
    std::lock_guard lock(mutex_);
    return running_ || writing_ || pending_;
  }

  void flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !running_ && !writing_ && !pending_; });
  }

 private:
  // The writer thread: writes until nothing is queued, then ends.
  void drain() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !writing_; });
      if (!pending_) break;
      SaveJob job = std::move(*pending_);
      pending_.reset();
      writing_ = true;
      lock.unlock();
      auto fitted = fitted_config_text(job.snapshot, config_file_limit());
      Status<> st = fitted.ok() ? write_config_text(job.path, fitted->text) : Status<>(fail(fitted.error()));
      const bool recovered = st.ok() && failing_;
      failing_ = !st.ok();
      if (!st.ok() && job.on_failure) job.on_failure(ConfigSaveError{std::move(st.error()), !fitted.ok()});
      if (st.ok() && !fitted->trim.empty() && job.on_trimmed) job.on_trimmed(std::move(fitted->trim));
      if (recovered && job.on_recovered) job.on_recovered();
      job = SaveJob{};
      lock.lock();
      writing_ = false;
      changed_.notify_all();
    }
    running_ = false;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<SaveJob> pending_;
  bool running_ = false;  // a writer thread is live
  bool writing_ = false;  // a write (either thread's) is in progress
  bool held_ = false;     // saves are held back
  bool failing_ = false;  // the last queued write failed (writer thread only)
};

// Never destroyed: the writer thread may still use it while the process ends.
ConfigWriter& writer() {
  static auto* w = new ConfigWriter;
  return *w;
}

}  // namespace

std::string config_text(const AppConfig& config) {
  std::string text;
  size_t hint = g_last_size.load(std::memory_order_relaxed);
  text.reserve(hint + hint / 8 + 4096);
  write_config_pretty_json(config, text);
  g_last_size.store(text.size(), std::memory_order_relaxed);
  return text;
}

std::string config_save_failure_text(FileTrouble trouble, std::string_view system_text) {
  constexpr std::string_view kNotSaved = "Your latest changes are not saved yet";
  switch (trouble) {
    case FileTrouble::InUse:
      return fmt::format(
          "Another program is using the settings file. {}: close the program that holds it (a backup, sync or "
          "antivirus tool, or an editor), then press Retry.",
          kNotSaved);
    case FileTrouble::NoPermission:
      return fmt::format(
          "Velmora has no permission to write the settings file or its folder. {}: give your user the right "
          "to change {}, then press Retry.",
          kNotSaved, config_file_path().string());
    case FileTrouble::ReadOnly:
      return fmt::format("The settings file is on a read-only disk. {}: make {} writable, then press Retry.", kNotSaved,
                         config_dir().string());
    case FileTrouble::DiskFull:
      return fmt::format("The disk that holds the settings file is full. {}: free some space on it, then press Retry.", kNotSaved);
    case FileTrouble::Other: break;
  }
  return "Could not save config: " + std::string(system_text);
}

Status<> write_config_text(const fs::path& path, std::string_view text) {
  fs::path dir = path.parent_path();
  if (!dir.empty()) {
    auto made = create_private_dirs(dir);
    if (!made.ok()) return fail("Could not create config directory: " + made.error());
    restrict_dir_to_owner(dir);
  }
  // A backup, sync or antivirus tool may hold the file for a moment: the rename is tried again.
  std::error_code code;
  auto written = write_file_atomic(path, text, config_file_waits().save, &code);
  if (!written.ok()) return fail(config_save_failure_text(file_trouble_of(code), written.error()));
  return ok_status();
}

Status<> save_config(const AppConfig& config) {
  auto fitted = fitted_config_text(config, config_file_limit());
  if (!fitted.ok()) return fail(fitted.error());
  return writer().write_now(config_file_path(), fitted->text);
}

namespace {
std::atomic<uint64_t> g_copies{0};
}  // namespace

uint64_t config_copies_queued() { return g_copies.load(std::memory_order_relaxed); }

void save_config_later(const AppConfig& config, std::function<void(ConfigSaveError error)> on_failure,
                       std::function<void(ConfigTrim)> on_trimmed, std::function<void()> on_recovered) {
  g_copies.fetch_add(1, std::memory_order_relaxed);
  writer().queue(
      SaveJob{config_file_path(), config, std::move(on_failure), std::move(on_trimmed), std::move(on_recovered)});
}

void flush_config_saves() { writer().flush(); }

bool config_saves_in_flight() { return writer().busy(); }

void hold_config_saves(bool held) { writer().hold(held); }

bool config_saves_held() { return writer().held(); }

}  // namespace vm
