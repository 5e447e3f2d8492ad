// find_target over 55, 220 and 880 results with a title target cut at 180
// code points, in Smart Fuzzy mode, beside its peer in the same run: the same
// list merely normalised title by title (the least any title matcher must do
// to compare titles), so the ratio is what the matching itself adds.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "../tests/youtube/utf8_cut.h"
#include "ratio.h"
#include "youtube/normalize.h"
#include "youtube/target.h"

namespace {

const char* const kWords[] = {"how", "to", "make", "the", "best", "pizza", "at", "home", "easy", "recipe", "in",
                              "minutes", "tutorial", "for", "beginners", "2024", "review", "vs", "top", "10",
                              "tips", "tricks", "guide", "full", "episode", "live", "music", "official", "video",
                              "caf\xC3\xA9", "na\xC3\xAFve", "\xC3\x9C" "ber", "\xD0\x91\xD0\xBE\xD1\x80\xD1\x89"};

std::string random_title(std::mt19937& rng, size_t min_bytes) {
  std::string s;
  std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
  while (s.size() < min_bytes) {
    if (!s.empty()) s += rng() % 5 == 0 ? " | " : " ";
    std::string w = kWords[pick(rng)];
    if (rng() % 4 == 0 && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
    s += w;
  }
  return s;
}

using vm::test::cut_code_points;

struct Data {
  std::vector<vm::VideoResult> results;
  vm::Target target;
};

// One list of 880 titles of 40 to 100 bytes drawn from a small vocabulary (so
// that every title shares words with the target and goes through every
// measure), the shorter lists being its first 55 and 220. The target is a long
// title cut at 180 code points; one result is that title in capitals and one
// its first words, as when the video itself is in the list.
const Data& data() {
  static const Data* d = [] {
    auto* out = new Data;
    std::mt19937 rng(7);
    out->results.resize(880);
    for (size_t i = 0; i < out->results.size(); ++i) {
      out->results[i].title = random_title(rng, 40 + rng() % 60);
      out->results[i].video_id = "vid" + std::to_string(10000000 + i);
      out->results[i].rank = out->results[i].position = i + 1;
    }
    const std::string title = cut_code_points(random_title(rng, 400), 180);
    out->target = vm::Target::title(title);
    std::string shouted = title;
    for (char& c : shouted) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    out->results[30].title = shouted;
    out->results[40].title = cut_code_points(title, 60);
    return out;
  }();
  return *d;
}

void BM_FindTarget(benchmark::State& state) {
  const Data& d = data();
  const std::span<const vm::VideoResult> results(d.results.data(), static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto found = vm::find_target(results, d.target, vm::TitleMatchMode::SmartFuzzy, 0.6f);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(results.size()));
}
BENCHMARK(BM_FindTarget)
    ->Arg(55)
    ->Arg(220)
    ->Arg(880)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The peer: the target and each title normalised once, nothing compared.
void BM_NormaliseTitles(benchmark::State& state) {
  const Data& d = data();
  const std::span<const vm::VideoResult> results(d.results.data(), static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    size_t bytes = vm::normalize_title(d.target.value).size();
    for (const vm::VideoResult& r : results) bytes += vm::normalize_title(r.title).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(results.size()));
}
BENCHMARK(BM_NormaliseTitles)
    ->Arg(55)
    ->Arg(220)
    ->Arg(880)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& r) {
    r.print("find_target, 55 results, 180-code-point title, Smart Fuzzy", "BM_FindTarget/55",
            "normalising the 55 titles", "BM_NormaliseTitles/55");
    r.print("find_target, 220 results, 180-code-point title, Smart Fuzzy", "BM_FindTarget/220", 0.15,
            "normalising the 220 titles", "BM_NormaliseTitles/220");
    r.print("find_target, 880 results, 180-code-point title, Smart Fuzzy", "BM_FindTarget/880", 0.5,
            "normalising the 880 titles", "BM_NormaliseTitles/880");
  });
}
