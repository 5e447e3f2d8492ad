#pragma once
// Where resident memory settles while nothing comes. The stand-in hands freed memory back
// once it is idle, at most once a second, so a figure read at once, or after a fixed pause on
// a busy machine, may still hold what it is about to hand back.
#include <chrono>
#include <functional>
#include <thread>

#include "platform/memory.h"

namespace vm::bench {

// This process's resident memory now, in MiB (0 when it cannot be read).
inline double resident_mib_now() {
  return static_cast<double>(vm::resident_memory().value_or(vm::ResidentMemory{}).now) / (1024.0 * 1024.0);
}

// What `read_mib` reads once it has not fallen for 2 s, read every 100 ms, at most 15 s.
inline double settled_mib(const std::function<double()>& read_mib) {
  using Clock = std::chrono::steady_clock;
  double low = read_mib();
  auto fell = Clock::now();
  for (const auto until = fell + std::chrono::seconds(15); Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double now = read_mib();
    if (now < low - 0.05) {
      low = now;
      fell = Clock::now();
    } else if (Clock::now() - fell >= std::chrono::seconds(2)) {
      break;
    }
  }
  return read_mib();
}

// This process's, for a stand-in that runs in it.
inline double settled_mib() { return settled_mib(resident_mib_now); }

}  // namespace vm::bench
