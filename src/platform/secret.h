#pragma once
// Text that must not outlive its use in memory (a temporary password shown once): its bytes
// are overwritten when it is destroyed, cleared or moved from, with a write the compiler
// may not drop. A move copies and wipes the source, so no moved-from object keeps the text
// (short texts live inside the string object itself, where a plain move leaves them).
#include <cstddef>
#include <string>
#include <string_view>

namespace vm {

// Overwrites the bytes with zeros; never optimised away.
void secure_zero(void* data, size_t size);
// Overwrites the string's characters and empties it.
void wipe(std::string& text);

class SecretText {
 public:
  SecretText() = default;
  SecretText(std::string_view text) : text_(text) {}
  SecretText(const char* text) : text_(text) {}
  SecretText(const std::string& text) : text_(text) {}
  // Takes the text out of a string, which is wiped.
  static SecretText take(std::string& from);
  SecretText(const SecretText& other) : text_(other.text_) {}
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(const SecretText& other);
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText() { clear(); }

  void clear() { wipe(text_); }
  std::string_view view() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  operator std::string_view() const { return text_; }
  bool operator==(const SecretText& other) const { return text_ == other.text_; }
  bool operator==(std::string_view other) const { return text_ == other; }

 private:
  std::string text_;
};

}  // namespace vm
