#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace vm {
namespace {

using namespace std::chrono_literals;

// Sets its flag from its destructor, slowly, so a wait that returned too early shows.
struct SlowToGo {
  std::shared_ptr<std::atomic<bool>> gone;
  ~SlowToGo() {
    if (!gone) return;
    std::this_thread::sleep_for(50ms);
    gone->store(true);
  }
  SlowToGo(std::shared_ptr<std::atomic<bool>> g) : gone(std::move(g)) {}
  SlowToGo(SlowToGo&& o) noexcept : gone(std::move(o.gone)) {}
};

TEST(DetachedThreads, CountUntilTheBodyItsCapturesAndItsThreadLocalsAreGone) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto capture_gone = std::make_shared<std::atomic<bool>>(false);
  auto local_gone = std::make_shared<std::atomic<bool>>(false);
  ASSERT_EQ(live_detached_threads(), 0u);
  start_detached_thread([release, keep = SlowToGo(capture_gone), local_gone] {
    thread_local SlowToGo local(nullptr);
    local.gone = local_gone;
    while (!release->load()) std::this_thread::sleep_for(1ms);
  });
  EXPECT_EQ(live_detached_threads(), 1u);
  EXPECT_FALSE(wait_for_detached_threads(30ms));  // held: the wait gives up
  release->store(true);
  ASSERT_TRUE(wait_for_detached_threads(30s));
  EXPECT_TRUE(capture_gone->load());
  EXPECT_TRUE(local_gone->load());
  EXPECT_EQ(live_detached_threads(), 0u);
}

TEST(DetachedThreads, ManyAtOnceAreAllWaitedFor) {
  auto done = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 32; ++i) {
    start_detached_thread([done] {
      std::this_thread::sleep_for(5ms);
      done->fetch_add(1);
    });
  }
  ASSERT_TRUE(wait_for_detached_threads(30s));
  EXPECT_EQ(done->load(), 32);
}

}  // namespace
}  // namespace vm
