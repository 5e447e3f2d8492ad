#pragma once
// A window-sized ImGui context without a renderer, for benchmarks of whole frames, and the
// App in it on a private home.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/gui_context.h"
#include "app/shell.h"
#include "temp_home.h"

namespace vm::bench {

class NoTextures : public TextureBackend {
 public:
  ImTextureID create(const ColorImage&) override { return reinterpret_cast<ImTextureID>(intptr_t(1)); }
  void destroy(ImTextureID) override {}
};

// Owns the ImGui context and the GUI context with its fonts baked, as the program has them
// before its first frame.
struct HeadlessWindow {
  HeadlessWindow() {
    ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1240, 820);
    gui = std::make_unique<GuiContext>(std::make_shared<NoTextures>(), std::make_shared<Repainter>());
    bake_fonts();
  }
  ~HeadlessWindow() {
    gui.reset();
    ImGui::DestroyContext(ctx);
  }
  HeadlessWindow(const HeadlessWindow&) = delete;
  HeadlessWindow& operator=(const HeadlessWindow&) = delete;

  void frame(App& app) {
    ImGuiIO& io = ImGui::GetIO();
    if (gui->fonts().rebuild_pending()) bake_fonts();
    io.DeltaTime = 1.f / 60.f;
    ImGui::NewFrame();
    update(app, *gui);
    ImGui::Render();
  }

  // The first frames bake the fonts and lay out and measure what the tab shows; a
  // benchmark times the frames after them.
  void warm(App& app, int frames) {
    for (int i = 0; i < frames; ++i) frame(app);
  }

  ImGuiContext* ctx = nullptr;
  std::unique_ptr<GuiContext> gui;

 private:
  void bake_fonts() {
    ImGuiIO& io = ImGui::GetIO();
    if (!gui->fonts().build(*io.Fonts)) return;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t(1)));
  }
};

// The App in the headless window on a private home, signed in to an address where no
// server answers, so nothing a frame starts gets a reply. `before_app` runs once the home
// is set and before the window and the App are made: where a benchmark registers the
// features it draws.
struct AppWindow {
  explicit AppWindow(const std::function<void()>& before_app = {}) {
    if (before_app) before_app();
    window = std::make_unique<HeadlessWindow>();
    app = create_app(*window->gui);
    app->config.auth_token = "bench-token";
    app->config.api_url = "http://127.0.0.1:9";
  }

  void frame() { window->frame(*app); }
  void warm(int frames) { window->warm(*app, frames); }

  TempHome home;
  std::unique_ptr<HeadlessWindow> window;
  std::unique_ptr<App> app;
};

// One frame an iteration, each timed on its own; their median goes to the counter
// "median_us", which RatioReporter takes as the benchmark's wall time, so a few slow frames
// do not move the figure.
inline void frames_median(benchmark::State& state, AppWindow& w) {
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    w.frame();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us.empty() ? 0 : us[us.size() / 2];
}

}  // namespace vm::bench
