// find_target over a full results list with a long title target: every
// result goes through the fuzzy measures.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "youtube/target.h"

namespace {

const char* const kWords[] = {"how", "to", "make", "the", "best", "pizza", "at", "home", "easy", "recipe", "in",
                              "minutes", "tutorial", "for", "beginners", "2024", "review", "vs", "top", "10",
                              "tips", "tricks", "guide", "full", "episode", "live", "music", "official", "video",
                              "caf\xC3\xA9", "na\xC3\xAFve", "\xC3\x9C" "ber", "\xD0\x91\xD0\xBE\xD1\x80\xD1\x89"};

std::string random_title(std::mt19937& rng, size_t min_chars) {
  std::string s;
  std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
  while (s.size() < min_chars) {
    if (!s.empty()) s += rng() % 5 == 0 ? " | " : " ";
    std::string w = kWords[pick(rng)];
    if (rng() % 4 == 0 && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
    s += w;
  }
  return s;
}

void BM_FindTargetLongTitle(benchmark::State& state) {
  std::mt19937 rng(7);
  std::vector<vm::VideoResult> results(220);
  for (size_t i = 0; i < results.size(); ++i) {
    results[i].title = random_title(rng, 40 + rng() % 60);
    results[i].video_id = "vid" + std::to_string(10000000 + i);
    results[i].rank = results[i].position = i + 1;
  }
  std::string title = random_title(rng, 176);
  title.resize(180);
  const vm::Target target = vm::Target::title(title);
  for (auto _ : state) {
    auto found = vm::find_target(results, target, vm::TitleMatchMode::SmartFuzzy, 0.6f);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(results.size()));
}
BENCHMARK(BM_FindTargetLongTitle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
