// The stand-in's resident memory after requests that each once made it build a reply of
// hundreds of megabytes: the client list asked in 2,700 byte ranges, keyword ideas from a seed
// of 1 MB, a cloud search of 20 scrolls for a query of 1 MB, a client's notes of 1 MB. Each
// beside its peer, the same route asked as the program asks it. Goal: under 100 MiB after
// each. Then rounds of many clients at once, each sending the longest search there can be and
// a body of 1 MB: the memory after twenty more rounds beside the memory after the first.
//
// And requests that once grew the stand-in by tens of megabytes that it kept: a head of 2 MB
// of tiny headers, and a body of 1 MiB of empty objects to the sign-in and to a path no route
// takes, signed out; each alone beside a plain request to the same place (goal: under 100 MiB
// after it), then 16 of each at once (goal: under 300 MiB meanwhile), and where memory stands
// after all of them beside where it stood before the first (goal: within 10 MiB).
//
// The stand-in runs in this process, as the tests run it; the client's side of each request
// is freed before the figure is read.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "platform/memory.h"
#include "ratio.h"
#include "settled_memory.h"
#include "stand_in_options.h"
#include "server.h"

namespace {

using vm::server::Json;
using vm::server::ServerOptions;
using vm::server::StandInServer;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGoalMiB = 100;

struct Running {
  StandInServer* server;
  std::string admin, client;
};

using vm::bench::sign_in_token;

// One stand-in with the program's 300 demo clients for the whole run; never destroyed (its
// threads serve on). The client has no daily or monthly limits, so no run is cut short.
Running& stand_in() {
  static Running* r = [] {
    auto* r = new Running();
    ServerOptions o = vm::bench::stand_in_options();
    o.demo_clients = 300;
    r->server = vm::bench::start_stand_in(o, true);
    r->admin = sign_in_token(r->server->port(), o.admin_email, o.admin_password);
    r->client = sign_in_token(r->server->port(), o.client_email, o.client_password);
    return r;
  }();
  return *r;
}

// The resident figure after each benchmark, and the most it reached meanwhile, by its name.
std::map<std::string, double>& resident_mib() {
  static auto* m = new std::map<std::string, double>();
  return *m;
}
std::map<std::string, double>& peak_mib() {
  static auto* m = new std::map<std::string, double>();
  return *m;
}

// The most resident memory seen while it runs, read every millisecond.
class PeakResident {
 public:
  PeakResident()
      : thread_([this] {
          while (!done_) {
            peak_ = std::max<uint64_t>(peak_, vm::resident_memory().value_or(vm::ResidentMemory{}).now);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  double stop_mib() {
    done_ = true;
    thread_.join();
    return static_cast<double>(peak_) / kMiB;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<uint64_t> peak_{0};
  std::thread thread_;
};

struct Ask {
  const char* method;
  std::string path;
  std::string body;
  bool admin = false;
  httplib::Headers headers;
};

// Sends the request `state` times; a refusal is what the stand-in is meant to answer to a
// hostile one, so any status is taken, but not a failed connection.
void run(benchmark::State& state, const char* name, const Ask& ask) {
  Running& r = stand_in();
  httplib::Client http("127.0.0.1", r.server->port());
  http.set_read_timeout(600, 0);
  httplib::Headers headers = ask.headers;
  headers.emplace("Authorization", "Bearer " + (ask.admin ? r.admin : r.client));
  PeakResident peak;
  for (auto _ : state) {
    httplib::Request req;
    req.method = ask.method;
    req.path = ask.path;
    req.headers = headers;
    if (!ask.body.empty()) {
      req.body = ask.body;
      req.set_header("Content-Type", "application/json");
    }
    auto res = http.send(req);
    if (!res) {
      state.SkipWithError("the request failed");
      break;
    }
    state.counters["reply_bytes"] = static_cast<double>(res->body.size());
  }
  peak_mib()[name] = peak.stop_mib();
  resident_mib()[name] = vm::bench::resident_mib_now();
  state.counters["resident_MiB"] = resident_mib()[name];
  state.counters["peak_MiB"] = peak_mib()[name];
}

std::string many_ranges() {
  std::string s = "bytes=0-";
  for (int i = 1; i < 2700; ++i) s += ",0-";
  return s;
}

const std::string kLong(1'000'000, 'a');
const std::string kResults = "https://www.youtube.com/results?search_query=";

void BM_ListPlain(benchmark::State& s) { run(s, "BM_ListPlain", {"GET", "/v1/admin/users", "", true}); }
void BM_ListInRanges(benchmark::State& s) {
  run(s, "BM_ListInRanges", {"GET", "/v1/admin/users", "", true, {{"Range", many_ranges()}}});
}
void BM_IdeasPlain(benchmark::State& s) {
  run(s, "BM_IdeasPlain",
      {"POST", "/v1/research/keywords", Json{{"country", "US"}, {"keywords", Json::array()}, {"limit", 100}, {"seed", "latte art"}}.dump()});
}
void BM_IdeasLongSeed(benchmark::State& s) {
  run(s, "BM_IdeasLongSeed",
      {"POST", "/v1/research/keywords", Json{{"country", "US"}, {"keywords", Json::array()}, {"limit", 100}, {"seed", kLong}}.dump()});
}
Json search(const std::string& query) {
  return Json{{"browser", true}, {"country", "US"}, {"scrolls", 20}, {"url", kResults + query}};
}
void BM_SearchPlain(benchmark::State& s) { run(s, "BM_SearchPlain", {"POST", "/v1/search", search("cat+videos").dump()}); }
void BM_SearchLongQuery(benchmark::State& s) { run(s, "BM_SearchLongQuery", {"POST", "/v1/search", search(kLong).dump()}); }
void BM_NotesPlain(benchmark::State& s) {
  run(s, "BM_NotesPlain", {"PATCH", "/v1/admin/users/u2", Json{{"note", "Pays by invoice."}}.dump(), true});
}
void BM_NotesLong(benchmark::State& s) {
  run(s, "BM_NotesLong", {"PATCH", "/v1/admin/users/u2", Json{{"note", kLong}}.dump(), true});
}

BENCHMARK(BM_ListPlain)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListInRanges)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdeasPlain)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdeasLongSeed)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPlain)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchLongQuery)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotesPlain)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotesLong)->Iterations(3)->Unit(benchmark::kMillisecond);

