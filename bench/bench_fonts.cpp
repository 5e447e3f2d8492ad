// The font atlas through search after search in Chinese: each search shows 185 ideographs the
// window has not drawn before, in its results' titles and descriptions.
// - The frames that bring a search's new ideographs (the one that notes them, the one that
//   bakes and draws them) with 5,000 drawn before, beside the same with none drawn before
//   (the Chinese font found already). Goal: at most 3 times as long. No renderer.
// - Resident memory of a real window (its atlas uploaded and drawn as the program does) after
//   20,000 ideographs, beside after 2,000, in one process. Goal: at most 1.5 times. Needs a
//   display (xvfb-run): a software renderer keeps its copy of the texture in the process.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/shell.h"
#include "gl_window.h"
#include "headless_window.h"
#include "ideographs.h"
#include "main/gl_textures.h"
#include "platform/gl_driver.h"
#include "platform/memory.h"
#include "ratio.h"

namespace {

using namespace vm;
using test::ideographs;

constexpr int kPass = 185;
constexpr int kResults = 4;

double resident_mib() { return double(resident_memory().value_or(ResidentMemory{}).now) / (1024.0 * 1024.0); }

// A search's results: titles and descriptions repeating its text.
std::vector<VideoResult> results_of(const std::string& text, const std::vector<std::string>& titles) {
  std::vector<VideoResult> results;
  for (size_t i = 0; i < titles.size(); ++i) {
    VideoResult v;
    v.position = v.rank = uint64_t(i + 1);
    v.video_id = fmt::format("v{:010d}", i);
    v.title = titles[i];
    v.channel = "Channel";
    v.description = text;
    v.url = "https://www.youtube.com/watch?v=" + v.video_id;
    results.push_back(std::move(v));
  }
  return results;
}

// The search that shows the 185 ideographs from the n-th.
std::vector<VideoResult> results_of(int from) {
  std::vector<std::string> titles;
  for (int i = 0; i < kResults; ++i) titles.push_back(ideographs(from + kPass * i / kResults, kPass / kResults + 1));
  return results_of(ideographs(from, kPass), titles);
}

// The Search tab of a signed-in window without a renderer, showing one search after another.
// Before them, a search in English and one ideograph: the sizes the results are drawn in
// and the Chinese font are found before the first search counted.
struct Searches {
  Searches() {
    w.app->active_tab = MainTab::Search;
    w.app->results = results_of("lofi beats to study to " + ideographs(20900, 1), {"one", "two", "three", "four"});
    w.app->last_query = "lofi beats";
    w.warm(4);
  }
  // The next search's results on screen (no frame drawn yet).
  void show_next() {
    w.app->results = results_of(next);
    w.app->last_query = ideographs(next, kPass);
    next += kPass;
  }
  // Frames until the fonts hold what the search shows.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      w.frame();
      if (!w.window->gui->fonts().rebuild_pending()) break;
    }
    w.frame();
  }

  bench::AppWindow w;
  int next = 0;
};

void BM_NewIdeographsFrames(benchmark::State& state, int drawn_before) {
  std::vector<double> us;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Searches>();
    while (s->next < drawn_before) {
      s->show_next();
      s->settle();
    }
    s->show_next();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    s->w.frame();  // draws the search, noting its new ideographs
    s->w.frame();  // bakes them, then draws them
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us.empty() ? 0 : us[us.size() / 2];
}
BENCHMARK_CAPTURE(BM_NewIdeographsFrames, none_before, 0)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NewIdeographsFrames, 5000_before, 5000)->Iterations(15)->Unit(benchmark::kMillisecond);

// The program's window through 20,000 ideographs, its atlas built, uploaded and drawn before
// each frame as the program does; its resident memory after 2,000 and after 20,000.
struct DrawnSearches : bench::GlWindow {
  DrawnSearches() {
    if (!ok()) return;
    app->config.auth_token = "bench-token";
    app->config.api_url = "http://127.0.0.1:9";
    app->active_tab = MainTab::Search;
    gui->fonts().build(*ImGui::GetIO().Fonts);
    ImGui_ImplOpenGL3_Init("#version 130");
    if (const auto most = max_texture_size()) gui->fonts().set_texture_limit(*most);
  }
  ~DrawnSearches() {
    if (ok()) ImGui_ImplOpenGL3_Shutdown();
  }
  void frame() {
    ImGuiIO& io = ImGui::GetIO();
    if (gui->fonts().rebuild_pending()) upload_font_atlas(*io.Fonts, gui->fonts().build(*io.Fonts));
    ImGui_ImplOpenGL3_NewFrame();
    io.DeltaTime = 1.f / 60.f;
    ImGui::NewFrame();
    update(*app, *gui);
    ImGui::Render();
    glViewport(0, 0, 1240, 820);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
  }
  void show(int from) {
    app->results = results_of(from);
    app->last_query = ideographs(from, kPass);
    for (int i = 0; i < 4; ++i) {
      frame();
      if (!gui->fonts().rebuild_pending()) break;
    }
    frame();
  }
};

void BM_ResidentThroughIdeographs(benchmark::State& state) {
  for (auto _ : state) {
    DrawnSearches w;
    if (!w.ok()) {
      state.SkipWithError("no display (run under xvfb-run)");
      return;
    }
    double after_2000 = 0;
    for (int from = 0; from < 20000; from += kPass) {
      w.show(from);
      if (after_2000 == 0 && from + kPass >= 2000) after_2000 = resident_mib();
    }
    state.counters["after_2000_mib"] = after_2000;
    state.counters["after_20000_mib"] = resident_mib();
  }
}
BENCHMARK(BM_ResidentThroughIdeographs)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& r) {
    r.print_ratio_goal("frames bringing 185 new ideographs, 5,000 drawn before", "BM_NewIdeographsFrames/5000_before",
                       "none drawn before", "BM_NewIdeographsFrames/none_before", 3.0);
    const double small = r.counter("BM_ResidentThroughIdeographs", "after_2000_mib");
    const double large = r.counter("BM_ResidentThroughIdeographs", "after_20000_mib");
    if (small > 0 && large > 0) {
      const double ratio = large / small;
      std::printf("resident after 20,000 ideographs: %.1f MiB; after 2,000: %.1f MiB; ratio %.3f (goal <= 1.50, %s)\n",
                  large, small, ratio, ratio <= 1.5 ? "met" : "NOT met");
    }
  });
}
