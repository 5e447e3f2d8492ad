// Closing the window. The close box asks the App, which closes once its changes are on disk;
// a change whose save fails (or that saves held back keep off the disk) keeps the window, which
// goes on drawing and asks what to do. Closing while workers are still busy, as the program's
// exit does it: the close settled, repaints closed, then the App, its fonts and ImGui gone,
// with the workers finishing afterwards into the closed window.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "app/app.h"
#include "app/pump.h"
#include "harness.h"
#include "platform/threads.h"
#include "press.h"
#include "../config/sample_config.h"

namespace vm {
namespace {

namespace fs = std::filesystem;
using test::Where;

constexpr std::string_view kQuestion = "velmora_close_question";

// Frames, as the program's loop draws them, until the close has settled one way or the other
// (or a minute has passed, which only a stuck test reaches).
void frames_until_settled(test::Headless& h, App& app) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  h.frame(app);
  while ((app.close_stage == CloseStage::Settling || app.close_stage == CloseStage::Retrying) &&
         std::chrono::steady_clock::now() < end) {
    flush_config_saves();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    h.frame(app);
  }
}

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
    // The program's exit, in its order: the close box, the frames that settle it.
    request_close(*app);
    frames_until_settled(*h, *app);
    EXPECT_TRUE(window_may_close(*app));
    h->repainter->close();
    app.reset();
    h.reset();
    closed.set_value();
  }
  set_thumbnail_fetcher({});
  EXPECT_TRUE(wait_for_detached_threads(std::chrono::minutes(2)));
  EXPECT_EQ(load_config().dark_mode, false);  // the last round's change reached the file
}

// The text the question's box drew in the last frame (as Headless::screen_text reads it).
std::string question_text() {
  std::string out;
  for (const test::DrawnPiece& piece : test::drawn_pieces()) {
    if (piece.window.find(kQuestion) == std::string::npos) continue;
    out += '|';
    for (char32_t c : piece.chars) {
      char buf[5] = {};
      ImTextCharToUtf8(buf, unsigned(c));
      out += buf;
    }
  }
  return out;
}

class CloseWithUnsavedChange : public ::testing::Test {
 protected:
  void SetUp() override { reset_app_hooks(); }
  // A folder in the file's place: no rename can replace it, and no read can open it.
  void block() {
    fs::remove_all(home.file());
    fs::create_directories(home.file() / "in-the-way");
  }
  void unblock() { fs::remove_all(home.file()); }
  void write_file(const AppConfig& c) {
    std::string text;
    write_config_pretty_json(c, text);
    fs::create_directories(home.file().parent_path());
    std::ofstream(home.file()) << text;
  }
  // Where one more frame lays out the question's two buttons (Retry, whatever its label
  // reads, then Close without saving): left, top, right, bottom of each.
  std::vector<std::array<float, 4>> buttons(App& app) {
    ImGuiWindow* question = test::Headless::window_like(kQuestion);
    if (!question) return {};
    std::vector<ImRect> retry, close;
    {
      test::BoxesOf a(question->GetID("###close_retry"), retry);
      test::BoxesOf b(question->GetID("###close_anyway"), close);
      h.frame(app);
    }
    std::vector<std::array<float, 4>> out;
    for (const auto* boxes : {&retry, &close})
      for (const ImRect& r : *boxes) out.push_back({r.Min.x, r.Min.y, r.Max.x, r.Max.y});
    return out;
  }
  test::ConfigHome home;
  test::Headless h;
};

