#pragma once
// The start benchmark's stamp: the moment of a first buffer swap on the monotonic clock, as
// one line "first swap <nanoseconds>" on standard output, after which the process leaves at
// once. The program and the benchmark's bare window print it; the benchmark reads it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vm {

inline constexpr std::string_view kFirstSwapStamp = "first swap ";

[[noreturn]] inline void stamp_first_swap() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  std::printf("%.*s%lld\n", static_cast<int>(kFirstSwapStamp.size()), kFirstSwapStamp.data(),
              static_cast<long long>(ns));
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace vm
