// Whole-page parse (marker search, JSON reading, walk) on the largest real results page
// and on a ~6 MB page grown from it, warm (a thread that has parsed before), cold (a new
// thread per parse, as each search runs, and a new process), beside simdjson parsing the
// same JSON text and visiting every element of it.
// The new process is made to start as the program does: it warms its page reader as the
// program does once its window is up (start_page_reader_warm_up), then times one parse on
// a thread of its own, as a search runs. That thread reads the page from a file the
// benchmark wrote just before the timed parse, as a search's thread writes the fetched page's
// text just before it reads it; the child does not grow the page itself, since growing it
// through a JSON DOM would leave its heap in a state the program's never is.
// What the new process still pays over the warm loop is the processor's state: the parse
// runs on a core that has not run the reader lately (its caches and branch history hold
// other work), which a warm-up seconds earlier cannot keep; the same process's later
// parses of the page come down to the warm figure within a few reads. The 6 MB page also
// outgrows the warmed parser, whose buffers are sized for real pages, and faults in its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "ratio.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "youtube/page.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarker = "var ytInitialData = ";
constexpr size_t kGrownSize = 6'000'000;
// The child process's flags: the file of the page to parse once, and where to write the seconds.
constexpr std::string_view kOnceFlag = "--parse-once=";
constexpr std::string_view kOutFlag = "--parse-once-out=";

// The file's bytes, or nothing when it cannot be read.
std::string read_whole(const fs::path& path) {
  auto text = vm::read_file(path);
  return text ? std::move(*text) : std::string();
}

std::string largest_real_page() {
  fs::path best;
  std::uintmax_t best_size = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(vm::test_paths::youtube_fixtures(), ec)) {
    if (entry.path().extension() != ".html") continue;
    std::uintmax_t size = entry.file_size(ec);
    if (!ec && size > best_size) {
      best = entry.path();
      best_size = size;
    }
  }
  return best.empty() ? std::string() : read_whole(best);
}

// Where the initial data's JSON text stands in the page: from the brace behind the marker
// to the last brace before the script ends, the same bytes the reader hands to simdjson.
struct Span {
  size_t open = 0, end = 0;
  bool found() const { return end > open; }
};
Span initial_data_span(std::string_view page) {
  size_t at = page.find(kMarker);
  if (at == std::string_view::npos) return {};
  size_t open = page.find('{', at + kMarker.size());
  size_t close = page.find("</script>", open);
  if (open == std::string_view::npos || close == std::string_view::npos) return {};
  size_t end = page.rfind('}', close);
  if (end == std::string_view::npos || end < open) return {};
  return {open, end + 1};
}

// The array holding the most result rows (objects with a "videoRenderer").
nlohmann::ordered_json* results_array(nlohmann::ordered_json& value, size_t& best_rows) {
  nlohmann::ordered_json* best = nullptr;
  if (value.is_array()) {
    size_t rows = 0;
    for (auto& item : value) rows += item.is_object() && item.contains("videoRenderer");
    if (rows > best_rows) {
      best_rows = rows;
      best = &value;
    }
  }
  if (value.is_structured()) {
    for (auto& item : value) {
      if (auto* deeper = results_array(item, best_rows)) best = deeper;
    }
  }
  return best;
}

// Every "videoId" of a copied row gets a first character of its own, so the copies count
// as further videos rather than repeats.
void renumber_ids(nlohmann::ordered_json& value, char first) {
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (key == "videoId" && member.is_string()) {
        std::string id = member.get<std::string>();
        if (!id.empty()) id[0] = first;
        member = id;
      } else {
        renumber_ids(member, first);
      }
    }
  } else if (value.is_array()) {
    for (auto& item : value) renumber_ids(item, first);
  }
}

// The real page with its result rows repeated inside the initial data until the page
// holds about `target` bytes; still a page the reader reads like the real one.
std::string grown_page(const std::string& page, size_t target) {
  Span span = initial_data_span(page);
  if (!span.found()) return {};
  auto data = nlohmann::ordered_json::parse(page.substr(span.open, span.end - span.open), nullptr, false);
  if (data.is_discarded()) return {};
  size_t rows = 0;
  nlohmann::ordered_json* list = results_array(data, rows);
  if (list == nullptr) return {};
  const nlohmann::ordered_json original = *list;
  size_t row_bytes = 0;
  for (const auto& item : original) row_bytes += item.dump().size() + 1;
  const size_t rounds = row_bytes == 0 || target <= page.size() ? 0 : (target - page.size()) / row_bytes + 1;
  static constexpr std::string_view kFirsts = "QWERTYUIOPASDFGHJKLZXCVBNM";
  for (size_t round = 0; round < rounds; ++round) {
    for (auto item : original) {
      renumber_ids(item, kFirsts[round % kFirsts.size()]);
      list->push_back(std::move(item));
    }
  }
  // As the page itself does: no "<" in the text, so no string can end the script early.
  std::string json;
  for (char c : data.dump()) {
    if (c == '<') {
      json += "\\u003c";
    } else if (c == '>') {
      json += "\\u003e";
    } else {
      json += c;
    }
  }
  return page.substr(0, span.open) + json + page.substr(span.end);
}

