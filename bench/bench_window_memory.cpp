// Resident memory of the window through what used to make it grow without end, each beside
// a normal-size peer in the same run:
// - 40 results with 2048 x 2048 thumbnails, then three more searches of 40 new videos each;
//   peer: the same with YouTube's 320 x 180 thumbnails;
// - a Cloud reply of 350,000 minimal videos (some 24 MB, under the reply cap); peer: a reply
//   of a results page with ten scroll passes (220 videos).
// Goal: the window stays under 400 MiB resident throughout (the peak of samples taken after
// every frame). The figures run in one process, the peers first, so a scenario's figure also
// holds what the allocator kept of those before it. Needs a display (xvfb-run): the window's
// textures are OpenGL's, and a software renderer keeps them in the process's memory.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>
#include <imgui.h>
#include <turbojpeg.h>

#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/pump.h"
#include "app/search_tab.h"
#include "app/shell.h"
#include "gl_window.h"
#include "main/gl_textures.h"
#include "platform/memory.h"
#include "platform/threads.h"
#include "ratio.h"
#include "temp_home.h"

namespace {

using namespace vm;

constexpr double kGoalMiB = 400;

double mib(uint64_t bytes) { return double(bytes) / (1024.0 * 1024.0); }
double resident_mib() { return mib(resident_memory().value_or(ResidentMemory{}).now); }

// Peak resident MiB of each scenario, by benchmark name.
std::map<std::string, double>& peaks() {
  static std::map<std::string, double> m;
  return m;
}

// The window, signed in, with its fonts built as frames need them.
struct GlWindow : bench::GlWindow {
  GlWindow() {
    if (!ok()) return;
    app->config.auth_token = "bench-token";
    app->config.load_thumbnails = true;
  }

  // One frame of the window (its pump included), and the resident memory after it.
  void frame() {
    draw_frame();
    peak = std::max(peak, resident_mib());
  }
  // Frames until `done`, for at most the Cloud search's own time-out; whether it came.
  template <class Done>
  bool frames_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(190);
    while (std::chrono::steady_clock::now() < deadline) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  double peak = 0;
};

// A JPEG of that size with a pattern, as a thumbnail host sends it.
std::string jpeg_of(int w, int h) {
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
      p[0] = uint8_t(x), p[1] = uint8_t(y * 2), p[2] = uint8_t(x ^ y);
    }
  tjhandle tj = tjInitCompress();
  unsigned char* data = nullptr;
  unsigned long size = 0;
  std::string out;
  if (tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &data, &size, TJSAMP_420, 85, 0) == 0)
    out.assign(reinterpret_cast<char*>(data), size);
  tjFree(data);
  tjDestroy(tj);
  return out;
}

SearchResponse forty_new_videos(int search) {
  SearchResponse r;
  r.provider_label = "Direct (No API)";
  r.query = fmt::format("search {}", search);
  for (int i = 0; i < 40; ++i) {
    VideoResult v;
    v.position = v.rank = uint64_t(i + 1);
    v.video_id = fmt::format("s{}v{:08d}", search, i);
    v.title = fmt::format("Video {} of search {}", i, search);
    v.url = "https://www.youtube.com/watch?v=" + v.video_id;
    v.thumbnail_url = "https://i.ytimg.com/vi/" + v.video_id + "/hqdefault.jpg";
    r.videos.push_back(std::move(v));
  }
  return r;
}

