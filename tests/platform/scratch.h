#pragma once
// Test helpers: a private scratch folder, and scoped changes of the environment and
// time zone. No test touches the real home folder.
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#ifdef _WIN32
#include "platform/utf8.h"
#endif

#include <gtest/gtest.h>

namespace vm::test {

class ScratchDir {
 public:
  ScratchDir() {
#ifdef _WIN32
    std::random_device rd;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      auto p = std::filesystem::temp_directory_path() / ("velmora-test-" + std::to_string(rd()));
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) path_ = p;
    }
    if (path_.empty()) ADD_FAILURE() << "no scratch folder could be made";
#else
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
#endif
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) one variable for the scope, then restores it.
class ScopedEnv {
 public:
#ifdef _WIN32
  // Windows keeps the environment in UTF-16: values are set there, as the program reads them.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const wchar_t* old = ::_wgetenv(wide(name_).c_str())) wide_old_ = std::wstring(old);
    put(value ? wide(*value) : std::wstring());
  }
  ~ScopedEnv() { put(wide_old_.value_or(std::wstring())); }
#else
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
    if (name_ == "TZ") ::tzset();
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
    if (name_ == "TZ") ::tzset();
  }
#endif
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
#ifdef _WIN32
  // UTF-16 of the text; where it is not valid UTF-8, each bad byte becomes an unpaired
  // surrogate, so the value is just as invalid in Windows' own form.
  static std::wstring wide(const std::string& s) {
    if (auto w = vm::utf8_to_wide(s)) return *w;
    std::wstring out;
    for (unsigned char c : s) out += c < 0x80 ? wchar_t(c) : wchar_t(0xDC00 + c);
    return out;
  }
  // An empty value removes the variable.
  void put(const std::wstring& value) {
    ::_wputenv_s(wide(name_).c_str(), value.c_str());
    if (name_ == "TZ") ::_tzset();
  }
  std::optional<std::wstring> wide_old_;
#endif
  std::string name_;
  std::optional<std::string> old_;
};

// Runs the scope with another working directory.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace vm::test
