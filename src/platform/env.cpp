#include "platform/env.h"

#include <cstdlib>

#include "platform/utf8.h"

namespace vm {

#ifdef _WIN32
// Windows keeps the environment in UTF-16; the narrow copy is in the ANSI code page and
// loses every character outside it.
std::optional<std::string> env_var(const char* name) {
  auto wname = utf8_to_wide(name);
  if (!wname) return std::nullopt;
  const wchar_t* v = _wgetenv(wname->c_str());
  if (!v) return std::nullopt;
  return wide_to_utf8(v);
}
#else
std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}
#endif

}  // namespace vm
