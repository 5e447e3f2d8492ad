// Closing the window while workers are still busy, the way the program's exit does it:
// the settings written, repaints closed, then the App, its fonts and ImGui gone, with the
// workers finishing afterwards into the closed window. Many times over, so that the
// sanitizer build sees any use of what the close freed.
#include <gtest/gtest.h>

#include <future>

#include "app/app.h"
#include "app/pump.h"
#include "harness.h"
#include "platform/threads.h"

namespace vm {
namespace {

TEST(Closing, WithWorkersInFlightLeavesThemNothingFreed) {
  test::ConfigHome home;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // Pictures that arrive only once the window is gone.
    std::promise<void> closed;
    std::shared_future<void> window_gone = closed.get_future().share();
    set_thumbnail_fetcher([window_gone](const std::string&, ImageSize) -> std::optional<ColorImage> {
      window_gone.wait();
      return ColorImage{1, 1, std::vector<uint8_t>(4, 255)};
    });
    auto h = std::make_unique<test::Headless>();
    auto app = create_app(*h->gui);
    app->config.load_thumbnails = true;
    for (int i = 0; i < 8; ++i) {
      VideoResult v;
      v.video_id = "video" + std::to_string(i);
      v.thumbnail_url = "https://i.ytimg.com/vi/" + v.video_id + "/hq.jpg";
      app->results.push_back(v);
    }
    for (auto& piece : plan_thumbnail_requests(*app))
      spawn_worker([piece = std::move(piece), link = app->unbound_link(*h->gui)]() mutable {
        thumbnail_worker(std::move(piece), std::move(link));
      });
    app->config.dark_mode = round % 2 == 0;
    save_app_config(*app);
    h->frame(*app);
    // The program's exit, in its order.
    EXPECT_FALSE(save_app_config_at_exit(*app, std::chrono::milliseconds(0)));
    h->repainter->close();
    app.reset();
    h.reset();
    closed.set_value();
  }
  set_thumbnail_fetcher({});
  EXPECT_TRUE(wait_for_detached_threads(std::chrono::minutes(2)));
  EXPECT_EQ(load_config().dark_mode, false);  // the last round's change reached the file
}

}  // namespace
}  // namespace vm
