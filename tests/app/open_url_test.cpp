/*
 * Tests the URL opener's guards and how programs are started. They cover which addresses count as
 * web addresses and how a failed browser start is worded. They check that open_url hands only
 * accepted addresses to the launcher given to set_url_launcher and passes the launcher's error on
 * unchanged. They also check that spawn_detached passes each argument as one word, with no shell.
 * The launcher test replaces the launcher and empties it again at its end.
 */
#include "platform/open_url.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/error_text.h"

namespace vm {
namespace {

TEST(OpenUrl, OnlyWebAddressesWithAHostAndNoBlanks) {
  // Upper-case schemes pass; a missing host, another scheme, no scheme, a blank, a newline or a
  // leading space each fail.
  const std::pair<const char*, bool> cases[] = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", true},
      {"http://127.0.0.1:8787/", true},
      {"HTTPS://WWW.YOUTUBE.COM/shorts/dQw4w9WgXcQ", true},
      {"https://", false},
      {"https:///etc/passwd", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"--help", false},
      {"www.youtube.com/watch?v=dQw4w9WgXcQ", false},
      {"https://www.youtube.com/watch?v=a b", false},
      {"https://www.youtube.com/\nrm -rf", false},
      {" https://www.youtube.com/", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(is_web_address(url), ok) << url;
}

// A browser the system could not start is told in the system's words for its last error;
// only when it left none, by the code the start gave back.
TEST(OpenUrl, AFailedStartIsToldInTheSystemsWords) {
  const int file_not_found = 2;  // ERROR_FILE_NOT_FOUND on Windows, ENOENT elsewhere
  EXPECT_EQ(browser_start_failure_text(31, file_not_found),
            "The browser could not be started: " + system_error_text(file_not_found) + ".");
  EXPECT_NE(system_error_text(file_not_found), "");
  // With no system error left, the start's own code, 31 here, is shown instead.
  EXPECT_EQ(browser_start_failure_text(31, 0), "The browser could not be started (error 31).");
}

TEST(OpenUrl, HandsOnlyCheckedAddressesToTheLauncher) {
  std::vector<std::string> opened;
  set_url_launcher([&](const std::string& url) -> Status<> {
    opened.push_back(url);
    return ok_status();
  });
  EXPECT_TRUE(open_url("https://www.youtube.com/watch?v=dQw4w9WgXcQ").ok());
  auto refused = open_url("file:///etc/passwd");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Only http and https addresses can be opened.");
  set_url_launcher([](const std::string&) -> Status<> { return fail("no browser"); });
  auto failed = open_url("https://example.com/");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no browser");
  set_url_launcher({});
  // Only the first address was recorded: the file address was refused before any launcher ran, and
  // the failing launcher records nothing.
  EXPECT_EQ(opened, std::vector<std::string>{"https://www.youtube.com/watch?v=dQw4w9WgXcQ"});
}

// The argument reaches the program as one word: no shell reads it.
TEST(OpenUrl, ProgramsStartWithoutAShell) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-spawn-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so the string's own buffer is passed; it returns null on
  // failure.
  ASSERT_TRUE(::mkdtemp(tmpl.data()));
  const std::filesystem::path dir = tmpl;
  // Were a shell to read this name, the semicolon would run touch injected as a second command.
  const std::filesystem::path odd = dir / "a;touch injected $(id) `id`";
  ASSERT_TRUE(spawn_detached({"touch", odd.string()}).ok());
  // The child is detached and not waited for, so its file is polled for up to 200 times 10 ms, two
  // seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(odd); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(odd));
  EXPECT_FALSE(std::filesystem::exists(dir / "injected"));
  EXPECT_FALSE(std::filesystem::exists("injected"));

  auto missing = spawn_detached({"velmora-no-such-program"});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("velmora-no-such-program could not be started"), std::string::npos);
  // An empty argument list names no program and is refused.
  EXPECT_FALSE(spawn_detached({}).ok());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vm
