/*
 * Shows a modal save dialog and returns the chosen path, an empty optional on cancel, or a failure
 * text. show_save_dialog calls a function installed through set_save_dialog when there is one,
 * else the platform dialog. On Windows that is the shell's IFileSaveDialog inside a COM apartment;
 * elsewhere zenity or kdialog, found on PATH in an order picked from the desktop, runs as a child
 * process whose standard output carries the path.
 */
#include "platform/save_dialog.h"

#include <fmt/format.h>

#include <mutex>
#include <string_view>

#include "platform/error_text.h"
#include "platform/utf8.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shobjidl.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/process.h"
#endif

namespace vm {
namespace fs = std::filesystem;

namespace {

// Never destroyed, as nothing that a thread may still reach at exit is.
struct DialogSlot {
  std::mutex mutex;
  std::function<SaveDialogResult(const SaveDialogRequest&)> dialog;
};
DialogSlot& dialog_slot() {
  static auto* slot = new DialogSlot;
  return *slot;
}

#ifdef _WIN32

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  // The first call only measures the UTF-16 length; a failed measure yields an empty string, not a
  // failure.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
  return out;
}

std::string hresult_text(HRESULT hr) { return system_error_text(int(hr)); }

// Releases a COM interface when the scope ends.
template <class T>
struct ComRef {
  T* p = nullptr;
  ~ComRef() {
    if (p) p->Release();
  }
};

SaveDialogResult system_dialog(const SaveDialogRequest& r) {
  // The GUI thread may already be in an apartment (GLFW does not start one); either way a
  // successful call is balanced.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // RPC_E_CHANGED_MODE means the thread already joined a multithreaded apartment; the dialog is
  // still tried there, with nothing to undo.
  if (FAILED(init) && init != RPC_E_CHANGED_MODE)
    return fail(fmt::format("The save dialog could not be opened: {}", hresult_text(init)));
  struct Apartment {
    bool entered;
    ~Apartment() {
      if (entered) CoUninitialize();
    }
  } apartment{SUCCEEDED(init)};

  ComRef<IFileSaveDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                                reinterpret_cast<void**>(&dialog.p));
  if (FAILED(hr)) return fail(fmt::format("The save dialog could not be opened: {}", hresult_text(hr)));

  // The filter spec holds pointers into these strings, so they stay alive for the whole scope. For
  // extension "csv" the pattern is "*.csv".
  const std::wstring filter_name = widen(r.filter_name);
  const std::wstring pattern = widen("*." + r.extension);
  const std::wstring name = widen(r.default_name);
  const std::wstring extension = widen(r.extension);
  const COMDLG_FILTERSPEC spec{filter_name.c_str(), pattern.c_str()};
  dialog.p->SetFileTypes(1, &spec);
  dialog.p->SetFileTypeIndex(1);
  dialog.p->SetDefaultExtension(extension.c_str());
  dialog.p->SetFileName(name.c_str());
  FILEOPENDIALOGOPTIONS options = 0;
  if (SUCCEEDED(dialog.p->GetOptions(&options)))
    dialog.p->SetOptions(options | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);

  hr = dialog.p->Show(GetActiveWindow());
  // Cancelling is not a failure: an empty optional tells the caller to do nothing.
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<fs::path>();
  if (FAILED(hr)) return fail(fmt::format("The save dialog failed: {}", hresult_text(hr)));
  ComRef<IShellItem> item;
  hr = dialog.p->GetResult(&item.p);
  if (FAILED(hr)) return fail(fmt::format("The save dialog failed: {}", hresult_text(hr)));
  PWSTR chosen = nullptr;
  hr = item.p->GetDisplayName(SIGDN_FILESYSPATH, &chosen);
  if (FAILED(hr) || !chosen) return fail(fmt::format("The chosen place is not a file: {}", hresult_text(hr)));
  fs::path path(chosen);
  // The shell allocated this text; it is freed only after path has copied it.
  CoTaskMemFree(chosen);
  return std::optional<fs::path>(std::move(path));
}

#else

const char* program_name(FileChooser c) { return c == FileChooser::Zenity ? "zenity" : "kdialog"; }

// The full path of an executable file of that name in a folder of PATH.
std::optional<std::string> find_on_path(const char* name) {
  // PATH is split at each colon, empty entries are skipped, and the first regular executable file
  // wins: for "/usr/bin::/bin" and "zenity", /usr/bin/zenity is tried, then /bin/zenity. An unset
  // PATH finds nothing.
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate = fmt::format("{}/{}", dir, name);
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// KDE's own chooser first on a KDE desktop, GTK's elsewhere.
std::vector<FileChooser> chooser_order() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  if (desktop && std::string_view(desktop).find("KDE") != std::string_view::npos)
    return {FileChooser::Kdialog, FileChooser::Zenity};
  return {FileChooser::Zenity, FileChooser::Kdialog};
}

