#include "platform/explorer.h"

#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/error_text.h"
#include "platform/open_url.h"
#include "platform/paths.h"
#include "platform/utf8.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace vm {

namespace {

namespace fs = std::filesystem;

// Never destroyed: nothing of it runs at exit.
std::mutex& launcher_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::function<Status<>(const std::string&)>& launcher_slot() {
  static auto* f = new std::function<Status<>(const std::string&)>;
  return *f;
}

// Why the path is not handed on, or nothing.
std::optional<std::string> refuse(std::string_view path) {
  if (path.empty()) return "no path was given";
  if (!is_valid_utf8(path)) return "the path is not valid text";
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f || c == '"') return "the path holds characters that cannot be opened";
  const fs::path p = path_from_utf8(path);
  if (!p.is_absolute()) return "the path is not absolute";
  std::error_code ec;
  if (!fs::exists(p, ec)) return error_text(std::make_error_code(std::errc::no_such_file_or_directory));
  return std::nullopt;
}

#ifdef _WIN32
Status<> system_explorer(const std::string& path) {
  // Explorer from the Windows folder itself, never whatever "explorer" the search path finds.
  wchar_t windir[MAX_PATH];
  const UINT n = GetWindowsDirectoryW(windir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return fail("the Windows folder was not found");
  const std::wstring app = std::wstring(windir, n) + L"\\explorer.exe";
  // The path is checked to hold no quote, so quoting it keeps it one argument.
  std::wstring cmd = L"explorer.exe \"" + path_from_utf8(path).wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return fail(system_error_text(int(GetLastError())));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return ok_status();
}
#else
Status<> system_explorer(const std::string& path) {
  // An absolute path starts with "/", so xdg-open cannot read it as an option.
  auto started = spawn_detached({"xdg-open", path});
  if (!started) return fail(started.error());
  return ok_status();
}
#endif

}  // namespace

Status<> open_in_explorer(std::string_view path) {
  const std::string text(path);
  if (auto why = refuse(path)) return fail(fmt::format("Could not open {}: {}", text, *why));
  std::function<Status<>(const std::string&)> launcher;
  {
    std::lock_guard lock(launcher_mutex());
    launcher = launcher_slot();
  }
  auto started = launcher ? launcher(text) : system_explorer(text);
  if (!started) return fail(fmt::format("Could not open {}: {}", text, started.error()));
  return ok_status();
}

void set_explorer_launcher(std::function<Status<>(const std::string&)> launcher) {
  std::lock_guard lock(launcher_mutex());
  launcher_slot() = std::move(launcher);
}

}  // namespace vm
