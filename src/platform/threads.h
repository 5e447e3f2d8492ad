#pragma once
// Detached worker threads, counted while they run: the program abandons them at exit, and
// a test waits for the ones it started before it goes on.
#include <chrono>
#include <cstddef>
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

// The detached threads started here that have not finished.
size_t live_detached_threads();

// Waits until none is live, at most `limit`; whether none is.
bool wait_for_detached_threads(std::chrono::milliseconds limit);

}  // namespace vm