// A close while a save is failing (a full disk, a file another program holds) keeps the
// window: it goes on drawing and asks, saying why. Retry with the cause still there says so
// again; Retry once the cause is gone saves and closes; Close without saving closes at once,
// the user's choice.
TEST_F(CloseWithUnsavedChange, AFailingSaveAsksAndTheAnswerDecides) {
  struct Case {
    const char* answer;
    std::function<void()> press;
    bool saved;
  };
  std::unique_ptr<App> app;
  std::unique_ptr<test::Pointer> pointer;
  const Case cases[] = {
      {"Retry once the file is free",
       [&] {
         unblock();
         ASSERT_TRUE(pointer->click("Retry", Where{kQuestion}));
       },
       true},
      {"Close without saving", [&] { ASSERT_TRUE(pointer->click("Close without saving", Where{kQuestion})); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    unblock();
    app = create_app(*h.gui);
    pointer = std::make_unique<test::Pointer>(h, *app);
    h.frame(*app);
    block();
    app->config.dark_mode = false;  // what the theme button does
    save_app_config(*app);
    request_close(*app);
    frames_until_settled(h, *app);
    ASSERT_EQ(app->close_stage, CloseStage::Asking);
    ASSERT_TRUE(app->save_failure);

    // The window stays and keeps drawing the question, with its reason (from the frame after
    // the one that opens it: the toolkit lays a box out before it shows it).
    h.frame(*app);
    for (int i = 0; i < 3; ++i) {
      h.frame(*app);
      const std::string shown = question_text();
      EXPECT_TRUE(test::has(shown, "Settings not saved:")) << shown;
      EXPECT_TRUE(test::has(shown, app->save_failure->text)) << shown;
      EXPECT_TRUE(test::has(shown, "Retry|Close without saving")) << shown;
      EXPECT_FALSE(window_may_close(*app));
    }
    const auto asked = buttons(*app);
    ASSERT_EQ(asked.size(), 2u);

    // Retry while the file is still in the way: the question stays, its buttons where they were.
    ASSERT_TRUE(pointer->click("Retry", Where{kQuestion}));
    frames_until_settled(h, *app);
    EXPECT_EQ(app->close_stage, CloseStage::Asking);
    EXPECT_EQ(buttons(*app), asked);
    EXPECT_TRUE(fs::is_directory(home.file()));

    c.press();
    frames_until_settled(h, *app);
    EXPECT_TRUE(window_may_close(*app));
    flush_config_saves();
    if (c.saved) {
      EXPECT_FALSE(load_config().dark_mode);
    } else {
      EXPECT_TRUE(fs::is_directory(home.file()));  // nothing was written over what is there
    }
  }
}

// A close while a save too large for the file is pending asks too, but offers no Retry:
// trying again would only fail again, and nothing is tried. Close without saving stands where
// it does when Retry is offered, and closes.
TEST_F(CloseWithUnsavedChange, ASaveTooLargeForTheFileAsksWithoutRetry) {
  // Where Close without saving stands beside Retry: a file in the way.
  std::array<float, 4> close_at{};
  {
    auto app = create_app(*h.gui);
    test::Pointer pointer(h, *app);
    h.frame(*app);
    block();
    app->config.dark_mode = false;
    save_app_config(*app);
    request_close(*app);
    frames_until_settled(h, *app);
    ASSERT_EQ(app->close_stage, CloseStage::Asking);
    h.frame(*app);
    const auto asked = buttons(*app);
    ASSERT_EQ(asked.size(), 2u);
    close_at = asked[1];
    ASSERT_TRUE(pointer.click("Close without saving", Where{kQuestion}));
    frames_until_settled(h, *app);
    ASSERT_TRUE(window_may_close(*app));
    unblock();
  }

  test::ScopedLimit limit(64 << 10);
  auto app = create_app(*h.gui);
  test::Pointer pointer(h, *app);
  h.frame(*app);
  ScheduleJob job = new_schedule_job();
  job.name = "Every mic";
  for (int i = 0; i < 7000; ++i) job.keywords_text += "usb mic " + std::to_string(i) + "\n";
  app->config.schedules.push_back(job);
  save_app_config(*app);
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!app->save_failure && std::chrono::steady_clock::now() < end) {
    flush_config_saves();
    h.frame(*app);
  }
  ASSERT_TRUE(app->save_failure && app->save_failure->too_large);
  const uint64_t copies = config_copies_queued();

  request_close(*app);
  frames_until_settled(h, *app);
  ASSERT_EQ(app->close_stage, CloseStage::Asking);
  h.frame(*app);
  h.frame(*app);
  const std::string shown = question_text();
  EXPECT_TRUE(test::has(shown, "Settings not saved:")) << shown;
  EXPECT_TRUE(test::has(shown, "Close without saving")) << shown;
  EXPECT_FALSE(test::has(shown, "Retry")) << shown;
  EXPECT_FALSE(pointer.click("Retry", Where{kQuestion}));
  frames_until_settled(h, *app);
  EXPECT_EQ(app->close_stage, CloseStage::Asking);
  flush_config_saves();
  EXPECT_EQ(config_copies_queued(), copies);  // nothing was tried again
  const auto asked = buttons(*app);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], close_at);

  ASSERT_TRUE(pointer.click("Close without saving", Where{kQuestion}));
  frames_until_settled(h, *app);
  EXPECT_TRUE(window_may_close(*app));
}

