// Saves off the calling thread: the record is copied at once (cheaper than making its
// text), a short-lived writer thread makes the text, writes and syncs it. Only the newest queued text is written; a synchronous save waits
// for the write in progress and supersedes what is queued, so the file always ends with
// the last text handed over.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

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
  std::function<void(std::string)> on_failure;
};

class ConfigWriter {
 public:
  void queue(SaveJob job) {
    std::unique_lock lock(mutex_);
    pending_ = std::move(job);  // an older text not yet started is dropped
    if (running_) return;
    running_ = true;
    lock.unlock();
    start_detached_thread([this] { drain(); });
  }

  Status<> write_now(const fs::path& path, std::string_view text) {
    std::unique_lock lock(mutex_);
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
      Status<> st = write_config_text(job.path, config_text(job.snapshot));
      if (!st.ok() && job.on_failure) job.on_failure(std::move(st.error()));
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

Status<> write_config_text(const fs::path& path, std::string_view text) {
  fs::path dir = path.parent_path();
  if (!dir.empty()) {
    auto made = create_private_dirs(dir);
    if (!made.ok()) return fail("Could not create config directory: " + made.error());
    restrict_dir_to_owner(dir);
  }
  auto written = write_file_atomic(path, text);
  if (!written.ok()) return fail("Could not save config: " + written.error());
  return ok_status();
}

Status<> save_config(const AppConfig& config) {
  return writer().write_now(config_file_path(), config_text(config));
}

void save_config_later(const AppConfig& config, std::function<void(std::string error)> on_failure) {
  writer().queue(SaveJob{config_file_path(), config, std::move(on_failure)});
}

void flush_config_saves() { writer().flush(); }

}  // namespace vm
