#pragma once
// Opening a web address in the default browser: ShellExecuteW on Windows, xdg-open
// elsewhere, started directly with an argument vector (never through a shell). Only
// http and https addresses are opened; anything else is refused before a program starts.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vm {

// True for "http://" or "https://" (scheme in any letter case) followed by a host, with no
// blank or control character anywhere.
bool is_web_address(std::string_view url);

// Hands a web address to the system's browser; a refused address or a failed start is
// the text for the user. Does not wait for the browser.
Status<> open_url(std::string_view url);

// What the user is told when ShellExecuteW could not start the browser: the system's own
// words for its last error, as on every other failure, else (it left none) the code the
// start gave back.
std::string browser_start_failure_text(int shell_code, unsigned long last_error);

// Starts a program found on PATH with exactly these arguments (argv[0] is the program),
// without a shell, and reaps it in the background. Fails when it cannot be started.
Status<> spawn_detached(const std::vector<std::string>& argv);

// Replaces what open_url hands a checked address to (tests record it instead of opening a
// browser); an empty function restores the system's browser.
void set_url_launcher(std::function<Status<>(const std::string&)> launcher);

}  // namespace vm
