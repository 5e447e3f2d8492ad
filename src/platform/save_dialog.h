#pragma once
// The system's save-file dialog, used by every export: IFileSaveDialog on Windows; on
// Linux a desktop file chooser (zenity, or kdialog) started with an argument vector, never
// through a shell. The dialog is modal: the call returns when the user has closed it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vm {

struct SaveDialogRequest {
  std::string default_name;  // "velmora_results.csv"
  std::string filter_name;   // "CSV"
  std::string extension;     // "csv", without the dot
};

// The chosen path, nothing when the user cancelled, or a failure text when no dialog
// could be shown (no file chooser installed, the chooser failed).
using SaveDialogResult = Result<std::optional<std::filesystem::path>>;

SaveDialogResult show_save_dialog(const SaveDialogRequest& request);

// Replaces the system's dialog (tests answer for the user instead); an empty function
// restores the system's.
void set_save_dialog(std::function<SaveDialogResult(const SaveDialogRequest&)> dialog);

// Linux: the file choosers the dialog may start, in order of preference on this desktop.
enum class FileChooser { Zenity, Kdialog };
// The argument vector that asks the chooser for a path to save to (argv[0] is the program).
std::vector<std::string> file_chooser_argv(FileChooser chooser, const SaveDialogRequest& request);

// The chosen path with ".<extension>" added when its file name does not already end with
// it (letter case aside), as the Windows dialog's default extension does for a name typed
// without one.
std::filesystem::path with_default_extension(const std::filesystem::path& chosen, std::string_view extension);

// A path as UTF-8 text, for the user's eyes (status line, banner).
std::string path_text(const std::filesystem::path& path);

}  // namespace vm
