// Whole-page parse (marker search, JSON reading, walk) on the largest real results page.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "youtube/page.h"

namespace {

namespace fs = std::filesystem;

std::string largest_real_page() {
  fs::path best;
  std::uintmax_t best_size = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(VELMORA_YT_FIXTURES, ec)) {
    if (entry.path().extension() != ".html") continue;
    std::uintmax_t size = entry.file_size(ec);
    if (!ec && size > best_size) {
      best = entry.path();
      best_size = size;
    }
  }
  if (best.empty()) return {};
  std::ifstream in(best, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void BM_ParseResultsHtml(benchmark::State& state) {
  static const std::string page = largest_real_page();
  if (page.empty()) {
    state.SkipWithError("real pages not present");
    return;
  }
  size_t videos = 0;
  for (auto _ : state) {
    vm::ParsedPage parsed = vm::parse_results_html(page, true);
    videos = parsed.videos.size();
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["videos"] = static_cast<double>(videos);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_ParseResultsHtml)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
