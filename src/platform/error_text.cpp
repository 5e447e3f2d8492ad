#include "platform/error_text.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/utf8.h"
#endif

namespace vm {
namespace {

// Without the line break and the one full stop that close a system message (the
// ideographic one in Chinese and Japanese).
std::string as_phrase(std::string text) {
  auto trim_breaks = [&] {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  };
  trim_breaks();
  constexpr std::string_view kIdeographicFullStop = "\u3002";
  if (text.ends_with(kIdeographicFullStop)) {
    text.resize(text.size() - kIdeographicFullStop.size());
  } else if (text.ends_with('.')) {
    text.pop_back();
  }
  trim_breaks();
  return text;
}

#ifdef _WIN32
// Asked for in UTF-16: the ANSI form comes in the system's code page (GBK, Shift-JIS, ...),
// which is not UTF-8. Language 0 takes the user's language where the system has its
// messages, and English where it has not.
std::string windows_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::optional<std::string> utf8;
  if (n > 0 && text) utf8 = wide_to_utf8(std::wstring_view(text, n));
  if (text) LocalFree(text);
  std::string phrase = utf8 ? as_phrase(std::move(*utf8)) : std::string();
  if (!phrase.empty()) return phrase;
  // A failed HRESULT (its top bit set) reads best in hexadecimal, as Windows shows one.
  return (code & 0x80000000u) ? fmt::format("Unknown error 0x{:08X}", code) : fmt::format("Unknown error {}", code);
}
#endif

}  // namespace

std::string error_text(const std::error_code& ec) {
#ifdef _WIN32
  if (ec.category() == std::system_category()) return windows_message(static_cast<DWORD>(ec.value()));
#endif
  return as_phrase(ec.message());
}

}  // namespace vm
