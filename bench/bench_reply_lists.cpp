// Resident memory of the window through server replies whose lists run far past what their
// requests ask for, each beside a normal reply of the same kind in the same run, through a
// loopback server and the window's own workers:
// - the Research history: {"reports":[{},...]} of 1,000,000 entries (3 MB); peer: 100 reports;
// - Run Research: a report whose `videos` holds 1,000,000 {} (3 MB); peer: a deep run of 100
//   videos; and a tab click to the Research tab after it, beside the same click after the peer;
// - Get Keyword Ideas: `ideas` of 3,000,000 {} (9 MB); peer: 100 ideas;
// - the Admin tab's client list: 300,000 {"id":"u1"} (3.6 MB); peer: 300 clients.
// And one run of the window through 13 of those large replies, its resting memory after them
// beside its resting memory before them, and its peak on the way.
// Goals: the window under 400 MiB resident through each (the peak of samples taken after
// every frame) and at rest, and the tab click within 1.5 times its peer. The peers run first,
// so a figure also holds what the allocator kept of those before it. Needs a display
// (xvfb-run).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/hooks.h"
#include "app/shell.h"
#include "app_admin/admin.h"
#include "app_admin/app_admin.h"
#include "app_research/app_research.h"
#include "app_research/research.h"
#include "gl_window.h"
#include "json/codec.h"
#include "platform/memory.h"
#include "platform/threads.h"
#include "ratio.h"
#include "routes_research.h"

namespace {

using namespace vm;
using Json = nlohmann::json;

constexpr double kGoalMiB = 400;
constexpr double kClickGoal = 1.5;

double resident_mib() { return double(resident_memory().value_or(ResidentMemory{}).now) / (1024.0 * 1024.0); }

struct Figures {
  double peak_mib = 0;
  double click_ms = -1;
};
std::map<std::string, Figures>& figures() {
  static std::map<std::string, Figures> m;
  return m;
}

// {"<member>":[<item>,<item>,...]} with `count` items, inside `outer` members when given.
std::string repeated(std::string_view member, std::string_view item, size_t count) {
  std::string out = fmt::format("{{\"{}\":[", member);
  out.reserve(out.size() + count * (item.size() + 1) + 2);
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ',';
    out += item;
  }
  out += "]}";
  return out;
}

Json research_report(int i, int depth, bool deep) {
  Json r = server::fake_research_report(
      server::ResearchOrder{fmt::format("lawn care tips {}", i), "US", depth, deep, ""});
  r["id"] = i + 1;
  r["created_at"] = "2025-03-01T14:05:09Z";
  r["user_email"] = "client@example.test";
  return r;
}

std::string normal_history() {
  Json reports = Json::array();
  for (int i = 0; i < 100; ++i) reports.push_back(research_report(i, 20, false));
  return Json{{"reports", reports}}.dump();
}

std::string normal_clients() {
  Json users = Json::array();
  for (int i = 0; i < 300; ++i) {
    users.push_back({{"id", fmt::format("u{}", i + 3)},
                     {"email", fmt::format("client{:04}@agency-{}.example.test", i, i % 37)},
                     {"name", fmt::format("Client Company Number {} Ltd", i)},
                     {"role", "user"},
                     {"status", i % 9 == 0 ? "suspended" : "active"},
                     {"plan", "pro"},
                     {"paid", true},
                     {"paid_until", "2026-06-30"},
                     {"notes", "Agency account, renews yearly."},
                     {"own_keys", "default"},
                     {"app_version", "1.4.5"},
                     {"searches_today", i % 40},
                     {"qa_today", i % 7},
                     {"devices", i % 3}});
  }
  return Json{{"users", users}}.dump();
}

// The signed-in window with the research and admin tabs, against a loopback server that gives
// `replies` by path.
struct Window : bench::GlWindow {
  explicit Window(int port) {
    if (!ok()) return;
    Me me;
    me.user.email = "admin@example.test";
    me.user.role = "admin";
    me.research_ready = true;
    me.cloud_ready = true;
    app->account = me;
    app->config.auth_token = "bench-token";
    app->config.last_email = me.user.email;
    app->config.api_url = fmt::format("http://127.0.0.1:{}", port);
  }

