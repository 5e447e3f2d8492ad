// The Admin tab: one frame with 2,000 clients and a filter typed into the field, beside a
// frame of the same window and tab with no clients. Prints each one's median frame.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/app.h"
#include "app/hooks.h"
#include "app_admin/admin.h"
#include "app_admin/app_admin.h"
#include "app_cloud/app_cloud.h"
#include "app_research/app_research.h"
#include "headless_window.h"

namespace {

using namespace vm;

struct Home {
  Home() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    ::setenv("APPDATA", dir.c_str(), 1);
  }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
};

AdminUser client(int i) {
  static const char* plans[] = {"standard", "pro", "agency", "trial"};
  AdminUser u;
  u.id = fmt::format("u{}", i + 3);
  u.email = fmt::format("client{:04}@agency-{}.example.test", i, i % 37);
  u.name = fmt::format("Client Company Number {} Ltd", i);
  u.role = i % 50 == 0 ? "admin" : "user";
  u.status = i % 9 == 0 ? "suspended" : "active";
  u.plan = plans[i % 4];
  u.paid = i % 3 != 0;
  if (u.paid) u.paid_until = "2026-06-30";
  u.notes = i % 4 == 0 ? "Invoice monthly; pays by card. Asked for more QA checks in March." : "";
  u.own_keys = i % 8 == 0 ? "allow" : "default";
  u.has_own_key = i % 6 == 0;
  u.searches_today = i % 40, u.qa_today = i % 9, u.research_today = i % 3;
  u.searches_month = 300 + i % 400, u.qa_month = 40 + i % 90, u.research_month = i % 30;
  u.qa_30d = 40 + i % 90, u.qa_passed_30d = 35 + i % 80;
  u.daily_search_cap = i % 5 == 0 ? 25 : 0;
  u.max_devices = i % 4;
  u.devices = i % 3;
  u.created_at = "2024-11-02T10:00:00Z";
  u.last_login_at = "2025-03-01T08:00:00Z";
  u.app_version = "1.4.5";
  return u;
}

struct Window {
  explicit Window(int clients) {
    reset_app_hooks();
    install_app_cloud();
    install_app_research();
    install_app_admin();
    window = std::make_unique<bench::HeadlessWindow>();
    app = create_app(*window->gui);
    app->config.auth_token = "bench-token";
    app->config.api_url = "http://127.0.0.1:9";
    Me me;
    me.user.id = "u1";
    me.user.role = "admin";
    app->account = me;
    app->admin_loaded = true;  // nothing is fetched
    app->active_tab = MainTab::Admin;
    AdminOverview o;
    o.users = clients;
    o.active = clients;
    o.email_ready = true;
    app->admin_overview = o;
    for (int i = 0; i < clients; ++i) app->admin_users.push_back(client(i));
    admin_users_replaced(*app);
  }
  void frame() { window->frame(*app); }
  Home home;
  std::unique_ptr<bench::HeadlessWindow> window;
  std::unique_ptr<App> app;
};

double g_full_median_us = 0, g_empty_median_us = 0;

// Frames one by one, each timed; the median of all of them.
double run_frames(benchmark::State& state, Window& w) {
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    w.frame();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  const double median = us.empty() ? 0 : us[us.size() / 2];
  state.counters["median_us"] = median;
  return median;
}

// 2,000 clients, the filter "pro" typed: a quarter of the cards pass, those in view drawn.
void BM_AdminTabFrame(benchmark::State& state) {
  Window w(2000);
  w.app->client_filter = "pro";
  for (int i = 0; i < 10; ++i) w.frame();  // fonts baked, cards in view measured
  if (shown_clients(*w.app).size() != 500) state.SkipWithError("the filter did not pass a quarter of the cards");
  g_full_median_us = run_frames(state, w);
}
BENCHMARK(BM_AdminTabFrame)->Unit(benchmark::kMicrosecond)->Iterations(400)->Repetitions(3)->ReportAggregatesOnly(true);

// Its peer: the same window and tab with no clients (header, badges, settings, empty texts).
void BM_EmptyAdminTabFrame(benchmark::State& state) {
  Window w(0);
  for (int i = 0; i < 10; ++i) w.frame();
  g_empty_median_us = run_frames(state, w);
}
BENCHMARK(BM_EmptyAdminTabFrame)->Unit(benchmark::kMicrosecond)->Iterations(400)->Repetitions(3)->ReportAggregatesOnly(true);

// What a changed filter costs once: every card's lower-cased text searched again.
void BM_RefilterTwoThousand(benchmark::State& state) {
  Window w(2000);
  const char* filters[] = {"pro", "agency-1", "march", "client01"};
  size_t i = 0, shown = 0;
  for (auto _ : state) {
    w.app->client_filter = filters[i++ % 4];
    shown += shown_clients(*w.app).size();
  }
  benchmark::DoNotOptimize(shown);
}
BENCHMARK(BM_RefilterTwoThousand)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The last repetition of each, side by side.
  if (g_full_median_us > 0 && g_empty_median_us > 0)
    std::printf("Admin tab frame (median): %.1f us with 2,000 clients and a filter, %.1f us with none: ratio %.2f\n",
                g_full_median_us, g_empty_median_us, g_full_median_us / g_empty_median_us);
  return 0;
}
