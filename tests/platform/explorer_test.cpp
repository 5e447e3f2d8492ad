/*
 * Checks which paths open_in_explorer hands to the launcher and how it words a refusal or a failed
 * start. The fixture swaps in a launcher that only records each path it is given, and TearDown
 * passes an empty one so that later tests get the default launcher back. The last test puts a
 * shell script named xdg-open first on PATH and restores the default launcher, so the real start
 * runs and the script's record of its arguments can be read.
 */
#include "platform/explorer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "scratch.h"

namespace vm {
namespace {

class Explorer : public ::testing::Test {
 protected:
  void SetUp() override {
    set_explorer_launcher([this](const std::string& p) {
      started.push_back(p);
      return ok_status();
    });
  }
  void TearDown() override { set_explorer_launcher({}); }
  test::ScratchDir dir;
  std::vector<std::string> started;
};

TEST_F(Explorer, OnlyAbsolutePathsOfThingsThatExistAreHandedOn) {
  const std::string folder = dir.path().string();
  const std::string file = (dir.path() / "shot 1.png").string();
  std::ofstream(file) << "x";
  struct Case {
    std::string path;
    std::string why;  // empty: handed on
  };
  const Case cases[] = {
      {folder, ""},
      {file, ""},
      {(dir.path() / "missing.png").string(), "No such file or directory"},
      {"relative/shot.png", "the path is not absolute"},
      {"", "no path was given"},
      {folder + "\n/x", "the path holds characters that cannot be opened"},
      {folder + "/\"x", "the path holds characters that cannot be opened"},
      {folder + "/\xff", "the path is not valid text"},
  };
  // A path is either passed on unchanged, exactly once, or refused with "Could not open <path>:
  // <reason>" without calling the launcher; started is cleared so that each case sees only its own
  // calls.
  for (const Case& c : cases) {
    started.clear();
    auto r = open_in_explorer(c.path);
    if (c.why.empty()) {
      EXPECT_TRUE(r.ok()) << c.path;
      EXPECT_EQ(started, std::vector<std::string>{c.path});
    } else {
      ASSERT_FALSE(r.ok()) << c.path;
      EXPECT_EQ(r.error(), "Could not open " + c.path + ": " + c.why);
      EXPECT_TRUE(started.empty()) << c.path;
    }
  }
}

TEST_F(Explorer, AFailedStartIsTheUsersText) {
  // The launcher's error text is appended after the path exactly as the launcher gave it.
  set_explorer_launcher([](const std::string&) { return Status<>(fail("xdg-open could not be started: No such file or directory")); });
  auto r = open_in_explorer(dir.path().string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not open " + dir.path().string() + ": xdg-open could not be started: No such file or directory");
}

#ifndef _WIN32
TEST_F(Explorer, TheSystemBrowserIsStartedWithoutAShell) {
  // A stand-in xdg-open first on PATH writes its arguments, one per line.
  const auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  const auto out = dir.path() / "args";
  {
    std::ofstream s(bin / "xdg-open");
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << out.string() << "'; done\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const char* old = ::getenv("PATH");
  test::ScopedEnv path("PATH", bin.string() + ":" + (old ? old : ""));
  set_explorer_launcher({});
  // The name holds a command substitution and a semicolon. Passed as one argument with no shell,
  // it arrives as a single line, and no file from the substitution appears in the scratch folder
  // or in the working directory.
  const auto odd = dir.path() / "a $(touch pwned) ; b.png";
  std::ofstream(odd) << "x";
  ASSERT_TRUE(open_in_explorer(odd.string()).ok());
  // The stand-in creates the file before it writes the line: wait for the whole line.
  std::string text;
  // Polls up to 500 times at 10 ms, about five seconds in all, because the script may still be
  // running after open_in_explorer has returned.
  for (int i = 0; i < 500 && text.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (auto got = read_file(out)) text = std::move(*got);
  }
  EXPECT_EQ(text, odd.string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}
#endif

}  // namespace
}  // namespace vm
