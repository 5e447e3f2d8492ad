#pragma once
// A message box for an error that ends the program before its window exists. A Windows
// program started from Explorer has no console, so standard error alone reaches no one.
#include <string_view>

namespace vm {

// Windows: a modal box with an error icon and an OK button, returning when it is closed.
// Elsewhere nothing: a program started from a desktop there keeps its standard error in
// the session's log, and a terminal shows it.
void show_error_box(std::string_view title, std::string_view text);

}  // namespace vm
