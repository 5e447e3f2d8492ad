// Resident memory of reading one server reply as the window reads it (read_reply, and the
// value replies' parse_reply_json), each beside a normal reply of the same size in the same
// run:
// - a tester's 9 MB reply of 3,000,000 {} ideas (6 million values), within the reply's count:
//   read, 100 ideas kept;
// - {"ideas":[{},{},...]} of 16 MB, the longest text of its kind simdjson still indexes;
// - the same just under the 32 MiB reply cap (11 million ideas, 22 million values): refused
//   at the reply's count; the same read with no count (as replies were read before), and the
//   same text read as a value reply (a tree);
// peer: a Cloud search reply of the same 32 MiB (the page's HTML as one string).
// Each figure is the most resident while it reads (sampled every millisecond from another
// thread) above what was resident before its text was made, the text included. Goal: under
// 300 MiB, so that the window (some 100 MiB at rest, bench_reply_lists) stays under 400 MiB.
// The peer runs first, the read with no count last.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <type_traits>

#include "cloud/reply.h"
#include "cloud/request.h"
#include "cloud/research.h"
#include "platform/memory.h"
#include "platform/http.h"
#include "ratio.h"
#include "search/search.h"

namespace {

using namespace vm;

constexpr double kGoalMiB = 300;

double resident_mib() { return double(resident_memory().value_or(ResidentMemory{}).now) / (1024.0 * 1024.0); }

std::map<std::string, double>& peaks() {
  static std::map<std::string, double> m;
  return m;
}

// The most resident while `read` runs, sampled every millisecond from another thread (more
// often, reading the figure slows the page faults of the read itself).
template <class Read>
double peak_while(Read&& read) {
  std::atomic<bool> done{false};
  double peak = resident_mib();
  std::thread sampler([&] {
    while (!done.load()) {
      peak = std::max(peak, resident_mib());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  read();
  done = true;
  sampler.join();
  return std::max(peak, resident_mib());
}

// {"ideas":[{},{},...]}: 2 values an idea and 5 more, 3 bytes an idea and 11 more.
std::string empty_ideas(size_t count) {
  std::string out = "{\"ideas\":[";
  out.reserve(count * 3 + 12);
  for (size_t i = 0; i < count; ++i) out += i ? ",{}" : "{}";
  return out + "]}";
}
size_t ideas_in(size_t bytes) { return (bytes - 11) / 3; }

// A Cloud search reply of `bytes` at most: a page whose initial data names minimal videos, as
// one string.
std::string search_page(size_t bytes) {
  std::string out = R"({"html":"<html><body><script>var ytInitialData = {\"contents\":[)";
  out.reserve(bytes);
  for (int i = 0; out.size() + 200 < bytes; ++i)
    out += fmt::format(R"({}{{\"videoRenderer\":{{\"videoId\":\"v{:010d}\",\"title\":{{\"simpleText\":\"v{}\"}}}}}})",
                       i ? "," : "", i, i);
  out += R"(]};</script></body></html>","elapsed_ms":5,"country":"US"})";
  return out;
}

enum class Text { SearchPage, Ideas32MiB, Ideas16MB, Ideas3000000 };

std::string make(Text t) {
  const size_t cap = static_cast<size_t>(kMaxReplyBytes) - 1024;
  switch (t) {
    case Text::SearchPage: return search_page(cap);
    case Text::Ideas32MiB: return empty_ideas(ideas_in(cap));
    case Text::Ideas16MB: return empty_ideas(ideas_in(2 * kMaxReplyValues));
    case Text::Ideas3000000: return empty_ideas(3'000'000);
  }
  return {};
}

// How the window reads it: a record (read_reply), the same with no count as replies were read
// before, or a value reply's tree (parse_reply_json). What came of it, for the label.
enum class How { Record, NoCount, Tree };

template <class T>
std::string outcome(const Result<T>& r) {
  if (!r) return r.error();
  if constexpr (std::is_same_v<T, KeywordsResult>) return fmt::format("{} ideas kept of {}", r->ideas.size(), r->held.sent);
  if constexpr (std::is_same_v<T, SearchHtml>) return fmt::format("a page of {} bytes", r->html.size());
  return "read";
}

std::string read(How how, Text which, const std::string& text) {
  switch (how) {
    case How::Record:
      return which == Text::SearchPage ? outcome(read_reply<SearchHtml>(text)) : outcome(read_reply<KeywordsResult>(text));
    case How::NoCount: return outcome(json::read<KeywordsResult>(text));
    case How::Tree: return outcome(parse_reply_json(text));
  }
  return {};
}

void BM_Read(benchmark::State& state, const std::string& label, How how, Text which) {
  const double before = resident_mib();
  const std::string text = make(which);
  state.counters["reply_MB"] = double(text.size()) / 1e6;
  double peak = 0;
  std::string what;
  for (auto _ : state) peak = peak_while([&] { what = read(how, which, text); });
  state.counters["peak_MiB"] = peak - before;
  state.SetLabel(what.substr(0, 80));
  peaks()[label] = peak - before;
}

struct Scenario {
  const char* name;
  How how;
  Text text;
  const char* what;  // for the line beside the peer; none for the peer
};
// The peer first, the read with no count last (it leaves the most behind).
constexpr Scenario kScenarios[] = {
    {"search_32MiB", How::Record, Text::SearchPage, nullptr},
    {"ideas_3000000", How::Record, Text::Ideas3000000, "reading a 9 MB reply of 3,000,000 {} ideas"},
    {"ideas_16MB", How::Record, Text::Ideas16MB, "reading a 16 MB reply of {} ideas"},
    {"ideas_32MiB", How::Record, Text::Ideas32MiB, "reading a 32 MiB reply of 11 million {} ideas"},
    {"ideas_32MiB_as_a_value", How::Tree, Text::Ideas32MiB, "the same read as a value reply"},
    {"ideas_32MiB_no_count", How::NoCount, Text::Ideas32MiB, "the same with no count (as before)"},
};

void print_peak(const char* what, const std::string& name, const char* peer_what, const std::string& peer) {
  const auto a = peaks().find(name), b = peaks().find(peer);
  if (a == peaks().end() || b == peaks().end()) return;
  bench::print_mib(what, "resident growth at most", a->second, kGoalMiB, peer_what, b->second);
}

}  // namespace

int main(int argc, char** argv) {
  // Every large block back to the system once freed, so that each figure starts from what the
  // process holds and not from what the allocator kept of the one before.
  vm::return_large_blocks_when_freed(size_t{1} << 20);
  for (const Scenario& s : kScenarios)
    benchmark::RegisterBenchmark((std::string("BM_Read/") + s.name).c_str(), BM_Read, std::string(s.name), s.how, s.text)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  return vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter&) {
    for (const Scenario& s : kScenarios)
      if (s.what) print_peak(s.what, s.name, "a 32 MiB Cloud search reply", kScenarios[0].name);
  });
}
