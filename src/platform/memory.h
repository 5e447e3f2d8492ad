#pragma once
// How much of the machine's memory this process holds.
#include <cstdint>
#include <optional>

namespace vm {

// Bytes of this process resident in memory: now, and the most they have been so far.
struct ResidentMemory {
  uint64_t now = 0;
  uint64_t peak = 0;
};

// Nothing when the system does not tell.
std::optional<ResidentMemory> resident_memory();

}  // namespace vm
