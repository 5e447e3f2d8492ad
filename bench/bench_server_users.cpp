// The stand-in's client list as the Admin tab asks for it, with 5,000 demo clients, beside
// the same list with 300: a list that scans every computer for every client grows with the
// square of the count, one that looks computers up by client grows with the count.
// And the 5,000 asked for as the program asks, accepting every coding curl decodes, beside
// the same list asked for plain: a reply compressed at a slow setting takes many times as
// long as one sent as it is.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "platform/http.h"
#include "ratio.h"
#include "stand_in_options.h"
#include "server.h"

namespace {

using vm::server::Json;
using vm::server::ServerOptions;
using vm::server::StandInServer;

struct Running {
  std::unique_ptr<StandInServer> server;
  std::string token;
};

// One stand-in per client count for the whole run; never destroyed (its threads serve on).
Running& stand_in(int clients) {
  static auto* running = new std::map<int, Running>();
  vm::http_global_init();
  Running& r = (*running)[clients];
  if (r.server) return r;
  ServerOptions o = vm::bench::stand_in_options();
  o.demo_clients = clients;
  r.server = std::make_unique<StandInServer>(o);
  if (!r.server->start()) std::abort();
  httplib::Client http("127.0.0.1", r.server->port());
  auto login = http.Post("/v1/auth/login", Json{{"email", o.admin_email}, {"password", o.admin_password}}.dump(),
                         "application/json");
  if (!login || login->status != 200) std::abort();
  r.token = Json::parse(login->body)["token"].get<std::string>();
  return r;
}

void BM_UserList(benchmark::State& state) {
  Running& r = stand_in(static_cast<int>(state.range(0)));
  httplib::Client http("127.0.0.1", r.server->port());
  const httplib::Headers auth{{"Authorization", "Bearer " + r.token}};
  for (auto _ : state) {
    auto res = http.Get("/v1/admin/users", auth);
    if (!res || res->status != 200) state.SkipWithError("the list failed");
    benchmark::DoNotOptimize(res->body.size());
  }
}
BENCHMARK(BM_UserList)->Arg(5000)->Arg(300)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The 5,000-client list on a fresh handle and connection each time, as the program's request
// routine makes them, with curl's Accept-Encoding as the routine sets it ("" lists every
// coding curl decodes, and curl decodes the reply) or with none (the reply comes as it is).
void user_list(benchmark::State& state, const char* accept_encoding) {
  Running& r = stand_in(5000);
  const std::string url = r.server->base_url() + "/v1/admin/users";
  const std::string auth = "Authorization: Bearer " + r.token;
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  std::string body;
  for (auto _ : state) {
    CURL* h = curl_easy_init();
    body.clear();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, accept_encoding);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    long status = 0;
    const bool ok = curl_easy_perform(h) == CURLE_OK &&
                    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    curl_easy_cleanup(h);
    if (!ok) {
      state.SkipWithError("the list failed");
      break;
    }
    benchmark::DoNotOptimize(body.size());
  }
  curl_slist_free_all(headers);
}
void BM_UserListAsTheWindowAsks(benchmark::State& state) { user_list(state, ""); }
void BM_UserListPlain(benchmark::State& state) { user_list(state, nullptr); }
BENCHMARK(BM_UserListAsTheWindowAsks)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UserListPlain)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// Making the demo clients, which the stand-in does before it answers anything.
void BM_SeedClients(benchmark::State& state) {
  for (auto _ : state) {
    auto* st = new vm::server::ServerState();
    vm::server::seed_demo_clients(*st, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(st->accounts.size());
    state.PauseTiming();
    delete st;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SeedClients)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rc = vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& r) {
    r.print("client list, 5,000 clients", "BM_UserList/5000", 100.0, "client list, 300 clients", "BM_UserList/300");
    r.print_ratio_goal("5,000 clients as the window asks", "BM_UserListAsTheWindowAsks", "the same list plain",
                       "BM_UserListPlain", 2.0);
  });
  std::fflush(stdout);
  std::_Exit(rc);
}
