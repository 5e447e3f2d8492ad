// Result thumbnails: decoded no larger than their place, kept within a byte budget that lets
// go of the least recently drawn first (textures freed), and one let go that is drawn again
// is fetched once more, never once a frame.
#include "app/thumbnail_cache.h"

#include <fmt/format.h>
#include <httplib.h>
#include <turbojpeg.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "app/pump.h"
#include "harness.h"
#include "platform/threads.h"

namespace vm {
namespace {

VideoResult video(const std::string& id, const std::string& title) {
  VideoResult v;
  v.video_id = id;
  v.title = title;
  v.url = "https://www.youtube.com/watch?v=" + id;
  v.thumbnail_url = "https://i.ytimg.com/vi/" + id + "/mqdefault.jpg";
  return v;
}

SearchResponse response(std::vector<VideoResult> videos) {
  SearchResponse r;
  r.provider_label = "Direct";
  r.query = "lofi beats";
  for (size_t i = 0; i < videos.size(); ++i) videos[i].position = videos[i].rank = i + 1;
  r.videos = std::move(videos);
  return r;
}

// A picture of the size a thumbnail is drawn at.
ColorImage drawn_size_picture() {
  const ImageSize box = thumbnail_pixels();
  return ColorImage{box.width, box.height, std::vector<uint8_t>(size_t(box.width) * box.height * 4, 200)};
}

class Thumbnails : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_app_hooks();
    // Fetches are counted by address and bring nothing: the test hands the pictures over.
    set_thumbnail_fetcher([this](const std::string& url, ImageSize) -> std::optional<ColorImage> {
      std::lock_guard lock(mutex);
      ++fetches[url];
      return std::nullopt;
    });
    app = create_app(*h.gui);
    app->config.api_url = "http://127.0.0.1:9";
    app->config.auth_token = "tok";  // signed in: the Search tab and its rows are drawn
    app->config.load_thumbnails = true;
  }
  void TearDown() override {
    EXPECT_TRUE(wait_for_detached_threads(std::chrono::seconds(60)));
    set_thumbnail_fetcher({});
  }
  void finish(std::vector<VideoResult> videos) {
    app->sender.send(SearchFinished{response(std::move(videos))});
    poll_worker_messages(*app, *h.gui);
  }
  // A frame, and the fetches it started done.
  void frame() {
    h.frame(*app);
    ASSERT_TRUE(wait_for_detached_threads(std::chrono::seconds(60)));
  }
  int fetched(const std::string& id) {
    EXPECT_TRUE(wait_for_detached_threads(std::chrono::seconds(60)));
    std::lock_guard lock(mutex);
    return fetches[video(id, "").thumbnail_url];
  }
  void arrives(const std::string& id) {
    app->sender.send(ThumbnailLoaded{id, drawn_size_picture()});
    poll_worker_messages(*app, *h.gui);
  }
  bool held(const std::string& id) const { return app->thumbnails.texture(id) != nullptr; }
  static uint64_t one() { return uint64_t{thumbnail_pixels().width} * thumbnail_pixels().height * 4; }

  test::ConfigHome home;
  test::Headless h;
  std::unique_ptr<App> app;
  std::mutex mutex;
  std::map<std::string, int> fetches;
};

// Rows drawn in turn, then pictures arriving past the budget: the ones drawn longest ago go
// first, their textures freed, while those drawn in the latest frame or just arrived stay.
TEST_F(Thumbnails, PastTheBudgetTheLeastRecentlyDrawnGoFirst) {
  app->thumbnails.budget_bytes = 3 * one();
  for (const char* id : {"a", "b", "c"}) arrives(id);
  auto draw_frame = [&](std::initializer_list<const char*> ids) {
    begin_thumbnail_frame(*app);
    for (const char* id : ids) thumbnail_to_draw(*app, video(id, ""));
  };
  draw_frame({"a"});
  draw_frame({"b"});
  draw_frame({"c"});
  draw_frame({"a"});  // a is now the most recently drawn, b the least
  const int destroyed = h.textures->destroyed;

  struct Step {
    const char* arriving;
    std::vector<std::string> held, gone;
  } steps[] = {
      {"d", {"a", "c", "d"}, {"b"}},
      {"e", {"a", "d", "e"}, {"b", "c"}},
      {"f", {"a", "d", "e", "f"}, {"b", "c"}},  // all drawn in the latest frame or since: over, kept
  };
  for (const Step& s : steps) {
    arrives(s.arriving);
    for (const std::string& id : s.held) EXPECT_TRUE(held(id)) << s.arriving << ": " << id;
    for (const std::string& id : s.gone) {
      EXPECT_FALSE(held(id)) << s.arriving << ": " << id;
      EXPECT_FALSE(app->thumbnails.requested.count(id)) << id;  // a later search asks for it again
    }
    EXPECT_EQ(h.textures->destroyed, destroyed + int(s.gone.size())) << s.arriving;
  }
  EXPECT_EQ(app->thumbnails.held_bytes(), 4 * one());
}

