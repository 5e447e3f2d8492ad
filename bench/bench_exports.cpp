// Building the results exports of 220 results, without the dialog and the disk. Peers in
// the same run: the same fields joined by commas with no quoting (CSV), and nlohmann's
// ordered JSON built and pretty-printed (JSON).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/exports.h"
#include "ratio.h"

namespace {

using namespace vm;

// Every fourth title holds a comma and double quotes so the CSV writer must quote it; the others
// end in a multi-byte UTF-8 sequence, and every description holds a newline.
std::vector<VideoResult> results_220() {
  std::vector<VideoResult> out;
  for (int i = 1; i <= 220; ++i) {
    VideoResult v;
    v.position = v.rank = uint64_t(i);
    v.video_id = fmt::format("v{:010d}", i);
    // Some titles need quoting, as real ones do.
    v.title = i % 4 == 0 ? fmt::format("Lofi hip hop radio, beats {} \"to relax\" and study to", i)
                         : fmt::format("Lofi hip hop radio beats {} to relax and study to \xF0\x9F\x93\x9A", i);
    v.channel = fmt::format("Channel number {}", i % 17);
    v.channel_id = fmt::format("UC{:022d}", i);
    // For i = 5 this gives "65,005 views", so the views column also contains a comma.
    v.views_text = fmt::format("{},{:03} views", i * 13, i % 1000);
    v.published_text = fmt::format("{} days ago", i % 300 + 1);
    // For i = 5 this gives "6:05".
    v.duration_text = fmt::format("{}:{:02}", i % 60 + 1, i % 60);
    v.description = fmt::format(
        "A long description of video {} that goes on about lofi beats, study sessions, rain and coffee.\nSecond "
        "line.",
        i);
    v.thumbnail_url = fmt::format("https://i.ytimg.com/vi/{}/mqdefault.jpg", v.video_id);
    v.url = "https://www.youtube.com/watch?v=" + v.video_id;
    v.is_short = i % 11 == 0;
    v.is_live = i % 37 == 0;
    v.is_verified = i % 3 == 0;
    out.push_back(std::move(v));
  }
  return out;
}

// Built once and never freed, so no benchmark's timing includes building the 220 results.
const std::vector<VideoResult>& data() {
  static const auto* d = new std::vector<VideoResult>(results_220());
  return *d;
}

// Positions 5, 25, …, 205 give 11 matched ids; i - 1 turns the 1-based position into the vector
// index.
std::set<std::string, std::less<>> matched() {
  std::set<std::string, std::less<>> ids;
  for (int i = 5; i <= 220; i += 20) ids.insert(data()[size_t(i - 1)].video_id);
  return ids;
}

// The matched set is built before the loop, so only the export itself is timed.
void BM_ResultsCsv220(benchmark::State& state) {
  const auto ids = matched();
  for (auto _ : state) benchmark::DoNotOptimize(results_csv(data(), ids));
}
BENCHMARK(BM_ResultsCsv220)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Peer: the same eleven columns joined with commas, nothing quoted or checked.
void BM_CsvPlainJoin220(benchmark::State& state) {
  const auto ids = matched();
  for (auto _ : state) {
    std::string out = csv_header(kResultsCsvColumns);
    out += '\n';
    for (const VideoResult& v : data()) {
      // The eleven columns follow the export's header order; commas in titles and views are
      // written unquoted, so this counts only the joining work.
      fmt::format_to(std::back_inserter(out), "{},{},{},{},{},{},{},{},{},{},{}\n", v.rank, v.position,
                     ids.count(v.video_id) ? "true" : "false", v.video_id, v.is_live ? "LIVE" : "VIDEO", v.title,
                     v.channel, v.views_text, v.duration_text, v.published_text, v.url);
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CsvPlainJoin220)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The JSON export takes no matched set, so its peer builds no match column either.
void BM_ResultsJson220(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(results_json(data()));
}
BENCHMARK(BM_ResultsJson220)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Peer: an ordered JSON tree of the same members, dumped with two-space indentation.
void BM_NlohmannOrderedJson220(benchmark::State& state) {
  for (auto _ : state) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const VideoResult& v : data()) {
      // All fifteen members go in, including the description and thumbnail that the CSV leaves
      // out.
      a.push_back({{"position", v.position},
                   {"rank", v.rank},
                   {"video_id", v.video_id},
                   {"title", v.title},
                   {"channel", v.channel},
                   {"channel_id", v.channel_id},
                   {"views_text", v.views_text},
                   {"published_text", v.published_text},
                   {"duration_text", v.duration_text},
                   {"description", v.description},
                   {"thumbnail_url", v.thumbnail_url},
                   {"url", v.url},
                   {"is_short", v.is_short},
                   {"is_live", v.is_live},
                   {"is_verified", v.is_verified}});
    }
    // The tree is built and dumped inside each iteration, so its construction is timed along with
    // the printing.
    benchmark::DoNotOptimize(a.dump(2));
  }
}
BENCHMARK(BM_NlohmannOrderedJson220)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& r) {
    r.print("results CSV, 220 results", "BM_ResultsCsv220", 2.0, "plain comma join", "BM_CsvPlainJoin220");
    r.print("results JSON, 220 results", "BM_ResultsJson220", 2.0, "nlohmann ordered_json",
            "BM_NlohmannOrderedJson220");
  });
}