// Rounds of 48 clients at once, each asking four times for a search as long as one can be,
// with 20 scrolls, and for ideas from a seed of 1 MB, which is read whole before it is refused.
void busy_rounds(benchmark::State& state, const char* name) {
  Running& r = stand_in();
  const std::string search_body = search(std::string(200, 'q')).dump();
  const std::string seed_body = Json{{"seed", kLong}}.dump();
  const httplib::Headers auth{{"Authorization", "Bearer " + r.client}};
  PeakResident peak;
  for (auto _ : state) {
    std::vector<std::thread> clients;
    for (int i = 0; i < 48; ++i)
      clients.emplace_back([&] {
        httplib::Client http("127.0.0.1", r.server->port());
        http.set_read_timeout(600, 0);
        for (int k = 0; k < 4; ++k) {
          http.Post("/v1/search", auth, search_body, "application/json");
          http.Post("/v1/research/keywords", auth, seed_body, "application/json");
        }
      });
    for (auto& c : clients) c.join();
  }
  peak_mib()[name] = peak.stop_mib();
  resident_mib()[name] = vm::bench::resident_mib_now();
  state.counters["resident_MiB"] = resident_mib()[name];
  state.counters["peak_MiB"] = peak_mib()[name];
}
void BM_BusyRound(benchmark::State& s) { busy_rounds(s, "BM_BusyRound"); }
void BM_TwentyBusyRounds(benchmark::State& s) { busy_rounds(s, "BM_TwentyBusyRounds"); }
BENCHMARK(BM_BusyRound)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwentyBusyRounds)->Iterations(20)->Unit(benchmark::kMillisecond);

