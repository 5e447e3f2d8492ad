#pragma once
// A wall clock that tests move by hand, and a pause that returns at once (or first runs a
// test's step), put in the schedules' seam for the scope. Workers keep what they copied of
// it alive; a test still ends each run it starts before it returns.
#include <chrono>
#include <condition_variable>
#include <vector>
#include <functional>
#include <memory>
#include <mutex>

#include "schedule/timing.h"

namespace vm::test {

class FakeScheduleClock {
 public:
  explicit FakeScheduleClock(SysTime start) : s_(std::make_shared<State>()) {
    s_->now = start;
    set_schedule_clock(ScheduleClock{[s = s_] {
                                       std::lock_guard lk(s->mu);
                                       return s->now;
                                     },
                                     [s = s_](std::chrono::milliseconds d) {
                                       std::function<void()> step;
                                       {
                                         std::lock_guard lk(s->mu);
                                         s->pauses.push_back(d);
                                         step = s->on_sleep;
                                       }
                                       if (step) step();
                                     }});
  }
  ~FakeScheduleClock() { set_schedule_clock({}); }
  FakeScheduleClock(const FakeScheduleClock&) = delete;
  FakeScheduleClock& operator=(const FakeScheduleClock&) = delete;

  SysTime now() const {
    std::lock_guard lk(s_->mu);
    return s_->now;
  }
  void advance(std::chrono::system_clock::duration d) {
    std::lock_guard lk(s_->mu);
    s_->now += d;
  }
  // Runs on the worker at each pause (between keywords, and the QA polls' waits).
  void on_sleep(std::function<void()> step) {
    std::lock_guard lk(s_->mu);
    s_->on_sleep = std::move(step);
  }
  std::vector<std::chrono::milliseconds> pauses() const {
    std::lock_guard lk(s_->mu);
    return s_->pauses;
  }

 private:
  struct State {
    std::mutex mu;
    SysTime now;
    std::vector<std::chrono::milliseconds> pauses;
    std::function<void()> on_sleep;
  };
  std::shared_ptr<State> s_;
};

// Holds a worker at a point until the test thread has done its step there: the worker
// arrives and waits; the test waits for it, acts on the GUI side, then opens.
class Gate {
 public:
  void arrive_and_wait() {
    std::unique_lock lk(mu_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return open_; });
  }
  bool wait_arrived(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return arrived_; });
  }
  void open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false, open_ = false;
};

}  // namespace vm::test
