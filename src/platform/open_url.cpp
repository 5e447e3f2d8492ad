/*
 * Opens web addresses in a browser. open_url first checks the address with is_web_address, then
 * hands it to a launcher set by set_url_launcher, or, when none is set, to the system:
 * ShellExecuteW on Windows, xdg-open through spawn_detached elsewhere. The launcher sits in a
 * process-wide slot behind a mutex. open_url copies it out under the lock and calls the copy after
 * the lock is released.
 */
#include "platform/open_url.h"

#include <fmt/format.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/error_text.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "platform/utf8.h"
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace vm {

namespace {

// Only s is folded to lower case, so the prefix must already be written in lower case.
bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Never destroyed: a thread may still open an address while the process ends.
struct LauncherSlot {
  std::mutex mutex;
  std::function<Status<>(const std::string&)> launcher;
};
LauncherSlot& launcher_slot() {
  static auto* slot = new LauncherSlot;
  return *slot;
}

#ifdef _WIN32
Status<> system_open(const std::string& url) {
  const auto wide = utf8_to_wide(url);
  if (!wide) return fail("The address is not valid text.");
  // ShellExecuteW returns a value above 32 on success; 32 or less is an error code, which is
  // passed on for the message.
  const auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (r <= 32) return fail(browser_start_failure_text(int(r), GetLastError()));
  return ok_status();
}
#else
Status<> system_open(const std::string& url) { return spawn_detached({"xdg-open", url}); }
#endif

}  // namespace

std::string browser_start_failure_text(int shell_code, unsigned long last_error) {
  if (last_error == 0) return fmt::format("The browser could not be started (error {}).", shell_code);
  return fmt::format("The browser could not be started: {}.", system_error_text(int(last_error)));
}

bool is_web_address(std::string_view url) {
  size_t rest = 0;
  if (starts_with_ascii_nocase(url, "https://")) {
    rest = 8;
  } else if (starts_with_ascii_nocase(url, "http://")) {
    rest = 7;
  } else {
    return false;
  }
  if (rest >= url.size() || url[rest] == '/') return false;  // no host
  // The whole address is scanned, scheme included; bytes of 0x80 and up pass, since c is unsigned.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

Status<> open_url(std::string_view url) {
  if (!is_web_address(url)) return fail("Only http and https addresses can be opened.");
  std::function<Status<>(const std::string&)> launcher;
  {
    LauncherSlot& slot = launcher_slot();
    std::lock_guard lock(slot.mutex);
    // The copy lets a slow launcher run without holding the lock, and lets a launcher call
    // set_url_launcher itself.
    launcher = slot.launcher;
  }
  const std::string address(url);
  return launcher ? launcher(address) : system_open(address);
}

void set_url_launcher(std::function<Status<>(const std::string&)> launcher) {
  LauncherSlot& slot = launcher_slot();
  std::lock_guard lock(slot.mutex);
  slot.launcher = std::move(launcher);
}

#ifdef _WIN32
Status<> spawn_detached(const std::vector<std::string>&) { return fail("Not available on this system."); }
#else
Status<> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("No program to start.");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // posix_spawnp takes non-const pointers; the strings in argv stay alive and unchanged for the
  // call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // The p variant looks args[0] up on PATH, and the child gets this process's own environment.
  const int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return fail(fmt::format("{} could not be started: {}", argv[0], system_error_text(rc)));
  // Reaped in the background so no finished child lingers.
  std::thread([pid] {
    int status = 0;
    // Retries only when a signal interrupts the wait; any other failure ends the reaping thread.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok_status();
}
#endif

}  // namespace vm
