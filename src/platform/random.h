#pragma once
#include <cstdint>

namespace vm {

struct Random128 {
  uint64_t hi = 0;
  uint64_t lo = 0;
};

// 128 bits from the operating system's random source.
Random128 random_u128();

}  // namespace vm