const std::string& page_886k() {
  static const std::string page = largest_real_page();
  return page;
}
const std::string& page_6m() {
  static const std::string page = page_886k().empty() ? std::string() : grown_page(page_886k(), kGrownSize);
  return page;
}
const std::string& page_of(std::string_view which) { return which == "6m" ? page_6m() : page_886k(); }

void count_page(benchmark::State& state, const std::string& page, size_t videos) {
  state.counters["videos"] = static_cast<double>(videos);
  state.counters["page_kB"] = static_cast<double>(page.size()) / 1e3;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

// Warm: the calling thread parses page after page.
void parse_warm(benchmark::State& state, const std::string& page) {
  if (page.empty()) return state.SkipWithError("real pages not present");
  size_t videos = 0;
  for (auto _ : state) {
    vm::ParsedPage parsed = vm::parse_results_html(page, true);
    videos = parsed.videos.size();
    benchmark::DoNotOptimize(parsed);
  }
  count_page(state, page, videos);
}

// Cold: each parse on a thread of its own, as each search runs; the time is the parse's
// own on that thread (starting and joining a thread is timed apart, below).
void parse_cold_thread(benchmark::State& state, const std::string& page) {
  if (page.empty()) return state.SkipWithError("real pages not present");
  size_t videos = 0;
  for (auto _ : state) {
    double seconds = 0;
    std::thread search([&] {
      auto start = std::chrono::steady_clock::now();
      vm::ParsedPage parsed = vm::parse_results_html(page, true);
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      videos = parsed.videos.size();
      benchmark::DoNotOptimize(parsed);
    });
    search.join();
    state.SetIterationTime(seconds);
  }
  count_page(state, page, videos);
}

// What a search's thread costs before and after its parse: started and joined, nothing done.
void BM_ThreadStartJoin(benchmark::State& state) {
  for (auto _ : state) {
    std::thread nothing([] {});
    nothing.join();
  }
}

std::string self_path;

// Runs the program to its end; whether it exited with 0.
bool exited_well(const vm::ProcessStart& how) {
  auto child = vm::start_process(how);
  if (!child) return false;
  auto exit = child->wait();
  return exit && exit->success();
}

// Cold: a new process per parse; the child times its one parse and writes the seconds.
void parse_cold_process(benchmark::State& state, std::string_view which) {
  const std::string& page = page_of(which);
  if (page.empty()) return state.SkipWithError("real pages not present");
  if (self_path.empty()) return state.SkipWithError("own path unknown");
  std::random_device random;
  const std::string stem = "velmora_bench_parse_" + std::to_string(random());
  const fs::path out = fs::temp_directory_path() / (stem + ".txt");
  const fs::path page_file = fs::temp_directory_path() / (stem + ".html");
  std::ofstream(page_file, std::ios::binary) << page;
  const vm::ProcessStart child{
      {self_path, std::string(kOnceFlag) + page_file.string(), std::string(kOutFlag) + out.string()},
      vm::current_environment(),
      false};
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(out, ec);
    if (!exited_well(child)) {
      state.SkipWithError("the child process failed");
      break;
    }
    double seconds = 0;
    std::ifstream(out) >> seconds;
    if (seconds <= 0) {
      state.SkipWithError("the child process wrote no time");
      break;
    }
    state.SetIterationTime(seconds);
  }
  std::error_code ec;
  fs::remove(out, ec);
  fs::remove(page_file, ec);
  count_page(state, page, vm::parse_results_html(page, true).videos.size());
}

// The child's side of parse_cold_process: the program's start warm-up, then one search's parse.
int parse_once(const std::string& page_file, const std::string& out) {
  vm::start_page_reader_warm_up();
  if (!vm::wait_for_detached_threads(std::chrono::seconds(30))) return 4;
  std::chrono::duration<double> took{};
  bool read = false;
  std::thread search([&] {
    // A search's thread writes the page's text itself (the reply's body made valid UTF-8)
    // just before it reads it: the page comes to the reader from this thread's own writes.
    const std::string page = read_whole(page_file);
    if (page.empty()) return;
    read = true;
    auto start = std::chrono::steady_clock::now();
    vm::ParsedPage parsed = vm::parse_results_html(page, true);
    took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(parsed);
  });
  search.join();
  if (!read) return 2;
  std::ofstream file(out);
  file.precision(9);
  file << took.count() << "\n";
  return file ? 0 : 3;
}

