// One server request through the request routine against the loopback stand-in, beside a bare
// libcurl request of the same shape: the routine should add nothing measurable beyond the
// new connection, and threads should not wait on one another.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <random>

#include "cloud/me.h"
#include "cloud/request.h"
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

Fixture& fixture() {
  static Fixture f;
  return f;
}

size_t sink(char*, size_t size, size_t n, void*) { return size * n; }

void BM_RequestRoutine(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto r = vm::cloud_request_json(f.conn, vm::HttpMethod::Get, "/v1/me", std::nullopt, 20);
    if (!r.ok()) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RequestRoutine)->Threads(1)->Threads(4)->UseRealTime();

void BM_BareCurl(benchmark::State& state) {
  auto& f = fixture();
  std::string url = f.conn.base_url + "/v1/me";
  std::string auth = "Authorization: Bearer " + f.conn.token;
  for (auto _ : state) {
    CURL* h = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink);
    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) state.SkipWithError(curl_easy_strerror(rc));
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
  }
}
BENCHMARK(BM_BareCurl)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
