#pragma once
// The private home every benchmark that reads or writes the configuration runs in.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vm::bench {

// A fresh temporary folder as APPDATA, so no benchmark reads or writes the user's own
// configuration; removed with everything in it.
struct TempHome {
  TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    ::setenv("APPDATA", dir.c_str(), 1);
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  std::filesystem::path dir;
};

}  // namespace vm::bench