// The peer: simdjson's DOM of the same JSON text, every element visited.
size_t visit_all(simdjson::dom::element value) {
  using simdjson::dom::element_type;
  switch (value.type()) {
    case element_type::ARRAY: {
      size_t n = 1;
      simdjson::dom::array array = value.get_array().value_unsafe();
      for (simdjson::dom::element item : array) n += visit_all(item);
      return n;
    }
    case element_type::OBJECT: {
      size_t n = 1;
      simdjson::dom::object object = value.get_object().value_unsafe();
      for (auto field : object) n += field.key.size() + visit_all(field.value);
      return n;
    }
    case element_type::STRING: return 1 + value.get_string().value_unsafe().size();
    case element_type::INT64: return 1 + static_cast<size_t>(value.get_int64().value_unsafe() & 1);
    case element_type::UINT64: return 1 + static_cast<size_t>(value.get_uint64().value_unsafe() & 1);
    case element_type::DOUBLE: return 1 + (value.get_double().value_unsafe() > 0);
    case element_type::BOOL: return 1 + value.get_bool().value_unsafe();
    case element_type::NULL_VALUE: return 1;
  }
  return 0;
}

void simdjson_parse_visit(benchmark::State& state, const std::string& page) {
  Span span = initial_data_span(page);
  if (!span.found()) return state.SkipWithError("real pages not present");
  const simdjson::padded_string json(page.data() + span.open, span.end - span.open);
  simdjson::dom::parser parser;
  size_t visited = 0;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(json).get(root) != simdjson::SUCCESS) return state.SkipWithError("simdjson refused the text");
    visited = visit_all(root);
    benchmark::DoNotOptimize(visited);
  }
  state.counters["elements"] = static_cast<double>(visited);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(json.size()));
}

void BM_ParseResultsHtml(benchmark::State& state) { parse_warm(state, page_886k()); }
void BM_SimdjsonParseVisit(benchmark::State& state) { simdjson_parse_visit(state, page_886k()); }
void BM_ParseResultsHtmlColdThread(benchmark::State& state) { parse_cold_thread(state, page_886k()); }
void BM_ParseResultsHtmlColdProcess(benchmark::State& state) { parse_cold_process(state, "886k"); }
void BM_ParseResultsHtml6MB(benchmark::State& state) { parse_warm(state, page_6m()); }
void BM_SimdjsonParseVisit6MB(benchmark::State& state) { simdjson_parse_visit(state, page_6m()); }
void BM_ParseResultsHtml6MBColdThread(benchmark::State& state) { parse_cold_thread(state, page_6m()); }
void BM_ParseResultsHtml6MBColdProcess(benchmark::State& state) { parse_cold_process(state, "6m"); }

// Repeated runs, the median kept: the ratios are read from medians measured side by side.
#define VM_PARSE_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)
VM_PARSE_BENCH(BM_ParseResultsHtml);
VM_PARSE_BENCH(BM_SimdjsonParseVisit);
VM_PARSE_BENCH(BM_ParseResultsHtmlColdThread)->UseManualTime();
VM_PARSE_BENCH(BM_ParseResultsHtmlColdProcess)->UseManualTime()->Iterations(12);
VM_PARSE_BENCH(BM_ParseResultsHtml6MB);
VM_PARSE_BENCH(BM_SimdjsonParseVisit6MB);
VM_PARSE_BENCH(BM_ParseResultsHtml6MBColdThread)->UseManualTime();
VM_PARSE_BENCH(BM_ThreadStartJoin)->UseRealTime();
VM_PARSE_BENCH(BM_ParseResultsHtml6MBColdProcess)->UseManualTime()->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with(kOnceFlag)) continue;
    std::string out;
    for (int j = 1; j < argc; ++j) {
      if (std::string_view(argv[j]).starts_with(kOutFlag)) out = argv[j] + kOutFlag.size();
    }
    return out.empty() ? 2 : parse_once(std::string(arg.substr(kOnceFlag.size())), out);
  }
  std::error_code ec;
  self_path = fs::canonical(argv[0], ec).string();

  return vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& reporter) {
    reporter.print_ratio_goal("parse_results_html, 886 KB page, warm", "BM_ParseResultsHtml",
                              "simdjson DOM parse + full visit of its JSON", "BM_SimdjsonParseVisit", 1.3);
    reporter.print_ratio_goal("parse_results_html, 886 KB page, new thread", "BM_ParseResultsHtmlColdThread", "warm",
                              "BM_ParseResultsHtml", 1.1);
    reporter.print_ratio_goal("parse_results_html, 886 KB page, new process", "BM_ParseResultsHtmlColdProcess", "warm",
                              "BM_ParseResultsHtml", 1.1);
    reporter.print_ratio_goal("parse_results_html, 6 MB page, warm", "BM_ParseResultsHtml6MB",
                              "simdjson DOM parse + full visit of its JSON", "BM_SimdjsonParseVisit6MB", 1.3);
    reporter.print_ratio_goal("parse_results_html, 6 MB page, new thread", "BM_ParseResultsHtml6MBColdThread", "warm",
                              "BM_ParseResultsHtml6MB", 1.1);
    const double thread_ms = reporter.ms("BM_ThreadStartJoin").first;
    if (thread_ms >= 0) std::printf("starting and joining a thread, nothing done: %.3f ms\n", thread_ms);
    reporter.print_ratio_goal("parse_results_html, 6 MB page, new process", "BM_ParseResultsHtml6MBColdProcess", "warm",
                              "BM_ParseResultsHtml6MB", 1.1);
  });
}
