#include "platform/memory.h"

#ifdef _WIN32
#include <windows.h>
// Kernel32's own K32GetProcessMemoryInfo (Windows 7 on), so no psapi library is needed.
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 2
#endif
#include <psapi.h>
#else
#include <unistd.h>

#include <cstdio>
#endif

namespace vm {

std::optional<uint64_t> resident_bytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return std::nullopt;
  return uint64_t{counters.WorkingSetSize};
#else
  // The second figure of statm: resident pages.
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return std::nullopt;
  unsigned long long size = 0, resident = 0;
  const int read = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  const long page = sysconf(_SC_PAGESIZE);
  if (read != 2 || page <= 0) return std::nullopt;
  return uint64_t{resident} * uint64_t(page);
#endif
}

}  // namespace vm
