#include "platform/paths.h"

#ifdef _WIN32
#include <cstdlib>
#include <string>
#else
#include "platform/env.h"
#endif

namespace vm {

#ifdef _WIN32
namespace {
// Unpaired surrogates make a value that is not valid Unicode.
bool is_valid_utf16(const std::wstring& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    wchar_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}
}  // namespace

std::optional<std::filesystem::path> env_path(const char* name) {
  std::wstring wname(name, name + std::char_traits<char>::length(name));
  const wchar_t* v = _wgetenv(wname.c_str());
  if (!v) return std::nullopt;
  std::wstring value(v);
  if (!is_valid_utf16(value)) return std::nullopt;
  return std::filesystem::path(value);
}
#else
std::optional<std::filesystem::path> env_path(const char* name) {
  auto v = env_var(name);
  if (!v) return std::nullopt;
  return std::filesystem::path(*v);
}
#endif

}  // namespace vm
