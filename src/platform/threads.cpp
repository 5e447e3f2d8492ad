#include "platform/threads.h"

#include <atomic>
#include <thread>

namespace vm {
namespace {

// Trivially destructible: still there for a thread that outlives main.
std::atomic<size_t> g_live{0};

// Made first on the thread, so destroyed after every thread-local the body made.
struct LiveUntilExit {
  ~LiveUntilExit() { g_live.fetch_sub(1, std::memory_order_acq_rel); }
};

}  // namespace

void start_detached_thread(std::unique_ptr<ThreadBody> body) {
  g_live.fetch_add(1, std::memory_order_acq_rel);
  try {
    std::thread([body = std::move(body)]() mutable {
      thread_local LiveUntilExit live;
      (void)live;
      body->run();
      body.reset();
    }).detach();
  } catch (...) {
    g_live.fetch_sub(1, std::memory_order_acq_rel);
    throw;
  }
}

size_t live_detached_threads() { return g_live.load(std::memory_order_acquire); }

bool wait_for_detached_threads(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (live_detached_threads() != 0) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace vm
