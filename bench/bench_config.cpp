// Saving and loading the full configuration file (both lists at their bounds, schedules
// with run logs), with the allocations of each call counted. Each figure is printed beside
// its peer from the same run: the GUI thread's share of a save beside the whole save, and
// load_config beside simdjson reading and parsing the same file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include <simdjson.h>

#include "../tests/config/sample_config.h"
#include "config/app_config.h"
#include "json/reader.h"
#include "ratio.h"
#include "temp_home.h"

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
// Out of line: inlined into a library's delete[], the free() would be taken for the wrong
// release of that library's new[].
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A private APPDATA for the whole run, removed at exit.
struct BenchHome : vm::bench::TempHome {
  BenchHome() { ::setenv("VELMORA_API_URL", "http://127.0.0.1:9", 1); }
};

BenchHome& home() {
  static BenchHome h;
  return h;
}

// The full configuration, saved as the home's file.
vm::AppConfig saved_full_config(benchmark::State& state) {
  home();
  vm::AppConfig config = vm::test::sample_full_config();
  if (!vm::save_config(config).ok()) state.SkipWithError("save failed");
  return config;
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
  const vm::AppConfig config = saved_full_config(state);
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
BENCHMARK(BM_SaveConfig)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// What the GUI thread spends on one save (save_app_config): the record copied and handed to
// the writer thread, which is started when idle. The write and its syncs are waited for outside
// the timed part, so every iteration is one whole save and none is coalesced away.
void BM_SaveConfigGuiThread(benchmark::State& state) {
  const vm::AppConfig config = saved_full_config(state);
  for (auto _ : state) {
    vm::save_config_later(config);
    state.PauseTiming();
    vm::flush_config_saves();
    state.ResumeTiming();
  }
  state.counters["file_bytes"] = file_size();
}
BENCHMARK(BM_SaveConfigGuiThread)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LoadConfig(benchmark::State& state) {
  saved_full_config(state);
  for (auto _ : state) {
    vm::AppConfig loaded = vm::load_config();
    if (loaded.history.size() != 150) state.SkipWithError("file did not load");
    benchmark::DoNotOptimize(loaded);
    // Freeing the records is not part of loading them (the program keeps them).
    state.PauseTiming();
    { vm::AppConfig gone = std::move(loaded); }
    state.ResumeTiming();
  }
  state.counters["file_bytes"] = file_size();
}
BENCHMARK(BM_LoadConfig)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The peer: simdjson reading the same file into its padded buffer and parsing it (DOM),
// with a parser kept between calls.
void BM_SimdjsonLoadFile(benchmark::State& state) {
  saved_full_config(state);
  const std::string path = vm::config_file_path().string();
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto text = simdjson::padded_string::load(path);
    if (text.error()) state.SkipWithError("file did not load");
    simdjson::dom::element root;
    if (parser.parse(text.value_unsafe()).get(root)) state.SkipWithError("file did not parse");
    benchmark::DoNotOptimize(root);
  }
  state.counters["file_bytes"] = file_size();
}
BENCHMARK(BM_SimdjsonLoadFile)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same text read from memory, without the disk and the file's checks: the record reader
// alone (in two parts at once, its helper woken ahead as load_config wakes it) beside
// simdjson's DOM parse alone.
void BM_ReadConfigText(benchmark::State& state) {
  const std::string text = vm::config_text(vm::test::sample_full_config());
  vm::json::ready_to_read_in_parts(text.size());
  for (auto _ : state) {
    auto config = vm::read_app_config(text);
    if (!config.ok()) state.SkipWithError("text did not read");
    benchmark::DoNotOptimize(config);
    state.PauseTiming();
    { auto gone = std::move(config); }
    vm::json::ready_to_read_in_parts(text.size());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ReadConfigText)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SimdjsonParseText(benchmark::State& state) {
  const simdjson::padded_string text(vm::config_text(vm::test::sample_full_config()));
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(text).get(root)) state.SkipWithError("text did not parse");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_SimdjsonParseText)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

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

int main(int argc, char** argv) {
  return vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& r) {
    // A frame at 60 Hz lasts 16.7 ms: the GUI thread's share of a save must be far below it,
    // and it no longer holds the write or either sync.
    r.print("save, GUI thread's share", "BM_SaveConfigGuiThread", 1.0, "whole save with its syncs", "BM_SaveConfig");
    const double peer = r.ms("BM_SimdjsonLoadFile").first;
    r.print("load_config, full file", "BM_LoadConfig", 2 * peer, "simdjson load + DOM parse", "BM_SimdjsonLoadFile");
    r.print("record read of the text in memory", "BM_ReadConfigText", "simdjson DOM parse of it",
            "BM_SimdjsonParseText");
  });
}
