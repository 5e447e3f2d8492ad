#pragma once
// Showing a file or folder in the system's file browser: Explorer on Windows, the desktop's
// handler through xdg-open elsewhere. The program is started with an argument vector (never
// through a shell) and not waited for.
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vm {

// Opens the path (UTF-8): a folder in the file browser, a file with its usual program.
// Only an absolute path of something that exists, without control characters or quotes,
// is handed on. A failure is "Could not open {}: {}" with the path and the reason.
Status<> open_in_explorer(std::string_view path);

// Replaces what open_in_explorer hands a checked path to (tests record it instead of
// starting a program); an empty function restores the system's file browser.
void set_explorer_launcher(std::function<Status<>(const std::string&)> launcher);

}  // namespace vm