// ---- Hostile requests ----

// GET /v1/me followed by about 2 MB of "a:b" header lines.
const std::string& many_headers() {
  static const std::string* s = [] {
    auto* s = new std::string("GET /v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    while (s->size() < 2'000'000) *s += "a:b\r\n";
    *s += "\r\n";
    return s;
  }();
  return *s;
}

// {"a":[{},{},...]} of just under 1 MiB: about 349,000 empty objects.
const std::string& many_values() {
  static const std::string* s = [] {
    auto* s = new std::string(R"({"a":[{})");
    while (s->size() + 5 < vm::server::kMaxRequestBody) *s += ",{}";
    *s += "]}";
    return s;
  }();
  return *s;
}

std::string post_text(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kWrongSignIn = R"({"email":"client@example.test","password":"not the password"})";

// Where memory stood before the first hostile request.
double& before_hostile_mib() {
  static double v = -1;
  return v;
}

// Sends the request `state` times, `at_once` at a time on connections of their own; the
// figure after is where memory settles once the server is done with them.
void hostile(benchmark::State& state, const char* name, const std::vector<std::string>& requests, int at_once) {
  Running& r = stand_in();
  if (before_hostile_mib() < 0) before_hostile_mib() = vm::bench::settled_mib();
  PeakResident peak;
  std::atomic<int> status{0};
  for (auto _ : state) {
    std::vector<std::thread> clients;
    for (int i = 0; i < at_once; ++i)
      clients.emplace_back([&, i] { status = vm::testing::status_of(vm::testing::exchange(r.server->port(), requests[i % requests.size()])); });
    for (auto& c : clients) c.join();
  }
  const double settled = vm::bench::settled_mib();
  peak_mib()[name] = peak.stop_mib();
  resident_mib()[name] = settled;
  state.counters["resident_MiB"] = resident_mib()[name];
  state.counters["peak_MiB"] = peak_mib()[name];
  state.counters["status"] = status.load();
}

void BM_MePlain(benchmark::State& s) {
  hostile(s, "BM_MePlain", {"GET /v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}, 1);
}
void BM_MeManyHeaders(benchmark::State& s) { hostile(s, "BM_MeManyHeaders", {many_headers()}, 1); }
void BM_SignInPlain(benchmark::State& s) {
  hostile(s, "BM_SignInPlain", {post_text("/v1/auth/login", kWrongSignIn)}, 1);
}
void BM_SignInManyValues(benchmark::State& s) {
  hostile(s, "BM_SignInManyValues", {post_text("/v1/auth/login", many_values())}, 1);
}
void BM_UnroutedPlain(benchmark::State& s) {
  hostile(s, "BM_UnroutedPlain", {post_text("/v1/no/such/route", kWrongSignIn)}, 1);
}
void BM_UnroutedManyValues(benchmark::State& s) {
  hostile(s, "BM_UnroutedManyValues", {post_text("/v1/no/such/route", many_values())}, 1);
}
void BM_SixteenPlain(benchmark::State& s) {
  hostile(s, "BM_SixteenPlain",
          {"GET /v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", post_text("/v1/auth/login", kWrongSignIn)}, 16);
}
void BM_SixteenManyHeaders(benchmark::State& s) { hostile(s, "BM_SixteenManyHeaders", {many_headers()}, 16); }
void BM_SixteenManyValues(benchmark::State& s) {
  hostile(s, "BM_SixteenManyValues",
          {post_text("/v1/auth/login", many_values()), post_text("/v1/no/such/route", many_values())}, 16);
}
BENCHMARK(BM_MePlain)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeManyHeaders)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignInPlain)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignInManyValues)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnroutedPlain)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnroutedManyValues)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixteenPlain)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixteenManyHeaders)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixteenManyValues)->Iterations(1)->Unit(benchmark::kMillisecond);

