#pragma once
// Detached worker threads, counted while they run: the program abandons them at exit, and
// a test waits for the ones it started before it goes on.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace vm {

// What a detached thread runs; dropped on that thread before the thread stops counting.
class ThreadBody {
 public:
  virtual ~ThreadBody() = default;
  virtual void run() = 0;
};

// Starts a thread nobody joins. It counts as live from this call until its body and every
// thread-local object it made are destroyed.
void start_detached_thread(std::unique_ptr<ThreadBody> body);

template <class F>
void start_detached_thread(F&& body) {
  struct Holder final : ThreadBody {
    explicit Holder(F&& f) : fn(std::forward<F>(f)) {}
    void run() override { fn(); }
    std::decay_t<F> fn;
  };
  start_detached_thread(std::unique_ptr<ThreadBody>(new Holder(std::forward<F>(body))));
}

// Runs `here` on this thread and `beside` on a helper thread, or on this thread after `here`
// when the helper has not begun it by then (a slow helper never delays the caller). Returns
// when both have run, so both may use the caller's data; an exception from `here` goes on
// only once `beside` is done or dropped. The helper is a detached thread that stays a short
// while for the next call before it ends.
void run_beside(const std::function<void()>& beside, const std::function<void()>& here);

// Readies run_beside's helper for a call that is coming soon: it is started, or woken, and
// waits for the job awake for a moment, so that call hands it over at once.
void wake_helper();

// The detached threads started here that have not finished.
size_t live_detached_threads();

// Waits until none is live, at most `limit`; whether none is.
bool wait_for_detached_threads(std::chrono::milliseconds limit);

}  // namespace vm