  void frame() {
    draw_frame();
    peak = std::max(peak, resident_mib());
  }
  // Frames until `done` and every worker has ended; whether it came in time.
  template <class Done>
  bool frames_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      frame();
      if (done() && wait_for_detached_threads(std::chrono::milliseconds(0))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // A click on a tab from another one: the frames of the switch, in milliseconds.
  double tab_click(MainTab to) {
    app->active_tab = MainTab::Search;
    for (int i = 0; i < 5; ++i) frame();
    const auto t0 = std::chrono::steady_clock::now();
    app->active_tab = to;
    for (int i = 0; i < 3; ++i) frame();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return ms;
  }

  double peak = 0;
};

// One loopback server for the whole run; each scenario sets the reply of its path.
struct Server {
  Server() {
    srv.Get("/v1/me", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"user":{"email":"admin@example.test","role":"admin"},"research_ready":true,"cloud_ready":true})",
                      "application/json");
    });
    srv.Get("/v1/admin/overview", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"users":300,"active":290})", "application/json");
    });
    srv.Get("/v1/admin/qa", [](const httplib::Request&, httplib::Response& res) { res.set_content(R"({"reports":[]})", "application/json"); });
    srv.Get("/v1/admin/research", [](const httplib::Request&, httplib::Response& res) { res.set_content(R"({"reports":[]})", "application/json"); });
    auto canned = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu);
      auto it = replies.find(req.path);
      if (it == replies.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/json");
    };
    srv.Get("/v1/research", canned);
    srv.Post("/v1/research", canned);
    srv.Post("/v1/research/keywords", canned);
    srv.Get("/v1/admin/users", canned);
    port = srv.bind_to_any_port("127.0.0.1");
    listening = std::thread([this] { srv.listen_after_bind(); });
  }
  ~Server() {
    srv.stop();
    listening.join();
  }
  void set(const std::string& path, std::string body) {
    std::lock_guard<std::mutex> lock(mu);
    replies[path] = std::move(body);
  }

  httplib::Server srv;
  std::mutex mu;
  std::map<std::string, std::string> replies;
  int port = 0;
  std::thread listening;
};

Server& server() {
  static Server* s = new Server;  // lives to the end of the process, as the workers may
  return *s;
}

void install_tabs() {
  reset_app_hooks();
  install_app_research();
  install_app_admin();
}

enum class Scenario { History, Research, Ideas, Clients };

// The reply of a scenario: the normal one, or the one whose list runs far past its count.
std::pair<std::string, std::string> reply_of(Scenario s, bool huge) {
  switch (s) {
    case Scenario::History:
      return {"/v1/research", huge ? repeated("reports", "{}", 1000000) : normal_history()};
    case Scenario::Research:
      return {"/v1/research", huge ? "{\"report\":" + repeated("videos", "{}", 1000000) + "}"
                                   : Json{{"report", research_report(0, 100, true)}}.dump()};
    case Scenario::Ideas:
      return {"/v1/research/keywords",
              huge ? repeated("ideas", "{}", 3000000)
                   : server::fake_keywords_result({}, "lawn care", "US", 100).dump()};
    case Scenario::Clients:
      return {"/v1/admin/users", huge ? repeated("users", R"({"id":"u1"})", 300000) : normal_clients()};
  }
  return {};
}

// Asks for the scenario's reply as the window does and waits until it is applied and every
// worker has ended; whether it came in time. The count of entries kept goes to `listed`.
bool run_scenario(Window& w, Scenario scenario, double& listed) {
  App& app = *w.app;
  bool came = false;
  switch (scenario) {
    case Scenario::History:
      app.active_tab = MainTab::Research;
      app.research_view = ResearchView::History;
      app.research_history.clear();
      app.research_history_requested = false;  // the tab asks again
      came = w.frames_until([&] { return !app.research_history.empty(); });
      listed = double(app.research_history.size());
      break;
    case Scenario::Research:
      app.active_tab = MainTab::Research;
      app.research_query = "lawn care";
      start_competitor_research(app, *w.gui);
      came = w.frames_until([&] { return !app.research_busy; });
      listed = app.research_report ? double(app.research_report->videos.size()) : 0;
      break;
    case Scenario::Ideas:
      app.active_tab = MainTab::Research;
      app.research_view = ResearchView::KeywordVolumeIdeas;
      app.keyword_seed = "lawn care";
      start_keyword_research(app, *w.gui, true);
      came = w.frames_until([&] { return !app.keyword_research_busy; });
      listed = app.keywords_result ? double(app.keywords_result->ideas.size()) : 0;
      break;
    case Scenario::Clients:
      app.active_tab = MainTab::Admin;
      app.admin_users.clear();
      app.admin_loaded = false;  // the tab loads again
      came = w.frames_until([&] { return app.admin_loaded && !app.admin_busy && !app.admin_users.empty(); });
      listed = double(app.admin_users.size());
      break;
  }
  return came;
}