// "what: 42.1 MiB resident (at most 44.0 meanwhile; goal < 100 MiB, met); peer: 40.3 MiB
// (at most 41.0); ratio 1.04". The goal is on the figure after.
// With `on_peak`, the goal is on the most it reached meanwhile instead.
void print_resident(const char* what, const char* name, const char* peer_what, const char* peer,
                    double goal = kGoalMiB, bool on_peak = false) {
  auto& m = resident_mib();
  auto& p = peak_mib();
  if (!m.count(name) || !m.count(peer)) return;
  const double judged = on_peak ? p[name] : m[name];
  std::printf("%s: %.1f MiB resident (at most %.1f meanwhile; goal < %g MiB %s, %s); %s: %.1f MiB (at most %.1f); "
              "ratio %.2f\n",
              what, m[name], p[name], goal, on_peak ? "meanwhile" : "after", judged < goal ? "met" : "NOT met",
              peer_what, m[peer], p[peer], m[name] / m[peer]);
}

// Where memory stands after the last hostile request beside where it stood before the first.
void print_back_to_start() {
  auto& m = resident_mib();
  const char* last = "BM_SixteenManyValues";
  if (!m.count(last) || before_hostile_mib() < 0) return;
  const double grown = m[last] - before_hostile_mib();
  std::printf("after every hostile request: %.1f MiB resident; before the first: %.1f MiB; grown %.1f MiB "
              "(goal <= 10 MiB, %s); ratio %.2f\n",
              m[last], before_hostile_mib(), grown, grown <= 10 ? "met" : "NOT met", m[last] / before_hostile_mib());
}

}  // namespace

int main(int argc, char** argv) {
  const int rc = vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& r) {
    print_resident("after the client list in 2,700 ranges", "BM_ListInRanges", "after the list plain", "BM_ListPlain");
    print_resident("after ideas from a seed of 1 MB", "BM_IdeasLongSeed", "from a seed of a few words", "BM_IdeasPlain");
    print_resident("after a search of 1 MB with 20 scrolls", "BM_SearchLongQuery", "of a few words", "BM_SearchPlain");
    print_resident("after notes of 1 MB", "BM_NotesLong", "after a line of notes", "BM_NotesPlain");
    print_resident("after twenty more busy rounds", "BM_TwentyBusyRounds", "after the first", "BM_BusyRound");
    print_resident("after a head of 2 MB of tiny headers", "BM_MeManyHeaders", "after a plain head", "BM_MePlain");
    print_resident("after a sign-in of 1 MiB of empty objects", "BM_SignInManyValues", "after a plain sign-in",
                   "BM_SignInPlain");
    print_resident("after 1 MiB of empty objects to no route", "BM_UnroutedManyValues", "after a plain body",
                   "BM_UnroutedPlain");
    print_resident("16 heads of 2 MB of tiny headers at once", "BM_SixteenManyHeaders", "16 plain requests at once",
                   "BM_SixteenPlain", 300, true);
    print_resident("16 bodies of 1 MiB of empty objects at once", "BM_SixteenManyValues", "16 plain requests at once",
                   "BM_SixteenPlain", 300, true);
    print_back_to_start();
    r.print("client list in 2,700 ranges", "BM_ListInRanges", "plain", "BM_ListPlain");
    r.print("ideas from a seed of 1 MB", "BM_IdeasLongSeed", "from a seed of a few words", "BM_IdeasPlain");
    r.print("search of 1 MB with 20 scrolls", "BM_SearchLongQuery", "of a few words", "BM_SearchPlain");
    r.print("notes of 1 MB", "BM_NotesLong", "a line of notes", "BM_NotesPlain");
  });
  std::fflush(stdout);
  std::_Exit(rc);
}
