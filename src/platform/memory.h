#pragma once
// This process's memory as the system sees it, and how the C library's heap hands it back.
#include <cstddef>
#include <cstdint>

namespace vm {

// Bytes of this process in RAM now: its resident set (on Windows, its working set); 0 when
// the system does not tell.
uint64_t resident_memory_bytes();

// From now on every block of `bytes` or more is taken from the system on its own and handed
// back the moment it is freed. Left to itself, glibc raises that size to the largest block
// freed so far (up to 32 MiB) and keeps every smaller large block in the heap of the thread
// that used it: after one large request, a server of many threads keeps megabytes per thread
// that it never hands back. Windows' heap hands large blocks back by itself: nothing there.
void return_large_blocks_when_freed(size_t bytes);

}  // namespace vm
