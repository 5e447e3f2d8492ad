#pragma once
// For the scope, a read of the settings file that finds it held tries again once, at once.
#include <chrono>

#include "config/app_config.h"

namespace vm::test {

class InstantConfigReads {
 public:
  InstantConfigReads() {
    ConfigFileWaits waits = default_config_file_waits();
    waits.read.between.assign(1, std::chrono::milliseconds(1));
    waits.read.wait = [](std::chrono::milliseconds) {};
    set_config_file_waits(std::move(waits));
  }
  ~InstantConfigReads() { set_config_file_waits(default_config_file_waits()); }
  InstantConfigReads(const InstantConfigReads&) = delete;
  InstantConfigReads& operator=(const InstantConfigReads&) = delete;
};

}  // namespace vm::test
