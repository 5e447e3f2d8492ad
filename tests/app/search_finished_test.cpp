/*
 * Tests what the app does when a search's reply reaches it: a failure, a refused session, an empty
 * or cut page, a found target with its automatic QA check, and the thumbnails that follow. SetUp
 * marks a search as running and installs a hook that records QA checks instead of starting them;
 * finish() sends SearchFinished through the app's sender and pumps once, the same path a worker's
 * reply takes. The thumbnail tests build PNG and WebP pictures in memory and serve them from a
 * loopback httplib server.
 */
#include <fmt/format.h>
#include <httplib.h>
#include <stb_image_write.h>
#include <webp/encode.h>

#include <gtest/gtest.h>

#include "app/pump.h"
#include "harness.h"

namespace vm {
namespace {

// Position and rank are both n, and the id is "vid" plus eight digits, so video(3) has the id
// vid00000003 that the target tests match; the default thumbnail URL points at the same loopback
// port as the api_url set in SetUp.
VideoResult video(int n, std::string thumb = "http://127.0.0.1:9/none.jpg") {
  VideoResult v;
  v.position = v.rank = uint64_t(n);
  v.video_id = fmt::format("vid{:08d}", n);  // 11 characters
  v.title = fmt::format("Video number {}", n);
  v.url = "https://www.youtube.com/watch?v=" + v.video_id;
  v.thumbnail_url = std::move(thumb);
  return v;
}

// The 1234 ms elapsed shows in the status text as "1.2s".
SearchResponse response(std::vector<VideoResult> videos) {
  SearchResponse r;
  r.provider_label = "Direct";
  r.location_label = "Direct (Local IP)";
  r.route_label = "Local";
  r.total_elapsed_ms = 1234;
  r.http_status = 200;
  r.query = "lofi beats";
  r.videos = std::move(videos);
  return r;
}

// SetUp resets the hooks before installing the one that records each check into qa, then marks a
// search as running so that tests can see finish() clear search_busy and search_started.
class SearchDone : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_app_hooks();
    app_hooks().start_qa_check = [this](App&, GuiContext&, const QaCheckStart& o) { qa.push_back(o); };
    app = create_app(*h.gui);
    app->config.api_url = "http://127.0.0.1:9";
    app->config.auth_token = "tok";
    app->config.load_thumbnails = false;
    app->search_busy = true;
    app->search_started = SteadyClock::now();
  }
  // The message is applied by the poll_worker_messages call on the next line, so its effects are
  // visible as soon as finish() returns.
  void finish(Result<SearchResponse> r) {
    app->sender.send(SearchFinished{std::move(r)});
    poll_worker_messages(*app, *h.gui);
  }

  test::ConfigHome home;
  test::Headless h;
  std::unique_ptr<App> app;
  std::vector<QaCheckStart> qa;
};

// The old list and last query stay, no history entry is added, and the session token is kept.
TEST_F(SearchDone, AFailureKeepsTheOldResultsAndShowsTheText) {
  app->results = {video(1)};
  app->last_query = "old";
  finish(fail("YouTube returned HTTP 429 Too Many Requests"));
  EXPECT_FALSE(app->search_busy);
  EXPECT_FALSE(app->search_started);
  EXPECT_EQ(app->error, "YouTube returned HTTP 429 Too Many Requests");
  EXPECT_EQ(app->results.size(), 1u);
  EXPECT_EQ(app->last_query, "old");
  EXPECT_TRUE(app->config.history.empty());
  EXPECT_EQ(app->config.auth_token, "tok");
}

// This message clears the token and goes to sign_in_error, not to error.
TEST_F(SearchDone, ARefusedSessionSignsOut) {
  finish(fail("Please sign in to use Velmora Cloud."));
  EXPECT_TRUE(app->config.auth_token.empty());
  EXPECT_EQ(app->sign_in_error, "Please sign in to use Velmora Cloud.");
  EXPECT_FALSE(app->error);
}

// Thumbnails are on here, yet nothing is requested because the list is empty.
TEST_F(SearchDone, NoVideosStillMakesAHistoryEntry) {
  app->error = "older error";
  app->results = {video(1)};
  app->config.load_thumbnails = true;
  finish(response({}));
  EXPECT_TRUE(app->results.empty());
  EXPECT_FALSE(app->error);
  ASSERT_EQ(app->config.history.size(), 1u);
  const HistoryEntry& e = app->config.history[0];
  EXPECT_FALSE(e.found);
  EXPECT_EQ(e.total_results, 0u);
  EXPECT_FALSE(e.rank);
  EXPECT_EQ(app->status->text, "Fetched 0 YouTube results in 1.2s");
  EXPECT_TRUE(app->thumbnails.requested.empty());
  EXPECT_TRUE(qa.empty());
}

