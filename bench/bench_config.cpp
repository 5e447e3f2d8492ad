// Saving and loading the full configuration file (both lists at their bounds, schedules
// with run logs), with the allocations of each call counted.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "../tests/config/sample_config.h"
#include "config/app_config.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_allocs{0};
std::atomic<uint64_t> g_bytes{0};

void* counted_alloc(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(n, std::memory_order_relaxed);
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A private APPDATA for the whole run, removed at exit.
struct BenchHome {
  std::filesystem::path dir;
  BenchHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    ::setenv("APPDATA", dir.c_str(), 1);
    ::setenv("VELMORA_API_URL", "http://127.0.0.1:9", 1);
  }
  ~BenchHome() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

BenchHome& home() {
  static BenchHome h;
  return h;
}

struct AllocWindow {
  AllocWindow() {
    g_allocs = 0;
    g_bytes = 0;
    g_counting = true;
  }
  ~AllocWindow() { g_counting = false; }
};

void report_allocs(benchmark::State& state, uint64_t allocs, uint64_t bytes, double file_size) {
  double iters = static_cast<double>(state.iterations());
  state.counters["file_bytes"] = file_size;
  state.counters["allocs_per_call"] = static_cast<double>(allocs) / iters;
  state.counters["alloc_bytes_per_call"] = static_cast<double>(bytes) / iters;
  state.counters["alloc_bytes_over_file"] = static_cast<double>(bytes) / iters / file_size;
}

double file_size() {
  return static_cast<double>(std::filesystem::file_size(vm::config_file_path()));
}

void BM_SaveConfig(benchmark::State& state) {
  home();
  const vm::AppConfig config = vm::test::sample_full_config();
  if (!vm::save_config(config).ok()) state.SkipWithError("save failed");
  uint64_t allocs = 0, bytes = 0;
  for (auto _ : state) {
    AllocWindow w;
    auto st = vm::save_config(config);
    g_counting = false;
    allocs += g_allocs;
    bytes += g_bytes;
    benchmark::DoNotOptimize(st);
  }
  report_allocs(state, allocs, bytes, file_size());
}
BENCHMARK(BM_SaveConfig)->Unit(benchmark::kMillisecond);

void BM_LoadConfig(benchmark::State& state) {
  home();
  const vm::AppConfig config = vm::test::sample_full_config();
  if (!vm::save_config(config).ok()) state.SkipWithError("save failed");
  for (auto _ : state) {
    vm::AppConfig loaded = vm::load_config();
    if (loaded.history.size() != 150) state.SkipWithError("file did not load");
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["file_bytes"] = file_size();
}
BENCHMARK(BM_LoadConfig)->Unit(benchmark::kMillisecond);

// The text alone, without the disk, to tell the writer's cost from the flush's.
void BM_WriteConfigText(benchmark::State& state) {
  const vm::AppConfig config = vm::test::sample_full_config();
  size_t size = 0;
  for (auto _ : state) {
    std::string text;
    vm::write_config_pretty_json(config, text);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
}
BENCHMARK(BM_WriteConfigText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
