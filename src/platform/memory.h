#pragma once
// How much memory this process holds.
#include <cstdint>
#include <optional>

namespace vm {

// The bytes of this process's memory resident in RAM now (its working set on Windows);
// nothing when the system does not tell.
std::optional<uint64_t> resident_bytes();

}  // namespace vm