// A page that named more videos than a search lists: the status line and the results'
// header tell the user how many it held and how many are listed; a search that was not
// cut says nothing of the kind.
TEST_F(SearchDone, APageCutToTheFirstVideosIsTold) {
  // in_page becomes videos_in_page; pill says whether the results' header shows "1,000 of 350,000
  // listed".
  struct Case {
    uint64_t in_page;
    std::string status;
    bool pill;
  } cases[] = {
      {350000,
       "Fetched 1000 YouTube results in 1.2s. The results page held 350,000 videos; the first 1,000 are listed.",
       true},
      {1000, "Fetched 1000 YouTube results in 1.2s", false},
  };
  for (const Case& c : cases) {
    std::vector<VideoResult> videos;
    for (int i = 1; i <= 1000; ++i) videos.push_back(video(i));
    SearchResponse r = response(std::move(videos));
    r.videos_in_page = c.in_page;
    // Set again on each pass because the previous finish() cleared it.
    app->search_busy = true;
    finish(std::move(r));
    EXPECT_EQ(app->status->text, c.status);
    EXPECT_EQ(app->config.history.front().total_results, 1000u);
    const std::string shown = h.frame_text(*app);
    EXPECT_TRUE(test::has(shown, "1000 total")) << shown;
    EXPECT_EQ(test::has(shown, "1,000 of 350,000 listed"), c.pill) << c.in_page;
  }
}

TEST_F(SearchDone, AFoundTargetIsRecordedAndCheckedAutomatically) {
  // The spaces are trimmed in the history entry, and the id in the link is matched exactly to the
  // third video, giving rank 3.
  app->target_input = "  https://www.youtube.com/watch?v=vid00000003&t=4s  ";
  // Set just before finish(), so the entry records the setting at the moment the reply is applied.
  app->config.request_mode = RequestMode::Browser;  // the setting now, whatever ran
  app->sort_order = SortOrder::ViewCount;
  app->config.auto_qa = true;
  finish(response({video(1), video(2), video(3), video(4)}));
  EXPECT_EQ(app->last_query, "lofi beats");
  ASSERT_TRUE(app->last_diagnostics);
  EXPECT_EQ(app->last_diagnostics->location_label, "Direct (Local IP)");
  EXPECT_EQ(app->last_diagnostics->http_status, 200);

  ASSERT_EQ(app->config.history.size(), 1u);
  const HistoryEntry& e = app->config.history[0];
  EXPECT_TRUE(e.found);
  EXPECT_EQ(e.rank, 3u);
  EXPECT_EQ(e.total_results, 4u);
  EXPECT_EQ(e.target_input, "https://www.youtube.com/watch?v=vid00000003&t=4s");
  EXPECT_EQ(e.matched_title, "Video number 3");
  EXPECT_EQ(e.matched_video_id, "vid00000003");
  EXPECT_EQ(e.match_reason, "Exact Video ID");
  EXPECT_EQ(e.proxy_country, "Direct (Local IP)");
  EXPECT_EQ(e.request_mode, RequestMode::Browser);
  EXPECT_EQ(e.elapsed_ms, 1234u);
  EXPECT_EQ(e.timestamp.size(), 19u);
  // Reads the saved config back, so the entry was written by finish() itself.
  EXPECT_EQ(load_config().history.size(), 1u);  // saved at once
  EXPECT_EQ(app->status->text, "Fetched 4 YouTube results in 1.2s");

  ASSERT_EQ(qa.size(), 1u);
  EXPECT_EQ(qa[0].video_id, "vid00000003");
  EXPECT_EQ(qa[0].rank, 3u);
  EXPECT_EQ(qa[0].title, "Video number 3");
  EXPECT_EQ(qa[0].keyword, "lofi beats");
  EXPECT_EQ(qa[0].sort, SortOrder::ViewCount);
  EXPECT_FALSE(qa[0].batch_row);
  EXPECT_EQ(qa[0].source, QaSource::Youtube);
}

// The first finish() records a found target without starting a check; the second has a blank
// target, so nothing is found. history[0] is the newer entry, and qa stays empty across both.
TEST_F(SearchDone, NoAutomaticCheckWhenOffOrNothingToFind) {
  app->config.auto_qa = false;
  app->target_input = "vid00000001";
  finish(response({video(1)}));
  EXPECT_TRUE(app->config.history[0].found);
  app->config.auto_qa = true;
  app->target_input = "   ";
  finish(response({video(1)}));
  EXPECT_FALSE(app->config.history[0].found);
  EXPECT_TRUE(qa.empty());
}

// Every RGBA byte is 200, giving a flat picture whose bytes depend only on its size.
std::string flat_png(int w, int h) {
  const std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 200);
  std::string out;
  stbi_write_png_to_func([](void* c, void* d, int n) { static_cast<std::string*>(c)->append(static_cast<char*>(d), n); },
                         &out, w, h, 4, px.data(), w * 4);
  return out;
}

std::string tiny_png() { return flat_png(1, 1); }

// libwebp returns a buffer it allocated; it is copied into the string before WebPFree releases it.
std::string webp_of(int w, int h) {
  const std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 200);
  uint8_t* data = nullptr;
  const size_t n = WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &data);
  std::string out(reinterpret_cast<char*>(data), n);
  WebPFree(data);
  return out;
}

