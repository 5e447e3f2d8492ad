#include "platform/memory.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#define PSAPI_VERSION 2  // GetProcessMemoryInfo from kernel32, no psapi library
#include <windows.h>
// after windows.h
#include <malloc.h>
#include <psapi.h>
#else
#include <malloc.h>

#include <climits>
#include <cstdio>
#endif

#include <atomic>

namespace vm {

namespace {

// Plain flags and counters: still there for a thread that outlives main, and none of
// MinGW's emulated thread-locals to destroy.
thread_local bool t_hand_back_wanted = false;
std::atomic<bool> g_hand_back_owed{false};
std::atomic<bool> g_handing_back{false};
std::atomic<uint64_t> g_hand_backs{0};

#ifdef _WIN32
std::optional<ResidentMemory> resident_memory_in(HANDLE process) {
  PROCESS_MEMORY_COUNTERS pmc{};
  if (!GetProcessMemoryInfo(process, &pmc, sizeof pmc)) return std::nullopt;
  return ResidentMemory{uint64_t(pmc.WorkingSetSize), uint64_t(pmc.PeakWorkingSetSize)};
}
#else
// "VmRSS:  123456 kB" and "VmHWM: ..." (the high-water mark) of a process's status file.
std::optional<ResidentMemory> resident_memory_in(const char* status_path) {
  std::FILE* f = std::fopen(status_path, "r");
  if (!f) return std::nullopt;
  ResidentMemory m;
  bool now = false, peak = false;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long kb = 0;
    if (std::sscanf(line, "VmRSS: %llu kB", &kb) == 1) {
      m.now = kb * 1024;
      now = true;
    } else if (std::sscanf(line, "VmHWM: %llu kB", &kb) == 1) {
      m.peak = kb * 1024;
      peak = true;
    }
  }
  std::fclose(f);
  if (!now || !peak) return std::nullopt;
  return m;
}
#endif

}  // namespace

std::optional<ResidentMemory> resident_memory() {
#ifdef _WIN32
  return resident_memory_in(GetCurrentProcess());
#else
  return resident_memory_in("/proc/self/status");
#endif
}

std::optional<ResidentMemory> resident_memory_of(uint64_t process_id) {
#ifdef _WIN32
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, DWORD(process_id));
  if (!process) return std::nullopt;
  auto m = resident_memory_in(process);
  CloseHandle(process);
  return m;
#else
  if (process_id == 0) return std::nullopt;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%llu/status", static_cast<unsigned long long>(process_id));
  return resident_memory_in(path);
#endif
}

void return_large_blocks_when_freed(size_t bytes) {
#if defined(__GLIBC__)
  // Setting the size also stops glibc from moving it (and the heap's own trim size) later.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes < INT_MAX ? bytes : INT_MAX));
#else
  (void)bytes;
#endif
}

void hand_back_free_memory() {
#if defined(_WIN32)
  ::_heapmin();
#elif defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

void hand_back_after_this_work() { t_hand_back_wanted = true; }

void end_of_work() {
  if (!t_hand_back_wanted) return;
  t_hand_back_wanted = false;
  g_hand_back_owed.store(true);
  // Whoever finds no hand-back running does the owed ones; a request made while it runs is
  // seen by its next round, or by the check after it lets go.
  while (g_hand_back_owed.load() && !g_handing_back.exchange(true)) {
    while (g_hand_back_owed.exchange(false)) {
      hand_back_free_memory();
      g_hand_backs.fetch_add(1);
    }
    g_handing_back.store(false);
  }
}

uint64_t hand_backs_after_work() { return g_hand_backs.load(); }

}  // namespace vm
