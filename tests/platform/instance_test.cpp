// One copy of the program per settings folder: a second start finds the first, and the lock
// goes with the first, however it ends.
#include "platform/instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/process.h"
#include "scratch.h"

namespace vm::test_paths {
const char* process_probe();
}

namespace vm {
namespace {

using Clock = std::chrono::steady_clock;
// A limit for reads that should end long before it: a stuck read fails instead of hanging.
constexpr std::chrono::seconds kStuck{30};

ProcessStart probe(std::vector<std::string> args) {
  args.insert(args.begin(), vm::test_paths::process_probe());
  return ProcessStart{std::move(args), current_environment(), true};
}

std::string without_cr(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// A start that claims the folder and ends at once: what it found.
std::string start_once(const std::filesystem::path& dir) {
  auto child = start_process(probe({"instance", dir.string()}));
  EXPECT_TRUE(child.ok());
  if (!child.ok()) return "";
  std::string out;
  child->read_output(out, Clock::now() + kStuck);
  (void)child->wait();
  return without_cr(out);
}

// A first copy that keeps running until ended from here.
Result<ChildProcess> start_holding(const std::filesystem::path& dir) {
  auto child = start_process(probe({"instance", dir.string(), "hold"}));
  if (!child.ok()) return child;
  std::string out;
  child->read_output(out, Clock::now() + kStuck, "listening\n");
  if (without_cr(out) != "first\nlistening\n") return fail("the first copy said: " + out);
  return child;
}

TEST(Instance, ASecondStartFindsTheFirstUntilItEndsOrIsKilled) {
  test::ScratchDir dir;
  const auto settings = dir.path() / "Velmora";
  for (bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed" : "ended");
    auto first = start_holding(settings);
    ASSERT_TRUE(first.ok()) << first.error();
    const std::string second = start_once(settings);
    ASSERT_EQ(second.rfind("running ", 0), 0u) << second;
    EXPECT_GT(std::stol(second.substr(8)), 0);  // the first one's process id
    // Another settings folder is another instance.
    EXPECT_EQ(start_once(dir.path() / "Other"), "first\n");
    if (killed) {
      first->kill();
    } else {
      first->terminate();
    }
    (void)first->wait();
    EXPECT_EQ(start_once(settings), "first\n");
  }
  // A copy that ended by itself freed it as well.
  EXPECT_EQ(start_once(settings), "first\n");
}

TEST(Instance, ThisProcessHoldsItsClaim) {
  test::ScratchDir dir;
  ASSERT_EQ(claim_instance(dir.path()).outcome, InstanceClaimOutcome::First);
  EXPECT_EQ(start_once(dir.path()).rfind("running ", 0), 0u);
}

#ifndef _WIN32
// On Linux the first copy listens for the raise request of a later start (the window itself
// is raised by the program's loop).
TEST(Instance, ALaterStartAsksTheFirstToRaiseItsWindow) {
  test::ScratchDir dir;
  auto first = start_holding(dir.path());
  ASSERT_TRUE(first.ok()) << first.error();
  auto asked = start_process(probe({"raise", dir.path().string(), "0"}));
  ASSERT_TRUE(asked.ok());
  std::string answer;
  asked->read_output(answer, Clock::now() + kStuck);
  EXPECT_EQ(answer, "asked\n");
  std::string out;
  EXPECT_EQ(first->read_output(out, Clock::now() + kStuck, "raised\n"), OutputEnd::stop_seen) << out;
  first->kill();
  (void)first->wait();
  // Nobody listens any more.
  auto again = start_process(probe({"raise", dir.path().string(), "0"}));
  ASSERT_TRUE(again.ok());
  answer.clear();
  again->read_output(answer, Clock::now() + kStuck);
  EXPECT_EQ(answer, "no\n");
}
#endif

}  // namespace
}  // namespace vm
