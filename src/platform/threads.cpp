#include "platform/threads.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "platform/memory.h"

namespace vm {
namespace {

// Trivially destructible: still there for a thread that outlives main.
std::atomic<size_t> g_live{0};

// Made first on the thread, so destroyed after every thread-local the body made. Its
// destructor reads nothing of its own: MinGW's emulated thread-locals may give a thread's
// storage back before their destructors run.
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
      // What the work freed, with nothing of it held any more, before the thread stops
      // counting: whoever waits for the workers finds it done.
      end_of_work();
    }).detach();
  } catch (...) {
    g_live.fetch_sub(1, std::memory_order_acq_rel);
    throw;
  }
}

namespace {

// A job for run_beside's helper: whoever takes it first runs it. The helper holds only this
// once the call has returned, so a helper that comes late finds it taken and touches
// nothing else.
struct Handoff {
  std::atomic<int> taken{0};  // 1: by the helper, 2: by the caller
  const std::function<void()>* job = nullptr;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;

  bool take(int by) {
    int free = 0;
    return taken.compare_exchange_strong(free, by, std::memory_order_acq_rel);
  }
  void run_on_helper() {
    if (!take(1)) return;
    (*job)();
    std::lock_guard lock(mutex);
    done = true;
    cv.notify_one();
  }
};

// The helper thread, kept a little while after each job: starting a thread costs tens of
// microseconds, which a read in parts would otherwise pay every time. Never destroyed.
struct Helper {
  std::mutex mutex;
  std::condition_variable cv;
  bool running = false;  // a helper thread is there
  bool waiting = false;  // asleep until a job comes
  bool spin = false;     // asked to stay awake: a job is on its way
  std::shared_ptr<Handoff> next;
  std::atomic<bool> has_next{false};  // `next` is set (read while awake, without the lock)
};
Helper& helper() {
  static auto* h = new Helper;
  return *h;
}
constexpr std::chrono::milliseconds kHelperStays{50};
// How long a helper asked to stay awake (or just done with a job) waits for the next without
// sleeping: waking a sleeping thread costs about as much as a short job.
constexpr std::chrono::milliseconds kHelperSpins{2};

void pause_briefly() {
#if defined(__SSE2__) || defined(_M_X64)
  _mm_pause();
#endif
}

// Runs jobs until none comes for a while.
void serve(Helper& h) {
  std::unique_lock lock(h.mutex);
  for (;;) {
    if (!h.next && h.spin) {
      h.spin = false;
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + kHelperSpins;
      while (!h.has_next.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
        for (int k = 0; k < 64; ++k) pause_briefly();
      lock.lock();
    }
    if (!h.next) {
      h.waiting = true;
      const bool woken = h.cv.wait_for(lock, kHelperStays, [&] { return h.next != nullptr || h.spin; });
      h.waiting = false;
      if (!woken) {
        h.running = false;
        return;
      }
      continue;
    }
    std::shared_ptr<Handoff> job = std::move(h.next);
    h.has_next.store(false, std::memory_order_relaxed);
    lock.unlock();
    job->run_on_helper();
    job.reset();
    lock.lock();
    // Jobs often come in runs: stay awake a moment for the next.
    h.spin = true;
  }
}

// Starts the helper thread, which first runs `first` (if any). Under h.mutex.
void start_helper(Helper& h, std::shared_ptr<Handoff> first) {
  h.running = true;
  try {
    start_detached_thread([first = std::move(first), &h]() mutable {
      if (first) first->run_on_helper();
      first.reset();
      serve(h);
    });
  } catch (const std::system_error&) {
    h.running = false;  // no thread to be had: the caller runs every job itself
  }
}

}  // namespace

void wake_helper() {
  Helper& h = helper();
  std::lock_guard lock(h.mutex);
  h.spin = true;
  if (!h.running)
    start_helper(h, nullptr);
  else if (h.waiting)
    h.cv.notify_one();
}

void run_beside(const std::function<void()>& beside, const std::function<void()>& here) {
  auto handoff = std::make_shared<Handoff>();
  handoff->job = &beside;
  Helper& h = helper();
  {
    std::lock_guard lock(h.mutex);
    if (!h.running) {
      start_helper(h, handoff);
    } else if (!h.next) {
      // Awake, it sees the job at once; asleep, it must be woken (a system call); busy with
      // another caller's job, it may come to this one late, and the caller then runs it.
      h.next = handoff;
      h.has_next.store(true, std::memory_order_release);
      if (h.waiting) h.cv.notify_one();
    }
  }
  // Should `here` throw, `beside` may still be running on the caller's data: it is waited
  // for (or, not yet begun, dropped) before the exception goes on.
  std::exception_ptr failed;
  try {
    here();
  } catch (...) {
    failed = std::current_exception();
  }
  if (handoff->take(2)) {
    if (!failed) beside();
  } else {
    std::unique_lock lock(handoff->mutex);
    handoff->cv.wait(lock, [&] { return handoff->done; });
  }
  if (failed) std::rethrow_exception(failed);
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