void BM_Reply(benchmark::State& state, const char* label, Scenario scenario, bool huge) {
  install_tabs();
  auto [path, body] = reply_of(scenario, huge);
  state.counters["reply_MB"] = double(body.size()) / 1e6;
  server().set(path, std::move(body));
  for (auto _ : state) {
    Window w(server().port);
    if (!w.ok()) {
      state.SkipWithError("no OpenGL window: run under xvfb-run");
      break;
    }
    for (int i = 0; i < 3; ++i) w.frame();
    w.peak = resident_mib();
    double listed = 0;
    if (!run_scenario(w, scenario, listed)) state.SkipWithError("the reply was not applied in time");
    state.counters["listed"] = listed;
    if (w.app->error) std::fprintf(stderr, "%s: %s\n", label, w.app->error->c_str());
    for (int i = 0; i < 20; ++i) w.frame();
    Figures f;
    if (scenario == Scenario::Research) f.click_ms = w.tab_click(MainTab::Research);
    f.peak_mib = w.peak;
    figures()[label] = f;
    state.counters["peak_MiB"] = f.peak_mib;
    if (f.click_ms >= 0) state.counters["click_ms"] = f.click_ms;
    wait_for_detached_threads(std::chrono::seconds(60));
  }
}
BENCHMARK_CAPTURE(BM_Reply, history_100, "history", Scenario::History, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reply, history_1000000, "history_huge", Scenario::History, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reply, research_100_videos, "research", Scenario::Research, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reply, research_1000000_videos, "research_huge", Scenario::Research, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reply, ideas_100, "ideas", Scenario::Ideas, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reply, ideas_3000000, "ideas_huge", Scenario::Ideas, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reply, clients_300, "clients", Scenario::Clients, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reply, clients_300000, "clients_huge", Scenario::Clients, true)->Iterations(1)->Unit(benchmark::kMillisecond);

// Resting memory: the window after some idle frames, all workers ended.
double resting_mib(Window& w) {
  wait_for_detached_threads(std::chrono::seconds(60));
  for (int i = 0; i < 10; ++i) w.frame();
  return resident_mib();
}

// One run of the window through 13 of the replies above whose lists run far past their
// counts, one kind after another, as a session may meet them: its resting memory before them
// and after them, and its peak on the way.
struct Resting {
  double before_mib = 0, after_mib = 0, peak_mib = 0;
};
Resting& resting() {
  static Resting r;
  return r;
}
constexpr int kHugeReplies = 13;

void BM_RestingAfterHugeReplies(benchmark::State& state) {
  install_tabs();
  const Scenario order[] = {Scenario::History, Scenario::Research, Scenario::Ideas, Scenario::Clients};
  for (auto _ : state) {
    Window w(server().port);
    if (!w.ok()) {
      state.SkipWithError("no OpenGL window: run under xvfb-run");
      break;
    }
    // Each kind once at its normal size first: what the window keeps of any reply is there
    // before the figure is taken.
    for (Scenario s : order) {
      auto [path, body] = reply_of(s, false);
      server().set(path, std::move(body));
      double listed = 0;
      if (!run_scenario(w, s, listed)) state.SkipWithError("a normal reply was not applied in time");
    }
    Resting r;
    r.before_mib = resting_mib(w);
    w.peak = r.before_mib;
    for (int i = 0; i < kHugeReplies; ++i) {
      const Scenario s = order[i % 4];
      auto [path, body] = reply_of(s, true);
      server().set(path, std::move(body));
      double listed = 0;
      if (!run_scenario(w, s, listed)) state.SkipWithError("a reply was not applied in time");
      if (w.app->error) std::fprintf(stderr, "reply %d: %s\n", i, w.app->error->c_str());
    }
    r.after_mib = resting_mib(w);
    r.peak_mib = w.peak;
    resting() = r;
    state.counters["resting_before_MiB"] = r.before_mib;
    state.counters["resting_after_MiB"] = r.after_mib;
    state.counters["peak_MiB"] = r.peak_mib;
  }
}
BENCHMARK(BM_RestingAfterHugeReplies)->Iterations(1)->Unit(benchmark::kMillisecond);

void print_peak(const char* what, const std::string& name, const char* peer_what, const std::string& peer) {
  const auto a = figures().find(name), b = figures().find(peer);
  if (a == figures().end() || b == figures().end()) return;
  bench::print_mib(what, "peak resident", a->second.peak_mib, kGoalMiB, peer_what, b->second.peak_mib);
}

void print_click(const char* what, const std::string& name, const char* peer_what, const std::string& peer) {
  const auto a = figures().find(name), b = figures().find(peer);
  if (a == figures().end() || b == figures().end() || b->second.click_ms <= 0) return;
  const double ratio = a->second.click_ms / b->second.click_ms;
  std::printf("%s: %.1f ms; %s: %.1f ms; ratio %.3f (goal <= %.1f, %s)\n", what, a->second.click_ms, peer_what,
              b->second.click_ms, ratio, kClickGoal, ratio <= kClickGoal ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  return vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter&) {
    print_peak("window through a research history of 1,000,000 reports", "history_huge", "100 reports", "history");
    print_peak("window through a research run of 1,000,000 videos", "research_huge", "100 videos", "research");
    print_click("Research tab click after it", "research_huge", "after 100 videos", "research");
    print_peak("window through 3,000,000 keyword ideas", "ideas_huge", "100 ideas", "ideas");
    print_peak("window through a client list of 300,000", "clients_huge", "300 clients", "clients");
    const Resting& r = resting();
    if (r.before_mib > 0) {
      bench::print_mib("window at rest after 13 of these replies in one run", "resident", r.after_mib, kGoalMiB,
                       "before them", r.before_mib);
      bench::print_mib("window through 13 of these replies in one run", "peak resident", r.peak_mib, kGoalMiB,
                       "at rest before them", r.before_mib);
    }
  });
}