SaveDialogResult system_dialog(const SaveDialogRequest& r) {
  for (FileChooser chooser : chooser_order()) {
    const auto program = find_on_path(program_name(chooser));
    // Only a chooser missing from PATH falls through to the next; once one starts, its outcome is
    // final.
    if (!program) continue;
    // Only its answer on standard output is read: its warnings stay on our standard error.
    ProcessStart how{.argv = file_chooser_argv(chooser, r),
                     .env = current_environment(),
                     .capture_output = true,
                     .capture_errors = false,
                     .empty_input = true};
    how.argv[0] = *program;
    auto child = start_process(how);
    if (!child) return fail(child.error());
    std::string out;
    // No deadline: the user may keep the chooser open as long as they like.
    child->read_output(out, std::chrono::steady_clock::time_point::max());
    auto exit = child->wait();
    // A failed wait or a signal is reported before the exit code is looked at.
    if (!exit || exit->signal != 0)
      return fail(fmt::format("The file chooser ({}) could not be started: {}", program_name(chooser),
                              exit ? "it was stopped by a signal" : exit.error()));
    // Both choosers end with 1 when the user cancels or closes them.
    if (exit->code == 1) return std::optional<fs::path>();
    if (exit->code != 0)
      return fail(fmt::format("The file chooser ({}) failed with exit status {}.", program_name(chooser), exit->code));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (out.empty()) return std::optional<fs::path>();
    // The choosers keep a name typed without its extension as it is.
    return std::optional<fs::path>(with_default_extension(fs::path(out), r.extension));
  }
  return fail("No file chooser was found. Install zenity or kdialog to save files.");
}

#endif

}  // namespace

SaveDialogResult show_save_dialog(const SaveDialogRequest& request) {
  std::function<SaveDialogResult(const SaveDialogRequest&)> dialog;
  {
    DialogSlot& slot = dialog_slot();
    std::lock_guard lock(slot.mutex);
    dialog = slot.dialog;
  }
  // The function is copied under the lock and called outside it, so a modal dialog never holds the
  // mutex and a replacement may be installed meanwhile.
  return dialog ? dialog(request) : system_dialog(request);
}

void set_save_dialog(std::function<SaveDialogResult(const SaveDialogRequest&)> dialog) {
  DialogSlot& slot = dialog_slot();
  std::lock_guard lock(slot.mutex);
  slot.dialog = std::move(dialog);
}

std::vector<std::string> file_chooser_argv(FileChooser chooser, const SaveDialogRequest& r) {
  // The file name is offered in the home folder when there is one.
  std::string start = r.default_name;
#ifndef _WIN32
  // HOME unset or empty leaves the bare name; HOME=/home/u with "a.csv" gives "/home/u/a.csv".
  if (const char* home = std::getenv("HOME"); home && *home) start = fmt::format("{}/{}", home, r.default_name);
#endif
  if (chooser == FileChooser::Zenity) {
    // zenity takes the filter as "CSV | *.csv".
    return {"zenity",
            "--file-selection",
            "--save",
            "--confirm-overwrite",
            "--title=Save As",
            "--filename=" + start,
            fmt::format("--file-filter={} | *.{}", r.filter_name, r.extension)};
  }
  // kdialog takes the start path and the filter as separate arguments, the filter written
  // "*.csv|CSV".
  return {"kdialog", "--title", "Save As", "--getsavefilename", start,
          fmt::format("*.{}|{}", r.extension, r.filter_name)};
}

fs::path with_default_extension(const fs::path& chosen, std::string_view extension) {
  if (extension.empty()) return chosen;
  const std::string suffix = fmt::format(".{}", extension);
  const std::string name = path_text(chosen.filename());
  // Only ASCII letters are folded, so "report.CSV" is kept, "report" becomes "report.csv" and
  // "data.csv.bak" becomes "data.csv.bak.csv".
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  // A name shorter than the suffix cannot end with it: "csv" against ".csv" gets the suffix,
  // giving "csv.csv".
  bool has = name.size() >= suffix.size();
  for (size_t i = 0; has && i < suffix.size(); ++i)
    has = lower(name[name.size() - suffix.size() + i]) == lower(suffix[i]);
  if (has) return chosen;
  fs::path out = chosen;
  out += suffix;
  return out;
}

std::string path_text(const fs::path& path) {
#ifdef _WIN32
  // On Windows the UTF-8 form comes straight from the wide path; elsewhere the native bytes may be
  // anything, and invalid sequences become U+FFFD.
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
#else
  return utf8_lossy(path.string());
#endif
}

}  // namespace vm
