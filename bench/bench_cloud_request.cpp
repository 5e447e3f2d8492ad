// One server request through the request routine against the loopback stand-in, beside bare
// libcurl requests that also parse the reply. What is compared is the CPU of the calling
// thread (the stand-in runs on threads of its own, so the server's share is left out):
// - against a bare request on a reused connection without compression, the least a request
//   and its parse can cost;
// - against a bare request of the routine's own shape (a fresh handle and connection each
//   time, as every server call builds its own client), what the routine adds on top.
// The four-thread run shows that threads do not wait on one another.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "cloud/me.h"
#include "cloud/request.h"
#include "ratio.h"
#include "server.h"

namespace {

struct Fixture {
  std::unique_ptr<vm::server::StandInServer> server;
  vm::CloudConn conn;

  Fixture() {
    vm::http_global_init();
    std::random_device rd;
    auto secret = [&] {
      std::string s = "pw-";
      for (int i = 0; i < 20; ++i) s += "0123456789abcdef"[rd() % 16];
      return s;
    };
    vm::server::ServerOptions o;
    o.port = 0;
    o.quiet = true;
    o.admin_email = "admin@example.test";
    o.admin_password = secret();
    o.client_email = "client@example.test";
    o.client_password = secret();
    std::string pw = o.client_password;
    server = std::make_unique<vm::server::StandInServer>(o);
    server->start();
    conn.base_url = server->base_url();
    auto me = vm::cloud_request_me(conn, vm::HttpMethod::Post, "/v1/auth/login",
                                   nlohmann::json{{"email", "client@example.test"}, {"password", pw}}, 30);
    if (me.ok() && me->token) conn.token = *me->token;
  }
};

// Never destroyed: the stand-in's threads may still run while the process ends.
Fixture& fixture() {
  static auto* f = new Fixture;
  return *f;
}

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One bare GET of /v1/me on the handle, its reply parsed as the routine parses it.
bool bare_get(CURL* h, curl_slist* headers, const std::string& url, std::string& body, benchmark::State& state) {
  body.clear();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    state.SkipWithError(curl_easy_strerror(rc));
    return false;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (status != 200 || json.is_discarded()) {
    state.SkipWithError("the stand-in did not answer with JSON");
    return false;
  }
  benchmark::DoNotOptimize(json);
  return true;
}

curl_slist* bare_headers(const vm::CloudConn& conn) {
  curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + conn.token).c_str());
  return curl_slist_append(headers, "Accept: application/json");
}

void BM_RequestRoutine(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto r = vm::cloud_request_json(f.conn, vm::HttpMethod::Get, "/v1/me", std::nullopt, 20);
    if (!r.ok()) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RequestRoutine)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
void BM_RequestRoutineFourThreads(benchmark::State& state) { BM_RequestRoutine(state); }
BENCHMARK(BM_RequestRoutineFourThreads)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor: one handle kept, so its connection is reused; no compression asked for.
void BM_BareCurlReused(benchmark::State& state) {
  auto& f = fixture();
  const std::string url = f.conn.base_url + "/v1/me";
  curl_slist* headers = bare_headers(f.conn);
  CURL* h = curl_easy_init();
  std::string body;
  bare_get(h, headers, url, body, state);  // the connection made before timing starts
  for (auto _ : state)
    if (!bare_get(h, headers, url, body, state)) break;
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
}
BENCHMARK(BM_BareCurlReused)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// The routine's shape done bare: a fresh handle, so a fresh connection, every time.
void BM_BareCurlFresh(benchmark::State& state) {
  auto& f = fixture();
  const std::string url = f.conn.base_url + "/v1/me";
  curl_slist* headers = bare_headers(f.conn);
  std::string body;
  for (auto _ : state) {
    CURL* h = curl_easy_init();
    const bool ok = bare_get(h, headers, url, body, state);
    curl_easy_cleanup(h);
    if (!ok) break;
  }
  curl_slist_free_all(headers);
}
BENCHMARK(BM_BareCurlFresh)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
void BM_BareCurlFreshFourThreads(benchmark::State& state) { BM_BareCurlFresh(state); }
BENCHMARK(BM_BareCurlFreshFourThreads)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

void print_cpu_ratio(const vm::bench::RatioReporter& r, const char* what, const char* name, const char* peer_what,
                     const char* peer) {
  const auto [a_wall, a_cpu] = r.ms(name);
  const auto [b_wall, b_cpu] = r.ms(peer);
  if (a_cpu < 0 || b_cpu < 0) return;
  std::printf("%s: CPU %.1f us (wall %.1f us); %s: CPU %.1f us (wall %.1f us); CPU ratio %.2f\n", what, a_cpu * 1e3,
              a_wall * 1e3, peer_what, b_cpu * 1e3, b_wall * 1e3, a_cpu / b_cpu);
}

}  // namespace

int main(int argc, char** argv) {
  const int rc = vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& reporter) {
    print_cpu_ratio(reporter, "request routine", "BM_RequestRoutine", "bare libcurl + parse, reused connection",
                    "BM_BareCurlReused");
    print_cpu_ratio(reporter, "request routine", "BM_RequestRoutine", "bare libcurl + parse, fresh connection",
                    "BM_BareCurlFresh");
  });
  // The stand-in's threads are still serving: end as the program does.
  std::fflush(stdout);
  std::_Exit(rc);
}
