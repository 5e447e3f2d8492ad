// Reading and writing a configuration-sized file (~1 MB, ~580 records) through the
// record tables. Goal: a read well under 10 ms.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace {

// Each report carries five of these, one per name in make_text's list.
struct Check {
  std::string key, label, status, detail;
};
// One QA report record; make_text fills every field, so the read and write paths cover strings,
// integers, a bool, a float and a nested array.
struct Report {
  int64_t id = 0;
  std::string video_id, query, url, title, channel, views;
  bool passed = false;
  std::vector<Check> checks;
  int64_t elapsed_ms = 0;
  std::string created_at, page_error;
  float score = 0;
};
// One history record whose rank and three matched fields are optional; make_text sets them only
// for found entries, so about half the entries carry them.
struct Entry {
  std::string timestamp, query, target_input;
  bool found = false;
  std::optional<uint64_t> rank;
  uint64_t total_results = 0;
  std::optional<std::string> matched_title, matched_video_id, match_reason;
  std::string proxy_country;
  uint64_t elapsed_ms = 0;
};
// The file's top-level record: two scalars and two record arrays, read and written as a whole.
struct File {
  std::string api_url;
  uint8_t scroll_count = 4;
  float fuzzy_threshold = 0.6f;
  std::vector<Report> qa_reports;
  std::vector<Entry> history;
};

}  // namespace

using vm::json::field;
using vm::json::kRequired;

template <>
struct vm::json::RecordTraits<Check> {
  static constexpr std::string_view name = "Check";
  static constexpr auto fields = std::make_tuple(field("key", &Check::key), field("label", &Check::label),
                                                 field("status", &Check::status), field("detail", &Check::detail));
};
// The checks field is the only field here that carries flags (kDefault | kNullAsEmpty); the other
// fields take none.
template <>
struct vm::json::RecordTraits<Report> {
  static constexpr std::string_view name = "Report";
  static constexpr auto fields = std::make_tuple(
      field("id", &Report::id), field("video_id", &Report::video_id), field("query", &Report::query),
      field("url", &Report::url), field("title", &Report::title), field("channel", &Report::channel),
      field("views", &Report::views), field("passed", &Report::passed),
      field("checks", &Report::checks, kDefault | kNullAsEmpty), field("elapsed_ms", &Report::elapsed_ms),
      field("created_at", &Report::created_at), field("page_error", &Report::page_error),
      field("score", &Report::score));
};
// Every Entry field is marked kRequired, unlike the fields of the other records.
template <>
struct vm::json::RecordTraits<Entry> {
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields = std::make_tuple(
      field("timestamp", &Entry::timestamp, kRequired), field("query", &Entry::query, kRequired),
      field("target_input", &Entry::target_input, kRequired), field("found", &Entry::found, kRequired),
      field("rank", &Entry::rank, kRequired), field("total_results", &Entry::total_results, kRequired),
      field("matched_title", &Entry::matched_title, kRequired),
      field("matched_video_id", &Entry::matched_video_id, kRequired),
      field("match_reason", &Entry::match_reason, kRequired), field("proxy_country", &Entry::proxy_country, kRequired),
      field("elapsed_ms", &Entry::elapsed_ms, kRequired));
};
template <>
struct vm::json::RecordTraits<File> {
  static constexpr std::string_view name = "File";
  static constexpr auto fields =
      std::make_tuple(field("api_url", &File::api_url), field("scroll_count", &File::scroll_count),
                      field("fuzzy_threshold", &File::fuzzy_threshold), field("qa_reports", &File::qa_reports),
                      field("history", &File::history));
};

namespace {

// Builds 430 reports and 150 entries, the ~580 records, then writes them as pretty JSON once; the
// result is the input of every benchmark below.
std::string make_text() {
  File f;
  f.api_url = "http://127.0.0.1:8787";
  // Every third report (i = 0, 3, …, 429, so 144 of 430) is written with passed false.
  for (int i = 0; i < 430; ++i) {
    Report r;
    r.id = 1000 + i;
    r.video_id = "dQw4w9WgXc" + std::to_string(i % 10);
    r.query = "how to bake sourdough bread at home " + std::to_string(i);
    r.url = "https://www.youtube.com/watch?v=" + r.video_id;
    // The escaped quotes and two-byte accented characters make the writer escape and the reader
    // unescape inside strings.
    r.title = "A rather long video title with \"quotes\", accents \u00e9\u00e8 and a subtitle to make it longer, number " + std::to_string(i);
    r.channel = "Some Channel Name";
    r.page_error = "Timed out waiting for the like button after scrolling the description panel";
    r.views = "1,234,567 views";
    r.passed = i % 3 != 0;
    for (const char* k : {"player", "play", "subscribe", "like", "video"})
      r.checks.push_back({k, std::string("Check of the ") + k + " button", "pass",
                          "The element was visible and responded within the expected time frame; the page showed it "
                          "after the consent wall and the player finished loading its first frames."});
    r.elapsed_ms = 12345 + i;
    r.created_at = "2025-03-14T09:26:53Z";
    // The score cycles through ten values, e.g. i = 13 gives 0.1f × 3.
    r.score = 0.1f * static_cast<float>(i % 10);
    f.qa_reports.push_back(std::move(r));
  }
  for (int i = 0; i < 150; ++i) {
    Entry e;
    e.timestamp = "2025-03-14 09:26:53";
    e.query = "best budget mechanical keyboard " + std::to_string(i);
    e.target_input = "https://youtu.be/abcdefghijk";
    // Only even i are found, so 75 entries have a rank (e.g. i = 42 gives 42 % 40 + 1 = 3) and 75
    // leave the optionals empty.
    e.found = i % 2 == 0;
    if (e.found) {
      e.rank = static_cast<uint64_t>(i % 40 + 1);
      e.matched_title = "Matched title of the video " + std::to_string(i);
      e.matched_video_id = "abcdefghijk";
      e.match_reason = "Exact video ID";
    }
    e.total_results = 87;
    e.proxy_country = "United States (US)";
    e.elapsed_ms = 2345;
    f.history.push_back(std::move(e));
  }
  return vm::json::to_pretty(f);
}

// The function-local static builds the text on the first call, before any timed loop begins, and
// each later call returns the same string.
const std::string& text() {
  static const std::string t = make_text();
  return t;
}

void BM_ReadConfigSizedFile(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    auto f = vm::json::read<File>(t);
    // A failed read skips the benchmark and reports the reader's message, so a broken table does
    // not pass as a fast read.
    if (!f.ok()) state.SkipWithError(f.error().c_str());
    benchmark::DoNotOptimize(f);
  }
  // Reports throughput as bytes per second: the text's size times the iterations run.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
  state.counters["bytes"] = static_cast<double>(t.size());
}
BENCHMARK(BM_ReadConfigSizedFile)->Unit(benchmark::kMillisecond);

void BM_WriteConfigSizedFile(benchmark::State& state) {
  // The record is read back from the text, so the writer serialises exactly what the read
  // benchmark produces.
  auto f = vm::json::read<File>(text());
  for (auto _ : state) {
    std::string out = vm::json::to_pretty(*f);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WriteConfigSizedFile)->Unit(benchmark::kMillisecond);

// The same text parsed with no record type given, timed beside the typed read of
// BM_ReadConfigSizedFile.
void BM_ParseAnyConfigSizedFile(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    auto v = vm::json::parse_any(t);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_ParseAnyConfigSizedFile)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main: runs every benchmark registered above with no ratio report.
BENCHMARK_MAIN();
