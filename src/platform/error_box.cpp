#include "platform/error_box.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/utf8.h"
#endif

namespace vm {

#ifdef _WIN32
void show_error_box(std::string_view title, std::string_view text) {
  const auto t = utf8_to_wide(title);
  const auto m = utf8_to_wide(text);
  if (!t || !m) return;
  // No owner window: there is none yet. On top, so it is not hidden behind Explorer.
  MessageBoxW(nullptr, m->c_str(), t->c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}
#else
void show_error_box(std::string_view, std::string_view) {}
#endif

}  // namespace vm
