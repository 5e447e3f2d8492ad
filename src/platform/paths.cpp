/*
 * Converts between environment values, UTF-8 text and std::filesystem paths. On Windows the
 * conversions go through wide strings, and invalid Unicode is refused or replaced. Elsewhere the
 * native bytes pass through unchanged, and utf8_lossy cleans them on the way out.
 */
#include "platform/paths.h"

#include "platform/utf8.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#else
#include "platform/env.h"
#endif

namespace vm {

#ifdef _WIN32
std::optional<std::filesystem::path> env_path(const char* name) {
  auto wname = utf8_to_wide(name);
  if (!wname) return std::nullopt;
  const wchar_t* v = _wgetenv(wname->c_str());
  if (!v) return std::nullopt;
  // Unpaired surrogates make a value that is not valid Unicode.
  if (!wide_to_utf8(v)) return std::nullopt;
  // The UTF-8 conversion above only checks that the value is valid; the path keeps the original
  // wide text.
  return std::filesystem::path(std::wstring(v));
}
#else
std::optional<std::filesystem::path> env_path(const char* name) {
  auto v = env_var(name);
  if (!v) return std::nullopt;
  return std::filesystem::path(*v);
}
#endif

std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
  std::string valid = utf8_lossy(text);
  // utf8_lossy replaces bad bytes first, and value_or gives an empty path if the conversion still
  // fails.
  return std::filesystem::path(utf8_to_wide(valid).value_or(std::wstring()));
#else
  return std::filesystem::path(std::string(text));
#endif
}

std::string path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& w = path.native();
  if (w.empty()) return {};
  // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD.
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  // The first call only measures the output; the second fills exactly n bytes.
  if (n <= 0) return {};
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
  return out;
#else
  return utf8_lossy(path.native());
#endif
}

}  // namespace vm
