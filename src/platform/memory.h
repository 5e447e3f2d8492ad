#pragma once
// This process's memory as the system sees it, and how the C library's heap hands it back.
#include <cstddef>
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
// The same of another process on this machine, by its id (ChildProcess::id); nothing when it
// has ended or may not be looked at.
std::optional<ResidentMemory> resident_memory_of(uint64_t process_id);

// From now on every block of `bytes` or more is taken from the system on its own and handed
// back the moment it is freed. Left to itself, glibc raises that size to the largest block
// freed so far (up to 32 MiB) and keeps every smaller large block in the heap of the thread
// that used it: after one large request, a server of many threads keeps megabytes per thread
// that it never hands back. Windows' heap hands large blocks back by itself: nothing there.
void return_large_blocks_when_freed(size_t bytes);

// Hands the heap's free memory back to the system, in every thread's heap. glibc keeps the
// small blocks a thread frees in that thread's own heap for it to use again, however long
// they lie unused and however many threads there are; the C runtime on Windows keeps free
// pages in its heap as well.
void hand_back_free_memory();

}  // namespace vm
