/*
 * Overwrites secret bytes with a write the compiler keeps, and gives SecretText copy and move
 * rules that leave no readable text in a moved-from or reassigned object.
 */
#include "platform/secret.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <string.h>
#endif

namespace vm {

void secure_zero(void* data, size_t size) {
  if (!data || size == 0) return;
#ifdef _WIN32
  SecureZeroMemory(data, size);
#else
  explicit_bzero(data, size);
#endif
}

void wipe(std::string& text) {
  secure_zero(text.data(), text.size());
  text.clear();
}

SecretText SecretText::take(std::string& from) {
  SecretText s(std::string_view{from});
  wipe(from);
  return s;
}

// The text is copied, not moved, then wiped from other, which ends empty.
SecretText::SecretText(SecretText&& other) noexcept : text_(other.text_) { other.clear(); }

SecretText& SecretText::operator=(const SecretText& other) {
  if (this != &other) {
    clear();
    text_ = other.text_;
  }
  return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    clear();
    text_ = other.text_;
    other.clear();
  }
  return *this;
}

}  // namespace vm