// Searches of new videos, one after the other: what is held stays within the budget, and
// a later search that lists a video whose thumbnail went fetches it again.
TEST_F(Thumbnails, SearchesOfNewVideosStayWithinTheBudget) {
  app->thumbnails.budget_bytes = 50 * one();
  for (int search = 0; search < 4; ++search) {
    std::vector<VideoResult> videos;
    for (int i = 0; i < 40; ++i) videos.push_back(video(fmt::format("s{}v{:02d}", search, i), "t"));
    finish(videos);
    frame();
    for (const VideoResult& v : videos) arrives(v.video_id);
    frame();
    EXPECT_LE(app->thumbnails.held_bytes(), app->thumbnails.budget_bytes) << "search " << search;
  }
  EXPECT_FALSE(held("s0v00"));
  finish({video("s0v00", "t")});
  EXPECT_EQ(fetched("s0v00"), 2);
}

// A row whose thumbnail went while the filter hid it is fetched once more when the filter
// is cleared, and frames after that ask for nothing.
TEST_F(Thumbnails, OneLetGoIsFetchedOnceMoreWhenItsRowIsDrawnAgain) {
  app->thumbnails.budget_bytes = 2 * one();
  finish({video("alphaVIDEO1", "alpha"), video("betaVIDEO01", "beta"), video("gammaVIDEO1", "gamma")});
  arrives("alphaVIDEO1");
  arrives("betaVIDEO01");
  frame();
  ASSERT_TRUE(held("alphaVIDEO1"));
  app->results_filter = "beta";
  frame();
  frame();
  const int destroyed = h.textures->destroyed;
  arrives("gammaVIDEO1");  // a late fetch: past the budget
  EXPECT_FALSE(held("alphaVIDEO1"));
  EXPECT_TRUE(held("betaVIDEO01"));
  EXPECT_EQ(h.textures->destroyed, destroyed + 1);
  EXPECT_EQ(fetched("alphaVIDEO1"), 1);

  app->results_filter.clear();
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(fetched("alphaVIDEO1"), 2);
  arrives("alphaVIDEO1");
  frame();
  EXPECT_TRUE(held("alphaVIDEO1"));
  EXPECT_EQ(fetched("alphaVIDEO1"), 2);
  EXPECT_EQ(fetched("betaVIDEO01"), 1);
}

// A 2048 x 2048 JPEG (as a thumbnail host may send) arrives as a texture of the size it is
// drawn at.
TEST_F(Thumbnails, AreDecodedNoLargerThanDrawn) {
  std::vector<uint8_t> rgb(size_t(2048) * 2048 * 3, 90);
  tjhandle tj = tjInitCompress();
  unsigned char* data = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(tj, rgb.data(), 2048, 0, 2048, TJPF_RGB, &data, &size, TJSAMP_420, 80, 0), 0);
  const std::string jpeg(reinterpret_cast<char*>(data), size);
  tjFree(data);
  tjDestroy(tj);

  httplib::Server server;
  server.Get("/big.jpg", [&](const httplib::Request&, httplib::Response& res) { res.set_content(jpeg, "image/jpeg"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  test::ServerThread running(server);
  set_thumbnail_fetcher([](const std::string& url, ImageSize box) { return fetch_thumbnail(url, false, box); });

  VideoResult v = video("bigVIDEO001", "big");
  v.thumbnail_url = fmt::format("http://127.0.0.1:{}/big.jpg", port);
  finish({v});
  ASSERT_TRUE(wait_for_detached_threads(std::chrono::seconds(60)));
  poll_worker_messages(*app, *h.gui);
  const Texture* t = app->thumbnails.texture("bigVIDEO001");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width(), thumbnail_pixels().width);
  EXPECT_EQ(t->height(), thumbnail_pixels().height);
}

}  // namespace
}  // namespace vm
