// QA checks: one frame of the QA Checks tab with 200 stored reports and a report with a
// 1280 x 720 screenshot open, beside a frame of the same window with the tab empty; and
// saving a 1280 x 720 screenshot from its base64 text, beside writing the same PNG bytes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stb_image_write.h>

#include <filesystem>
#include <thread>

#include "app/app.h"
#include "app/hooks.h"
#include "app_cloud/app_cloud.h"
#include "app_cloud/qa_screenshot.h"
#include "headless_window.h"
#include "platform/files.h"
#include "ratio.h"

namespace {

using namespace vm;

void append(void* ctx, void* data, int size) {
  auto* out = static_cast<std::string*>(ctx);
  out->append(static_cast<const char*>(data), size_t(size));
}

// A 1280 x 720 picture with the texture of a screenshot: flat page areas, gradients, and
// a noisy "video frame", so the PNG has a realistic size (about a megabyte).
std::string screenshot_png() {
  constexpr int w = 1280, h = 720;
  std::vector<unsigned char> px(size_t(w) * h * 3);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &px[(size_t(y) * w + x) * 3];
      const bool player = x > 32 && x < 928 && y > 80 && y < 584;
      if (player) {
        seed = seed * 1664525u + 1013904223u;
        p[0] = uint8_t((x / 4 + (seed >> 28)) & 0xff);
        p[1] = uint8_t((y / 3 + (seed >> 26)) & 0xff);
        p[2] = uint8_t(((x + y) / 5) & 0xff);
      } else {
        p[0] = p[1] = p[2] = uint8_t(240 - (y % 40 == 0 ? 40 : 0));
      }
    }
  std::string out;
  stbi_write_png_to_func(append, &out, w, h, 3, px.data(), w * 3);
  return out;
}

std::string base64(const std::string& bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
    out += a[v >> 18], out += a[v >> 12 & 63], out += a[v >> 6 & 63], out += a[v & 63];
  }
  if (i < bytes.size()) {
    const uint32_t v = uint8_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) << 8 : 0);
    out += a[v >> 18], out += a[v >> 12 & 63];
    out += i + 1 < bytes.size() ? a[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

const std::string& png() {
  static const std::string* p = new std::string(screenshot_png());
  return *p;
}

QaReport stored_report(int i) {
  QaReport r;
  r.id = i + 1;
  r.video_id = fmt::format("vid{:08d}", i);
  r.title = fmt::format("Lofi hip hop radio beats {} to relax and study to, with rain sounds and a fireplace", i);
  r.channel = "Lofi Girl";
  r.subscribers = "14.2M subscribers";
  r.likes = "12,345";
  r.query = i % 3 ? "lofi hip hop radio" : "";
  r.rank = i % 20 + 1;
  r.source = i % 7 == 0 ? "google" : "youtube";
  r.google_rank = i % 5;
  r.opened_from = "search";
  r.passed = i % 4 != 0;
  r.created_at = "2025-03-14T10:26:53Z";
  r.elapsed_ms = 9000 + i;
  r.checks = {{"video", "Video player", "pass", "The player loaded."},
              {"play", "Play button", "pass", "The play button shows."},
              {"playable", "Video plays", "pass", "Playback started."},
              {"subscribe", "Subscribe button", "pass", "The subscribe button shows."},
              {"like", "Like button", i % 5 ? "pass" : "warn", "The like button shows."}};
  return r;
}

// The QA Checks tab, with 200 stored reports, the newest open with its 1280 x 720
// screenshot, or with nothing stored.
struct Window : bench::AppWindow {
  explicit Window(bool with_reports)
      : AppWindow([] {
          reset_app_hooks();
          install_app_cloud();
        }) {
    app->active_tab = MainTab::QaChecks;
    if (with_reports) {
      for (int i = 0; i < 200; ++i) app->config.qa_reports.push_back(stored_report(i));
      QaReport& open = app->config.qa_reports[0];
      open.screenshot = base64(png());
      if (!save_qa_screenshot(open).ok()) std::abort();
      app->selected_qa_report = 0;
    }
    warm(10);  // fonts baked, rows measured
    // The picture decodes on a worker: frames until it has arrived.
    while (app->qa_screenshot_textures.decoding) {
      std::this_thread::yield();
      frame();
    }
  }
};

void BM_QaTabFrame(benchmark::State& state) {
  Window w(true);
  const auto& slots = w.app->qa_screenshot_textures.slots;
  if (slots.empty() || slots.begin()->second.state != ShotState::Ready)
    state.SkipWithError("the screenshot did not load");
  for (auto _ : state) w.frame();
  state.counters["reports"] = double(w.app->config.qa_reports.size());
}
BENCHMARK(BM_QaTabFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Its peer: the same window and tab with nothing stored (header, footer, the empty card).
void BM_EmptyQaTabFrame(benchmark::State& state) {
  Window w(false);
  for (auto _ : state) w.frame();
}
BENCHMARK(BM_EmptyQaTabFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Saving a 1280 x 720 screenshot: strict base64 reading, the folder, a new file.
void BM_SaveQaScreenshot(benchmark::State& state) {
  bench::TempHome home;
  const std::string text = base64(png());
  int64_t id = 1;
  for (auto _ : state) {
    state.PauseTiming();
    QaReport r;
    r.id = id++;  // a file of its own each time
    r.video_id = "dQw4w9WgXcQ";
    r.screenshot = text;
    state.ResumeTiming();
    auto saved = save_qa_screenshot(r);
    if (!saved.ok()) {
      state.SkipWithError(saved.error().c_str());
      break;
    }
    if (r.screenshot.capacity() >= text.size()) {
      state.SkipWithError("the base64 text was kept");
      break;
    }
  }
  state.counters["png_bytes"] = double(png().size());
  state.counters["base64_bytes"] = double(text.size());
}
BENCHMARK(BM_SaveQaScreenshot)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(3)->ReportAggregatesOnly(true);

// Its peer: writing the same PNG bytes to a new file the same way, nothing decoded.
void BM_WritePngBytes(benchmark::State& state) {
  bench::TempHome home;
  std::filesystem::create_directories(home.dir / "out");
  int n = 0;
  for (auto _ : state) {
    auto w = write_file_new(home.dir / "out" / fmt::format("{}.png", n++), png());
    if (!w.ok()) {
      state.SkipWithError("write failed");
      break;
    }
  }
}
BENCHMARK(BM_WritePngBytes)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& r) {
    r.print("QA tab frame, 200 reports and a 1280 x 720 screenshot", "BM_QaTabFrame", "empty tab",
            "BM_EmptyQaTabFrame");
    r.print("screenshot saved from base64", "BM_SaveQaScreenshot", "the PNG bytes written alone", "BM_WritePngBytes");
  });
}
