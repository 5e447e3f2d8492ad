// 40 thumbnails arriving at once: the workers have decoded them, one pump drain on the GUI
// thread uploads them as OpenGL textures (finished with glFinish). Needs a display: run it
// under xvfb-run. Peer in the same run: decoding the same 40 pictures, the work the
// thumbnail workers keep off the GUI thread.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>
#include <stb_image_write.h>

#include <memory>
#include <optional>

#include "app/app.h"
#include "app/pump.h"
#include "gl_window.h"
#include "headless_window.h"
#include "main/gl_textures.h"
#include "ratio.h"

namespace {

using namespace vm;

constexpr int kCount = 40;

// A 320 x 180 JPEG (YouTube's mqdefault size) with a gradient, as a thumbnail arrives.
std::string thumbnail_jpeg(int seed) {
  std::vector<uint8_t> px(320 * 180 * 3);
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x) {
      uint8_t* p = &px[size_t(y * 320 + x) * 3];
      p[0] = uint8_t(x + seed), p[1] = uint8_t(y * 2 + seed), p[2] = uint8_t((x ^ y) + seed);
    }
  std::string out;
  stbi_write_jpg_to_func([](void* c, void* d, int n) { static_cast<std::string*>(c)->append(static_cast<char*>(d), n); },
                         &out, 320, 180, 3, px.data(), 85);
  return out;
}

const std::vector<std::string>& jpegs() {
  static const auto* all = [] {
    auto* v = new std::vector<std::string>;
    for (int i = 0; i < kCount; ++i) v->push_back(thumbnail_jpeg(i));
    return v;
  }();
  return *all;
}

std::optional<ColorImage> decode(const std::string& bytes) {
  return decode_color_image(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), kThumbnailMaxSide);
}

using bench::GlWindow;

void BM_ThumbnailDrain40(benchmark::State& state) {
  GlWindow w;
  if (!w.ok()) {
    state.SkipWithError("no OpenGL window: run under xvfb-run");
    return;
  }
  std::vector<ColorImage> decoded;
  for (const std::string& j : jpegs()) decoded.push_back(*decode(j));
  for (auto _ : state) {
    state.PauseTiming();
    w.app->thumbnails.slots.clear();  // the textures of the last round go (not measured)
    glFinish();
    for (int i = 0; i < kCount; ++i) w.app->sender.send(ThumbnailLoaded{fmt::format("v{:010d}", i), decoded[size_t(i)]});
    state.ResumeTiming();
    poll_worker_messages(*w.app, *w.gui);
    glFinish();
  }
  if (w.app->thumbnails.slots.size() != size_t(kCount)) state.SkipWithError("not every thumbnail arrived");
}
BENCHMARK(BM_ThumbnailDrain40)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ThumbnailDecode40(benchmark::State& state) {
  for (auto _ : state)
    for (const std::string& j : jpegs()) benchmark::DoNotOptimize(decode(j));
}
BENCHMARK(BM_ThumbnailDecode40)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter& r) {
    r.print("pump drain of 40 thumbnails (upload)", "BM_ThumbnailDrain40", 8.0, "decoding them (workers)",
            "BM_ThumbnailDecode40");
  });
}
