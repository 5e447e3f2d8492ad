#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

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

// A thread-local's part of the same: its destructor reads nothing of its own, since MinGW's
// emulated thread-locals may give a thread's storage back before their destructors run.
std::atomic<bool> g_local_gone{false};
struct SlowToGoLocal {
  ~SlowToGoLocal() {
    std::this_thread::sleep_for(50ms);
    g_local_gone.store(true);
  }
};

TEST(DetachedThreads, CountUntilTheBodyItsCapturesAndItsThreadLocalsAreGone) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto capture_gone = std::make_shared<std::atomic<bool>>(false);
  g_local_gone.store(false);
  ASSERT_EQ(live_detached_threads(), 0u);
  start_detached_thread([release, keep = SlowToGo(capture_gone)] {
    thread_local SlowToGoLocal local;
    (void)local;
    while (!release->load()) std::this_thread::sleep_for(1ms);
  });
  EXPECT_EQ(live_detached_threads(), 1u);
  EXPECT_FALSE(wait_for_detached_threads(30ms));  // held: the wait gives up
  release->store(true);
  ASSERT_TRUE(wait_for_detached_threads(30s));
  EXPECT_TRUE(capture_gone->load());
  EXPECT_TRUE(g_local_gone.load());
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

// The helper runs the job beside the caller's own: `here` waits until `beside` has begun
// elsewhere, which only a second thread can do. Woken ahead or not, each call runs each job
// once, and the helper goes a short while after the last.
TEST(RunBeside, TheHelperRunsOneJobWhileTheCallerRunsTheOther) {
  for (bool woken_ahead : {false, true, false, true}) {
    if (woken_ahead) wake_helper();
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> begun{false};
    std::thread::id ran_on;
    int beside_runs = 0, here_runs = 0;
    run_beside(
        [&] {
          ++beside_runs;
          ran_on = std::this_thread::get_id();
          begun.store(true);
        },
        [&] {
          ++here_runs;
          const auto until = std::chrono::steady_clock::now() + 30s;
          while (!begun.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        });
    EXPECT_EQ(beside_runs, 1);
    EXPECT_EQ(here_runs, 1);
    EXPECT_NE(ran_on, caller) << "woken ahead: " << woken_ahead;
  }
  EXPECT_TRUE(wait_for_detached_threads(30s));  // the helper leaves once idle
}

// An exception from the caller's own job leaves only once the helper's job, which may use
// the caller's data, has finished or been dropped.
TEST(RunBeside, AFailureHereWaitsForTheJobBeside) {
  for (int round = 0; round < 20; ++round) {
    if (round % 2) wake_helper();
    std::atomic<int> begun{0}, ended{0};
    bool thrown = false;
    try {
      run_beside(
          [&] {
            ++begun;
            std::this_thread::sleep_for(5ms);
            ++ended;
          },
          [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
            throw std::runtime_error("here failed");
          });
    } catch (const std::runtime_error&) {
      thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(begun.load(), ended.load()) << "round " << round;
  }
}

// Callers on many threads at once: the one helper serves one of them, every other runs both
// jobs itself, and none waits for a job nobody runs.
TEST(RunBeside, ManyCallersAtOnceEachRunBothJobsOnce) {
  std::atomic<int> beside{0}, here{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (i % 7 == 0) wake_helper();
        std::atomic<int> mine{0};  // the two jobs may run at once
        run_beside([&] { ++mine, ++beside; }, [&] { ++mine, ++here; });
        EXPECT_EQ(mine.load(), 2);
      }
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(beside.load(), 1200);
  EXPECT_EQ(here.load(), 1200);
}

}  // namespace
}  // namespace vm
