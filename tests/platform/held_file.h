#pragma once
// Windows only: keeps a file open the way backup, sync and antivirus tools do, so that the
// program meets a sharing violation.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <filesystem>

namespace vm::test {

class HeldOpen {
 public:
  // `share` as CreateFileW takes it: 0 lets nobody else open the file.
  explicit HeldOpen(const std::filesystem::path& path, DWORD share = 0)
      : h_(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldOpen() { release(); }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool held() const { return h_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

}  // namespace vm::test
#endif