// A read of the file that waits until the test lets it go on.
class HeldRead {
 public:
  HeldRead() {
    ConfigFileWaits w = default_config_file_waits();
    w.read.between.assign(1, std::chrono::milliseconds(100));
    w.read.wait = [this](std::chrono::milliseconds) {
      std::unique_lock lock(mutex_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !holding_; });
    };
    set_config_file_waits(std::move(w));
  }
  ~HeldRead() {
    release();
    set_config_file_waits(default_config_file_waits());
  }
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
    held_from_ = waiting_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  // Until a read waits since hold().
  void wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ > held_from_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  int waiting_ = 0, held_from_ = 0;
};

// Saves held back since the start (the file could not be opened) keep what the user changed
// meanwhile off the disk: a close then asks too. Its Retry reads the file again while the
// window goes on drawing, the question turning a spinner with its buttons in place; a file
// still held says so again; once free, what changed goes on top of the file's record, is
// saved, and the window closes. Without a change a close asks nothing.
TEST_F(CloseWithUnsavedChange, SavesHeldBackAskToo) {
  HeldRead read;
  {
    block();
    auto app = create_app(*h.gui, load_app_start());
    frames_until_settled(h, *app);
    while (app->config_rereading) h.frame(*app);
    ASSERT_TRUE(app->config_held);
    request_close(*app);
    frames_until_settled(h, *app);
    EXPECT_TRUE(window_may_close(*app));
  }

  block();
  auto app = create_app(*h.gui, load_app_start());
  test::Pointer pointer(h, *app);
  while (app->config_rereading) h.frame(*app);
  ASSERT_TRUE(app->config_held);
  app->config.dark_mode = false;  // what the theme button does
  save_app_config(*app);
  request_close(*app);
  frames_until_settled(h, *app);
  ASSERT_EQ(app->close_stage, CloseStage::Asking);
  h.frame(*app);
  h.frame(*app);
  std::string shown = question_text();
  EXPECT_TRUE(test::has(shown, "Settings not saved:")) << shown;
  EXPECT_TRUE(test::has(shown, config_held_text(*app->config_held))) << shown;
  EXPECT_TRUE(test::has(shown, "Retry|Close without saving")) << shown;
  const auto asked = buttons(*app);
  ASSERT_EQ(asked.size(), 2u);

  // Retry: the read waits (another program still holds the file) and the window draws on.
  read.hold();
  ASSERT_TRUE(pointer.click("Retry", Where{kQuestion}));
  read.wait_until_held();
  for (int i = 0; i < 3; ++i) {
    h.frame(*app);
    shown = question_text();
    EXPECT_EQ(app->close_stage, CloseStage::Retrying);
    EXPECT_TRUE(test::has(shown, "Saving...|Close without saving")) << shown;
    EXPECT_EQ(buttons(*app), asked);
  }
  read.release();
  frames_until_settled(h, *app);
  EXPECT_EQ(app->close_stage, CloseStage::Asking);  // still held

  AppConfig stored = app_config_default();
  stored.api_url = "http://127.0.0.1:9";
  stored.device_id = "vl-00000000000000000000000000abcdef";
  stored.proxy_country = "Germany";
  HistoryEntry kept;
  kept.query = "kept";
  stored.history.push_back(kept);
  unblock();
  write_file(stored);
  ASSERT_TRUE(pointer.click("Retry", Where{kQuestion}));
  frames_until_settled(h, *app);
  EXPECT_TRUE(window_may_close(*app));
  const AppConfig saved = load_config();
  EXPECT_FALSE(saved.dark_mode);
  EXPECT_EQ(saved.proxy_country, "Germany");
  EXPECT_EQ(saved.history, stored.history);
}

}  // namespace
}  // namespace vm
