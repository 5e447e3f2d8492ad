#pragma once
// Windows only: the system's message for an error code, asked for in UTF-16 and made UTF-8
// here, apart from the program's own path, to hold the program's texts against.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace vm::test {

inline std::string system_words(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n > 0) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, int(n), nullptr, 0, nullptr, nullptr);
    out.resize(size_t(size));
    WideCharToMultiByte(CP_UTF8, 0, text, int(n), out.data(), size, nullptr, nullptr);
  }
  if (text) LocalFree(text);
  return out;
}

// Whether `phrase` is all of the system's `words` but what closes them: a full stop (ASCII or
// ideographic) and line breaks.
inline bool is_phrase_of(std::string_view phrase, std::string_view words) {
  if (phrase.empty() || !words.starts_with(phrase)) return false;
  std::string_view rest = words.substr(phrase.size());
  for (bool cut = true; cut && !rest.empty();) {
    cut = false;
    for (std::string_view mark : {"\u3002", ".", "\r", "\n", " "}) {
      if (rest.starts_with(mark)) {
        rest.remove_prefix(mark.size());
        cut = true;
      }
    }
  }
  return rest.empty();
}

// What a run in a Chinese or Japanese locale expects of Wine: the ANSI code page it names
// (936, 932), or 0 in any other run.
inline UINT expected_code_page() {
  const char* cp = std::getenv("VELMORA_EXPECT_CODE_PAGE");
  return cp ? UINT(std::strtoul(cp, nullptr, 10)) : 0;
}

}  // namespace vm::test
#endif
