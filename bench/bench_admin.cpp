// The Admin tab: one frame with 2,000 clients and a filter typed into the field, beside a
// frame of the same window and tab with no clients. Prints each one's median frame.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/app.h"
#include "app/hooks.h"
#include "app_admin/admin.h"
#include "app_admin/app_admin.h"
#include "app_cloud/app_cloud.h"
#include "app_research/app_research.h"
#include "headless_window.h"
#include "ratio.h"

namespace {

using namespace vm;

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

// The Admin tab of a signed-in admin with `clients` clients listed; nothing is fetched.
struct Window : bench::AppWindow {
  explicit Window(int clients)
      : AppWindow([] {
          reset_app_hooks();
          install_app_cloud();
          install_app_research();
          install_app_admin();
        }) {
    Me me;
    me.user.id = "u1";
    me.user.role = "admin";
    app->account = me;
    app->admin_loaded = true;
    app->active_tab = MainTab::Admin;
    AdminOverview o;
    o.users = clients;
    o.active = clients;
    o.email_ready = true;
    app->admin_overview = o;
    for (int i = 0; i < clients; ++i) app->admin_users.push_back(client(i));
    admin_users_replaced(*app);
  }
};

// 2,000 clients, the filter "pro" typed: a quarter of the cards pass, those in view drawn.
void BM_AdminTabFrame(benchmark::State& state) {
  Window w(2000);
  w.app->client_filter = "pro";
  w.warm(10);  // fonts baked, cards in view measured
  if (shown_clients(*w.app).size() != 500) state.SkipWithError("the filter did not pass a quarter of the cards");
  bench::frames_median(state, w);
}
BENCHMARK(BM_AdminTabFrame)->Unit(benchmark::kMicrosecond)->Iterations(400)->Repetitions(3)->ReportAggregatesOnly(true);

// Its peer: the same window and tab with no clients (header, badges, settings, empty texts).
void BM_EmptyAdminTabFrame(benchmark::State& state) {
  Window w(0);
  w.warm(10);
  bench::frames_median(state, w);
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
  return vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& r) {
    r.print("Admin tab frame (median), 2,000 clients and a filter", "BM_AdminTabFrame", "no clients",
            "BM_EmptyAdminTabFrame");
  });
}