// Four searches of 40 new videos whose thumbnails are `side_w` x `side_h` JPEGs, decoded as
// the workers decode what they fetch.
void BM_Thumbnails(benchmark::State& state, const char* label, int side_w, int side_h) {
  const std::string jpeg = jpeg_of(side_w, side_h);
  set_thumbnail_fetcher([jpeg](const std::string&, ImageSize box) { return thumbnail_from_reply(200, jpeg, box); });
  for (auto _ : state) {
    GlWindow w;
    if (!w.ok()) {
      state.SkipWithError("no OpenGL window: run under xvfb-run");
      break;
    }
    w.peak = resident_mib();
    for (int s = 0; s < 4; ++s) {
      SearchResponse r = forty_new_videos(s);
      std::vector<std::string> ids;
      for (const VideoResult& v : r.videos) ids.push_back(v.video_id);
      w.app->sender.send(SearchFinished{std::move(r)});
      // The workers have ended, and the frames after apply what they sent.
      if (!w.frames_until([] { return wait_for_detached_threads(std::chrono::milliseconds(0)); }))
        state.SkipWithError("the thumbnail workers did not end");
      for (int i = 0; i < 10; ++i) w.frame();
    }
    peaks()[label] = w.peak;
    state.counters["peak_MiB"] = w.peak;
    state.counters["thumbnail_MiB"] = mib(w.app->thumbnails.held_bytes());
  }
  set_thumbnail_fetcher({});
}
BENCHMARK_CAPTURE(BM_Thumbnails, yt_320x180, "thumbs320", 320, 180)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Thumbnails, huge_2048x2048, "thumbs2048", 2048, 2048)->Iterations(1)->Unit(benchmark::kMillisecond);

// The server's reply to a Cloud search: a page whose initial data names `count` minimal videos.
std::string cloud_reply(int count) {
  std::string data = R"(<html><body><script>var ytInitialData = {"contents":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) data += ',';
    data += fmt::format(R"({{"videoRenderer":{{"videoId":"v{:010d}","title":{{"simpleText":"v{}"}}}}}})", i, i);
  }
  data += "]};</script></body></html>";
  return nlohmann::json{{"html", data}, {"elapsed_ms", 5}, {"country", "US"}}.dump();
}

void BM_CloudReply(benchmark::State& state, const char* label, int count) {
  const std::string reply = cloud_reply(count);
  state.counters["reply_MB"] = double(reply.size()) / 1e6;
  httplib::Server server;
  server.Post("/v1/search", [&](const httplib::Request&, httplib::Response& res) { res.set_content(reply, "application/json"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listening([&] { server.listen_after_bind(); });
  for (auto _ : state) {
    GlWindow w;
    if (!w.ok()) {
      state.SkipWithError("no OpenGL window: run under xvfb-run");
      break;
    }
    w.app->config.provider = Provider::Cloud;
    w.app->config.api_url = fmt::format("http://127.0.0.1:{}", port);
    w.app->config.load_thumbnails = false;  // no thumbnail host here
    w.app->query = "lofi beats";
    w.peak = resident_mib();
    start_search(*w.app, *w.gui);
    const auto t0 = std::chrono::steady_clock::now();
    if (!w.frames_until([&] { return !w.app->search_busy; })) state.SkipWithError("the search did not end");
    state.counters["search_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (w.app->error) std::fprintf(stderr, "search failed: %s\n", w.app->error->c_str());
    if (w.app->results.empty()) state.SkipWithError("the search listed nothing");
    for (int i = 0; i < 30; ++i) w.frame();
    peaks()[label] = w.peak;
    state.counters["peak_MiB"] = w.peak;
    state.counters["listed"] = double(w.app->results.size());
    wait_for_detached_threads(std::chrono::seconds(60));
  }
  server.stop();
  listening.join();
}
BENCHMARK_CAPTURE(BM_CloudReply, page_and_10_scrolls_220, "reply220", 220)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CloudReply, minimal_350000, "reply350000", 350000)->Iterations(1)->Unit(benchmark::kMillisecond);

void print_pair(const char* what, const std::string& name, const char* peer_what, const std::string& peer) {
  const auto a = peaks().find(name), b = peaks().find(peer);
  if (a == peaks().end() || b == peaks().end()) return;
  bench::print_mib(what, "peak resident", a->second, kGoalMiB, peer_what, b->second);
}

}  // namespace

int main(int argc, char** argv) {
  return vm::bench::run_with_ratios(argc, argv, [](const vm::bench::RatioReporter&) {
    print_pair("window through 4 searches of 40 videos with 2048 x 2048 thumbnails", "thumbs2048",
               "with 320 x 180 thumbnails", "thumbs320");
    print_pair("window through a Cloud reply of 350,000 minimal videos", "reply350000", "a reply of 220 videos",
               "reply220");
  });
}
