// The entry of every test binary. A test ends only once the worker threads it started
// have finished: none may carry on into the next test, or into the process's exit, where
// the objects it reads would be destroyed under it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/threads.h"

namespace {

// Long enough for a worker on a loaded sanitizer build to finish a loopback exchange.
constexpr std::chrono::seconds kWorkerLimit{90};

class WaitForWorkers : public testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const testing::TestInfo&) override {
    if (vm::wait_for_detached_threads(kWorkerLimit)) return;
    stuck_ = true;
    ADD_FAILURE() << vm::live_detached_threads() << " worker thread(s) still running "
                  << kWorkerLimit.count() << " s after the test ended";
  }
  bool stuck() const { return stuck_; }

 private:
  bool stuck_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  auto* waiter = new WaitForWorkers;  // the listener list owns it
  testing::UnitTest::GetInstance()->listeners().Append(waiter);
  const int rc = RUN_ALL_TESTS();
  if (waiter->stuck() || !vm::wait_for_detached_threads(kWorkerLimit)) {
    // Threads still run: end as the program does, without running the exit handlers.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
  return rc;
}