// Only status 200 with a readable picture passes: 2048 on a side is accepted and 2049 in either
// direction is refused, for PNG and WebP alike; an HTML body and a PNG cut to 30 bytes are
// refused.
TEST(ThumbnailLimits, StatusFormatAndSizeFromTheHeader) {
  struct Case {
    const char* name;
    uint16_t status;
    std::string body;
    bool picture;
  };
  const Case cases[] = {
      {"a picture", 200, flat_png(4, 3), true},
      {"2048 wide", 200, flat_png(2048, 1), true},
      {"2049 wide", 200, flat_png(2049, 1), false},
      {"2049 high", 200, flat_png(1, 2049), false},
      {"a WebP 2048 high", 200, webp_of(1, 2048), true},
      {"a WebP 2049 wide", 200, webp_of(2049, 1), false},
      {"status 404", 404, flat_png(4, 3), false},
      {"status 302", 302, flat_png(4, 3), false},
      {"an HTML page", 200, "<html>not a picture</html>", false},
      {"a cut picture", 200, flat_png(4, 3).substr(0, 30), false},
  };
  for (const Case& c : cases) EXPECT_EQ(thumbnail_from_reply(c.status, c.body).has_value(), c.picture) << c.name;
  EXPECT_EQ(thumbnail_from_reply(200, flat_png(4, 3))->width, 4u);
}

// Two rules are checked separately: fetch_thumbnail with its default arguments refuses plain http
// before any request is made, and passing false lifts only that rule, leaving the byte cap in
// force.
TEST(ThumbnailLimits, OnlyHttpsAndAtMostTwoMebibytes) {
  httplib::Server server;
  std::atomic<int> hits{0};
  const std::string small = flat_png(2, 2);
  // A picture padded past the cap (bytes after the end of a PNG are ignored by decoders).
  const std::string big = small + std::string(kThumbnailMaxBytes, '\0');
  server.Get("/small.png", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content(small, "image/png");
  });
  server.Get("/big.png", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content(big, "image/png");
  });
  // bind_to_any_port picks a free port, and ServerThread keeps the server running for the rest of
  // the test.
  const int port = server.bind_to_any_port("127.0.0.1");
  test::ServerThread running(server);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  http_global_init();

  // hits stays 0, so no request was sent.
  EXPECT_FALSE(fetch_thumbnail(base + "/small.png"));  // plain http: never requested
  EXPECT_EQ(hits, 0);
  EXPECT_TRUE(fetch_thumbnail(base + "/small.png", false));
  EXPECT_FALSE(fetch_thumbnail(base + "/big.png", false));
  // Two hits: the big reply was fetched and refused after it arrived.
  EXPECT_EQ(hits, 2);
  // The first small.size()+1000 bytes of big still decode, so the refusal at the fetch comes from
  // the reply's byte count, not from the picture.
  EXPECT_TRUE(thumbnail_from_reply(200, big.substr(0, small.size() + 1000)));  // the picture itself decodes
}

// Thumbnails are fetched over https only; these tests serve them on loopback http through
// the same fetch with that one rule lifted.
struct LoopbackThumbnails {
  // The fetcher is replaced for the object's lifetime; the destructor passes an empty function to
  // set_thumbnail_fetcher.
  LoopbackThumbnails() {
    set_thumbnail_fetcher([](const std::string& url, ImageSize box) { return fetch_thumbnail(url, false, box); });
  }
  ~LoopbackThumbnails() { set_thumbnail_fetcher({}); }
};

TEST_F(SearchDone, ThumbnailsArriveForPicturesOnlyAndAreAskedForOnce) {
  LoopbackThumbnails loopback;
  httplib::Server server;
  std::atomic<int> hits{0};
  const std::string png = tiny_png();
  server.Get("/ok.png", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content(png, "image/png");
  });
  server.Get("/html.png", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("<html>not a picture</html>", "text/html");
  });
  server.Get("/missing.png", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.status = 404;
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  test::ServerThread running(server);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  app->config.load_thumbnails = true;
  const std::vector<VideoResult> vids = {video(1, base + "/ok.png"), video(2, base + "/html.png"),
                                         video(3, base + "/missing.png")};
  finish(response(vids));
  // All three URLs are requested by the finish() call itself.
  EXPECT_EQ(app->thumbnails.requested.size(), 3u);
  // Three results: three workers of one picture each; only the picture arrives. A fast
  // worker's message may already have been applied by the same pump call that started it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Pumps until the server has seen three requests and the picture's slot exists, giving up after
  // 60 s.
  while ((hits < 3 || !app->thumbnails.slots.count("vid00000001")) && std::chrono::steady_clock::now() < deadline) {
    poll_worker_messages(*app, *h.gui);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(hits, 3);
  // The pause and one more pump give the HTML and 404 replies time to be applied, so the count of
  // one slot below shows they made none.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  poll_worker_messages(*app, *h.gui);
  ASSERT_EQ(app->thumbnails.slots.size(), 1u);
  // The texture is named "thumb_" followed by the video id.
  EXPECT_EQ(app->thumbnails.slots.at("vid00000001").texture->name(), "thumb_vid00000001");

  // The same results again ask for nothing.
  finish(response(vids));
  // hits is still 3 after the pause: ids already in requested are not fetched again.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(hits, 3);
}

}  // namespace
}  // namespace vm
