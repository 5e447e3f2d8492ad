#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "scratch.h"

// The probe program built beside this test (a generated source holds its path).
namespace vm::test_paths {
const char* process_probe();
}

#ifndef _WIN32
#include <signal.h>
#endif

namespace vm {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// A generous limit for reads that should end long before it: a stuck read fails the test
// instead of hanging it.
constexpr seconds kStuck{30};

ProcessStart probe(std::vector<std::string> args, bool capture = true) {
  args.insert(args.begin(), vm::test_paths::process_probe());
  return ProcessStart{std::move(args), current_environment(), capture};
}

// Windows programs write "\r\n" for each line end.
std::string without_cr(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// Everything the program writes until it ends, and how it ended.
struct Finished {
  std::string output;
  ProcessExit exit;
};
Finished run_to_end(const ProcessStart& how) {
  Finished run;
  auto child = start_process(how);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
  if (!child.ok()) return run;
  EXPECT_EQ(child->read_output(run.output, Clock::now() + kStuck), OutputEnd::closed);
  auto exit = child->wait();
  EXPECT_TRUE(exit.ok()) << (exit.ok() ? "" : exit.error());
  if (exit.ok()) run.exit = *exit;
  run.output = without_cr(run.output);
  return run;
}

// The signal terminate and kill send; Windows has none, only the exit code they set.
#ifdef _WIN32
constexpr int kTermSignal = 0, kKillSignal = 0;
#else
constexpr int kTermSignal = SIGTERM, kKillSignal = SIGKILL;
#endif

void expect_ended_from_here(const ProcessExit& exit, int signal) {
  EXPECT_EQ(exit.signal, signal);
#ifdef _WIN32
  EXPECT_EQ(exit.code, kKilledExitCode);
#endif
  EXPECT_FALSE(exit.success());
}

TEST(ProcessTest, ExitCodeIsReportedAndKeptForLaterAsks) {
  for (int code : {0, 3, 42, 255}) {
    SCOPED_TRACE(code);
    auto child = start_process(probe({"exit", std::to_string(code)}, false));
    ASSERT_TRUE(child.ok()) << child.error();
    std::string out;
    // Nothing captured: nothing to read, and no wait for one.
    EXPECT_EQ(child->read_output(out, Clock::now() + kStuck), OutputEnd::closed);
    EXPECT_EQ(out, "");
    for (int ask = 0; ask < 2; ++ask) {
      auto exit = child->wait();
      ASSERT_TRUE(exit.ok()) << exit.error();
      EXPECT_EQ(exit->code, code);
      EXPECT_EQ(exit->signal, 0);
      EXPECT_EQ(exit->success(), code == 0);
    }
  }
}

TEST(ProcessTest, OutputAndErrorAreCapturedInOrder) {
  Finished run = run_to_end(probe({"out-err"}));
  EXPECT_EQ(run.output, "out\nerr\n");
  EXPECT_TRUE(run.exit.success());
}

// Errors left out of the pipe are not read (they go to this process's own); an empty
// input reads as ended at once.
TEST(ProcessTest, OutputAloneAndAnEmptyInput) {
  ProcessStart out_only = probe({"out-err"});
  out_only.capture_errors = false;
  EXPECT_EQ(run_to_end(out_only).output, "out\n");
  ProcessStart empty = probe({"stdin"});
  empty.empty_input = true;
  Finished run = run_to_end(empty);
  EXPECT_EQ(run.output, "0 bytes\n");
  EXPECT_TRUE(run.exit.success());
}

// Each argument arrives as the one it was, whatever blanks, quotes, backslashes or shell
// signs it holds: nothing goes through a shell, and Windows' quoting reads back exactly.
TEST(ProcessTest, ArgumentsArriveEachAsOne) {
  std::vector<std::string> args = {
      "plain",          "two words",   "",           "say \"hi\"",  "ends\\",      "ends in space\\",
      "a\\\\\"b",       "\\\\server\\share", "tab\there", "$HOME",     "*",           "; echo no",
      "`id`",           "%PATH%",      "'single'",   "a&b|c>d",
  };
#ifndef _WIN32
  args.push_back("line\nbreak");
  args.push_back("\xc3\xbcnic\xc3\xb6" "de");  // the C runtime reads Windows' arguments in the ANSI code page
#endif
  std::vector<std::string> argv = {"args"};
  argv.insert(argv.end(), args.begin(), args.end());
  Finished run = run_to_end(probe(argv));
  std::string expected;
  for (const std::string& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(run.output, expected);
  EXPECT_TRUE(run.exit.success());
}

// The program gets exactly the environment given: a variable of this process left out of
// the list is not there, one only in the list is.
TEST(ProcessTest, EnvironmentIsExactlyTheOneGiven) {
  test::ScopedEnv here("VELMORA_PROCESS_LEFT_OUT", "from this process");
  std::vector<std::string> env = current_environment();
  const std::string own = "VELMORA_PROCESS_LEFT_OUT=from this process";
  ASSERT_NE(std::find(env.begin(), env.end(), own), env.end()) << "current_environment misses a variable set here";
  env.erase(std::remove(env.begin(), env.end(), own), env.end());
  env.push_back("VELMORA_PROCESS_GIVEN=given = with blanks");

  struct Case {
    const char* name;
    const char* seen;
  };
  for (const Case& c : {Case{"VELMORA_PROCESS_GIVEN", "given = with blanks"},
                        Case{"VELMORA_PROCESS_LEFT_OUT", "(unset)"}}) {
    SCOPED_TRACE(c.name);
    ProcessStart how = probe({"env", c.name});
    how.env = env;
    EXPECT_EQ(run_to_end(how).output, std::string(c.seen) + "\n");
  }
}

TEST(ProcessTest, DeadlineEndsTheReadThenKillEndsTheProgram) {
  auto child = start_process(probe({"ready-sleep"}));
  ASSERT_TRUE(child.ok()) << child.error();
  // Short reads, each ended by its deadline, until the program's line came: on a busy
  // machine the program may take longer than one of them to start.
  std::string out;
  const auto stuck = Clock::now() + kStuck;
  while (out.find('\n') == std::string::npos && Clock::now() < stuck) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(100);
    ASSERT_EQ(child->read_output(out, deadline), OutputEnd::deadline);
    EXPECT_GE(Clock::now(), deadline);
  }
  EXPECT_EQ(without_cr(out), "ready\n");  // what came before a deadline is kept
  child->kill();
  auto exit = child->wait();
  ASSERT_TRUE(exit.ok()) << exit.error();
  expect_ended_from_here(*exit, kKillSignal);
  // Once it was waited for, neither touches anything.
  child->kill();
  child->terminate();
  EXPECT_EQ(child->read_output(out, Clock::now() + kStuck), OutputEnd::closed);
}

// The read stops at the text asked for while the program goes on, also when the text
// arrives in two pieces.
TEST(ProcessTest, StopTextEndsTheReadWhileTheProgramRuns) {
  struct Case {
    const char* mode;
    const char* stop;
  };
  for (const Case& c : {Case{"ready-sleep", "\n"}, Case{"split-ready-sleep", "ready"}}) {
    SCOPED_TRACE(c.mode);
    auto child = start_process(probe({c.mode}));
    ASSERT_TRUE(child.ok()) << child.error();
    std::string out = "before ";
    EXPECT_EQ(child->read_output(out, Clock::now() + kStuck, c.stop), OutputEnd::stop_seen);
    EXPECT_TRUE(out.starts_with("before ready")) << out;
    child->terminate();
    auto exit = child->wait();
    ASSERT_TRUE(exit.ok()) << exit.error();
    expect_ended_from_here(*exit, kTermSignal);
  }
  // A stop text already in the string before the call does not count.
  auto child = start_process(probe({"exit", "0"}));
  ASSERT_TRUE(child.ok()) << child.error();
  std::string out = "ready";
  EXPECT_EQ(child->read_output(out, Clock::now() + kStuck, "ready"), OutputEnd::closed);
}

// A running program's id reads its own resident memory, not this one's; once it was waited
// for, it has no id.
TEST(ProcessTest, ARunningProgramsIdReadsItsMemory) {
  auto child = start_process(probe({"ready-sleep"}));
  ASSERT_TRUE(child.ok()) << child.error();
  std::string out;
  ASSERT_EQ(child->read_output(out, Clock::now() + kStuck, "\n"), OutputEnd::stop_seen);
  ASSERT_GT(child->id(), 0u);
  const auto theirs = resident_memory_of(child->id());
  ASSERT_TRUE(theirs);
  EXPECT_GT(theirs->now, 0u);
  EXPECT_GE(theirs->peak, theirs->now);
  // This test's process holds a test runner's worth and more: the probe, far less.
  const auto ours = resident_memory();
  ASSERT_TRUE(ours);
  EXPECT_LT(theirs->now, ours->now);
  child->kill();
  ASSERT_TRUE(child->wait().ok());
  EXPECT_EQ(child->id(), 0u);
  EXPECT_FALSE(resident_memory_of(0));
}

// Dropping the handle of a running program ends it rather than waiting a minute for it.
TEST(ProcessTest, DroppingARunningProgramEndsIt) {
  const auto started = Clock::now();
  {
    auto child = start_process(probe({"ready-sleep"}));
    ASSERT_TRUE(child.ok()) << child.error();
    std::string out;
    EXPECT_EQ(child->read_output(out, Clock::now() + kStuck, "\n"), OutputEnd::stop_seen);
    ChildProcess moved = std::move(*child);  // the moved-from handle owns nothing
  }
  EXPECT_LT(Clock::now() - started, kStuck);
}

TEST(ProcessTest, AProgramThatCannotStartIsAFailure) {
  test::ScratchDir dir;
  const std::string missing = (dir.path() / "no-such-program").string();
  auto child = start_process(ProcessStart{{missing}, current_environment(), true});
  ASSERT_FALSE(child.ok());
  EXPECT_NE(child.error().find(missing), std::string::npos) << child.error();

  auto folder = start_process(ProcessStart{{dir.path().string()}, current_environment(), false});
  EXPECT_FALSE(folder.ok());

  auto nothing = start_process(ProcessStart{{}, current_environment(), false});
  EXPECT_FALSE(nothing.ok());
}

// The command line Windows programs split back into the same arguments.
TEST(ProcessTest, WindowsCommandLineQuotesByTheStandardRules) {
  struct Case {
    std::vector<std::string> argv;
    const char* line;
  };
  const Case cases[] = {
      {{"a.exe", "b", "c"}, R"(a.exe b c)"},
      {{R"(C:\Program Files\x.exe)", "two words"}, R"("C:\Program Files\x.exe" "two words")"},
      {{"a.exe", ""}, R"(a.exe "")"},
      {{"a.exe", R"(say "hi")"}, R"(a.exe "say \"hi\"")"},
      {{"a.exe", R"(C:\dir\)"}, R"(a.exe C:\dir\)"},  // nothing to quote: backslashes are literal
      {{"a.exe", R"(a b\)"}, R"(a.exe "a b\\")"},     // before the closing quote they double
      {{"a.exe", R"(a\\"b)"}, R"(a.exe "a\\\\\"b")"},
      {{"a.exe", R"(a\\b c)"}, R"(a.exe "a\\b c")"},
      {{"a.exe", "tab\there"}, "a.exe \"tab\there\""},
      {{"a.exe", "%PATH%&x"}, R"(a.exe %PATH%&x)"},
  };
  for (const Case& c : cases) EXPECT_EQ(windows_command_line(c.argv), c.line);
}

}  // namespace
}  // namespace vm
