// The Admin tab: one frame with 2,000 clients and a filter typed into the field, beside a
// frame of the same window and tab with no clients. Prints each one's median frame.
// Then a list whose clients' notes run to 10 MiB (one client, three), read from the reply as
// the server sends it and applied as the pump applies it, beside a normal list read the same
// way: each one's median frame and the memory resident through it, against 400 MiB.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/app.h"
#include "app/hooks.h"
#include "app_admin/admin.h"
#include "app_admin/app_admin.h"
#include "app_cloud/app_cloud.h"
#include "app/pump.h"
#include "app_research/app_research.h"
#include "cloud/api_replies.h"
#include "headless_window.h"
#include "platform/memory.h"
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

constexpr double kMiB = 1024.0 * 1024.0;

// The users reply of 20 clients, the first `huge` of them with notes of 10 MiB.
std::string users_reply(int huge) {
  api_reply::Users reply;
  for (int i = 0; i < 20; ++i) {
    reply.users.push_back(client(i));
    if (i < huge) reply.users.back().notes = "Notes pasted from the old system. " + std::string(10u << 20, 'n');
  }
  return json::to_compact(reply);
}

// The reply read and applied as the pump does, then frames of the tab; the memory resident
// is looked at after the reading and after every frame, the largest kept.
void admin_tab_after_reply(benchmark::State& state, int huge) {
  Window w(0);
  double most = 0;
  auto look = [&] {
    if (auto m = resident_memory()) most = std::max(most, double(m->now) / kMiB);
  };
  {
    auto read = json::read<api_reply::Users>(users_reply(huge));
    if (!read) {
      state.SkipWithError("the reply was not read");
      return;
    }
    AppMessage m = AdminLoaded{std::pair{*w.app->admin_overview, ListReply<AdminUser>{std::move(read->users), read->held}}, 1};
    apply_message(*w.app, *w.window->gui, m);
  }
  look();
  w.warm(10);
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    w.frame();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    look();
  }
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us.empty() ? 0 : us[us.size() / 2];
  state.counters["resident_mib"] = most;
  if (auto m = resident_memory()) state.counters["peak_mib"] = double(m->peak) / kMiB;
  // A normal list replaces it: what stays resident then.
  {
    auto read = json::read<api_reply::Users>(users_reply(0));
    AppMessage m = AdminLoaded{std::pair{*w.app->admin_overview, ListReply<AdminUser>{std::move(read->users), read->held}}, 2};
    apply_message(*w.app, *w.window->gui, m);
  }
  w.warm(3);
  if (auto m = resident_memory()) state.counters["after_normal_mib"] = double(m->now) / kMiB;
}

// The peer, first, so that nothing of the others is still resident: the same list with notes
// of a line.
void BM_AdminTabNormalNotes(benchmark::State& state) { admin_tab_after_reply(state, 0); }
BENCHMARK(BM_AdminTabNormalNotes)->Unit(benchmark::kMicrosecond)->Iterations(200);
void BM_AdminTabOneHugeNote(benchmark::State& state) { admin_tab_after_reply(state, 1); }
BENCHMARK(BM_AdminTabOneHugeNote)->Unit(benchmark::kMicrosecond)->Iterations(200);
void BM_AdminTabThreeHugeNotes(benchmark::State& state) { admin_tab_after_reply(state, 3); }
BENCHMARK(BM_AdminTabThreeHugeNotes)->Unit(benchmark::kMicrosecond)->Iterations(200);

// "what: 123 MiB resident at most (goal < 400 MiB, met); peer: 120 MiB; ratio 1.02", and the
// process's peak so far (every benchmark before it included).
void print_resident(const vm::bench::RatioReporter& r, const char* what, const std::string& name, const char* peer_what,
                    const std::string& peer) {
  const double a = r.counter(name, "resident_mib"), b = r.counter(peer, "resident_mib");
  if (a < 0 || b <= 0) return;
  std::printf(
      "%s: %.1f MiB resident at most (goal < 400 MiB, %s; the run's peak so far %.1f MiB; %.1f MiB once a normal "
      "list replaced it); %s: %.1f MiB; ratio %.3f\n",
      what, a, a < 400 ? "met" : "NOT met", r.counter(name, "peak_mib"), r.counter(name, "after_normal_mib"), peer_what,
      b, a / b);
}

}  // namespace

int main(int argc, char** argv) {
  return vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& r) {
    r.print("Admin tab frame (median), 2,000 clients and a filter", "BM_AdminTabFrame", "no clients",
            "BM_EmptyAdminTabFrame");
    r.print("Admin tab frame (median), one client's notes of 10 MiB", "BM_AdminTabOneHugeNote", "notes of a line",
            "BM_AdminTabNormalNotes");
    r.print("Admin tab frame (median), three clients' notes of 10 MiB", "BM_AdminTabThreeHugeNotes",
            "notes of a line", "BM_AdminTabNormalNotes");
    print_resident(r, "Admin tab, one client's notes of 10 MiB", "BM_AdminTabOneHugeNote", "notes of a line",
                   "BM_AdminTabNormalNotes");
    print_resident(r, "Admin tab, three clients' notes of 10 MiB", "BM_AdminTabThreeHugeNotes", "notes of a line",
                   "BM_AdminTabNormalNotes");
  });
}
