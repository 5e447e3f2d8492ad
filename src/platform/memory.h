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
// that it never hands back. Fixing the size also keeps the free end of each thread's heap
// from growing past 128 KiB before it goes back. Windows' heap hands large blocks back by
// itself: nothing there.
void return_large_blocks_when_freed(size_t bytes);

// Hands the heap's free memory back to the system, in every thread's heap. glibc keeps the
// small blocks a thread frees in that thread's own heap for it to use again, however long
// they lie unused and however many threads there are; the C runtime on Windows keeps free
// pages in its heap as well. (glibc gives back the free end of the main heap only: that of
// the other threads' heaps goes back as it is freed, once return_large_blocks_when_freed
// has fixed its size.)
void hand_back_free_memory();

// Asks for hand_back_free_memory once this thread's work is over: on a detached thread
// (threads.h), when its body and all it held have been dropped; on any other thread, never.
// For work that has read something large (a reply of megabytes), whose pieces it frees as it
// goes: they would stay in its heap, and with each thread's heap apart, a run of such work
// keeps more and more of them.
void hand_back_after_this_work();

// What a detached thread does once its body is dropped: the hand-back when asked, one at a
// time for the process (those asked for meanwhile are done by one more after it, on the
// thread doing it), so that a run of large replies ends in one hand-back after the last.
void end_of_work();

// How many hand-backs end_of_work has done so far (for tests).
uint64_t hand_backs_after_work();

}  // namespace vm
