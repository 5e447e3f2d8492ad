#include "config/app_config.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cmath>
#include <functional>
#include <fstream>
#include <limits>
#include <vector>

#include "../platform/scratch.h"
#include "platform/files.h"
#include "sample_config.h"

namespace vm {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::ScratchDir;

constexpr const char* kApi = "http://127.0.0.1:9";

std::string slurp(const fs::path& p) {
  auto r = read_file(p);
  return r.ok() ? *r : std::string("<unreadable>");
}

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

#ifndef _WIN32
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}
#endif

std::vector<fs::path> set_aside_files(const fs::path& dir, const std::string& name) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().rfind(name + ".unreadable-", 0) == 0) out.push_back(e.path());
  return out;
}

// Every file operation happens under a private APPDATA with a fixed default server.
class ConfigFileTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  ScopedEnv appdata{"APPDATA", dir.path().string()};
  ScopedEnv api{"VELMORA_API_URL", std::string(kApi)};
  fs::path file() const { return dir.path() / "Velmora" / "config.json"; }
  void write_file(const std::string& text) {
    fs::create_directories(file().parent_path());
    put(file(), text);
  }
};

TEST_F(ConfigFileTest, PathFollowsAppdata) {
  EXPECT_EQ(config_file_path(), dir.path() / "Velmora" / "config.json");
  EXPECT_EQ(config_dir(), dir.path() / "Velmora");
  {
    ScopedEnv unset("APPDATA", std::nullopt);
    EXPECT_EQ(config_file_path(), fs::path("velmora_config.json"));
    EXPECT_EQ(config_dir(), fs::path());
    EXPECT_EQ(config_dir() / "qa_screenshots", fs::path("qa_screenshots"));
  }
  {
    ScopedEnv bad("APPDATA", std::string("/tmp/\xC3("));
    EXPECT_EQ(config_file_path(), fs::path("velmora_config.json"));
  }
}

TEST_F(ConfigFileTest, MissingFileGivesDefaultsAndCreatesNothing) {
  AppConfig c = load_config();
  EXPECT_EQ(c, app_config_default());
  EXPECT_EQ(c.provider, Provider::Cloud);
  EXPECT_EQ(c.api_url, kApi);
  EXPECT_EQ(c.proxy_country, "UnitedStates");
  EXPECT_EQ(c.scroll_count, 4);
  EXPECT_EQ(c.fuzzy_threshold, 0.6f);
  EXPECT_EQ(c.qa_watch_seconds, 60u);
  EXPECT_TRUE(c.auto_qa && c.qa_click_through && c.include_shorts && c.load_thumbnails &&
              c.dark_mode);
  EXPECT_FALSE(fs::exists(dir.path() / "Velmora"));
}

TEST_F(ConfigFileTest, DefaultsAreWrittenInTheExactPrettyForm) {
  ASSERT_TRUE(save_config(app_config_default()).ok());
  EXPECT_EQ(slurp(file()),
            "{\n"
            "  \"provider\": \"Cloud\",\n"
            "  \"api_url\": \"http://127.0.0.1:9\",\n"
            "  \"auth_token\": \"\",\n"
            "  \"device_id\": \"\",\n"
            "  \"last_email\": \"\",\n"
            "  \"auto_qa\": true,\n"
            "  \"qa_click_through\": true,\n"
            "  \"qa_watch\": false,\n"
            "  \"qa_watch_seconds\": 60,\n"
            "  \"qa_watch_full\": false,\n"
            "  \"batch_qa_source\": \"youtube\",\n"
            "  \"qa_in_batch\": false,\n"
            "  \"qa_reports\": [],\n"
            "  \"proxy_country\": \"UnitedStates\",\n"
            "  \"request_mode\": \"Request\",\n"
            "  \"scroll_count\": 4,\n"
            "  \"include_shorts\": true,\n"
            "  \"load_thumbnails\": true,\n"
            "  \"dark_mode\": true,\n"
            "  \"target_input_mode\": \"Auto\",\n"
            "  \"title_match_mode\": \"SmartFuzzy\",\n"
            "  \"fuzzy_threshold\": 0.6,\n"
            "  \"history\": [],\n"
            "  \"schedules\": []\n"
            "}");
}

TEST_F(ConfigFileTest, NestedRecordsAreWrittenInTheExactPrettyForm) {
  AppConfig c = app_config_default();
  c.auth_token = "t\"\\\x01/\x7f\xC3\xA9\b\t\n\f\r";
  c.fuzzy_threshold = 1.0f;

  QaReport q;
  q.id = -3;
  q.rank = 2;
  q.screenshot = "iVBORw0KGgo=";  // never written
  q.checks.push_back({"play", "Play", "pass", ""});
  c.qa_reports.push_back(q);

  HistoryEntry h;
  h.timestamp = "2025-03-14 09:26:53";
  h.query = "q";
  h.found = true;
  h.rank = 3;
  h.total_results = 20;
  h.matched_title = "T";
  h.matched_video_id = "dQw4w9WgXcQ";
  h.match_reason = "Exact title";
  h.proxy_country = "Local";
  h.request_mode = RequestMode::Browser;
  h.elapsed_ms = 1234;
  c.history.push_back(h);

  ScheduleJob j = new_schedule_job();
  j.id = "sched_1";
  j.kind = ScheduleKind::QaOnly;
  j.qa_source = QaSource::Google;
  j.last_run_at = "2025-03-14 09:30:00";
  ScheduleRunLog log;
  log.run_number = 1;
  log.started_at = "2025-03-14 09:29:00";
  log.completed_at = "2025-03-14 09:30:00";
  log.trigger = "Manual";
  ScheduleKeywordResult k;
  k.query = "(opened directly)";
  k.target_input = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  k.qa_passed = false;
  log.results.push_back(k);
  j.run_logs.push_back(log);
  c.schedules.push_back(j);

  std::string text;
  write_config_pretty_json(c, text);
  EXPECT_EQ(text,
            "{\n"
            "  \"provider\": \"Cloud\",\n"
            "  \"api_url\": \"http://127.0.0.1:9\",\n"
            "  \"auth_token\": \"t\\\"\\\\\\u0001/\x7f\xC3\xA9\\b\\t\\n\\f\\r\",\n"
            "  \"device_id\": \"\",\n"
            "  \"last_email\": \"\",\n"
            "  \"auto_qa\": true,\n"
            "  \"qa_click_through\": true,\n"
            "  \"qa_watch\": false,\n"
            "  \"qa_watch_seconds\": 60,\n"
            "  \"qa_watch_full\": false,\n"
            "  \"batch_qa_source\": \"youtube\",\n"
            "  \"qa_in_batch\": false,\n"
            "  \"qa_reports\": [\n"
            "    {\n"
            "      \"id\": -3,\n"
            "      \"video_id\": \"\",\n"
            "      \"query\": \"\",\n"
            "      \"rank\": 2,\n"
            "      \"url\": \"\",\n"
            "      \"title\": \"\",\n"
            "      \"channel\": \"\",\n"
            "      \"subscribers\": \"\",\n"
            "      \"likes\": \"\",\n"
            "      \"views\": \"\",\n"
            "      \"shorts\": false,\n"
            "      \"opened_from\": \"\",\n"
            "      \"passed\": false,\n"
            "      \"checks\": [\n"
            "        {\n"
            "          \"key\": \"play\",\n"
            "          \"label\": \"Play\",\n"
            "          \"status\": \"pass\",\n"
            "          \"detail\": \"\"\n"
            "        }\n"
            "      ],\n"
            "      \"has_screenshot\": false,\n"
            "      \"screenshot_error\": \"\",\n"
            "      \"page_error\": \"\",\n"
            "      \"elapsed_ms\": 0,\n"
            "      \"created_at\": \"\",\n"
            "      \"user_email\": \"\",\n"
            "      \"ad_seen\": false,\n"
            "      \"ad_skipped\": false,\n"
            "      \"ad_seconds\": 0,\n"
            "      \"duration_seconds\": 0,\n"
            "      \"watch_requested\": 0,\n"
            "      \"watched_seconds\": 0,\n"
            "      \"live\": false,\n"
            "      \"source\": \"\",\n"
            "      \"google_rank\": 0,\n"
            "      \"screenshot_path\": \"\"\n"
            "    }\n"
            "  ],\n"
            "  \"proxy_country\": \"UnitedStates\",\n"
            "  \"request_mode\": \"Request\",\n"
            "  \"scroll_count\": 4,\n"
            "  \"include_shorts\": true,\n"
            "  \"load_thumbnails\": true,\n"
            "  \"dark_mode\": true,\n"
            "  \"target_input_mode\": \"Auto\",\n"
            "  \"title_match_mode\": \"SmartFuzzy\",\n"
            "  \"fuzzy_threshold\": 1.0,\n"
            "  \"history\": [\n"
            "    {\n"
            "      \"timestamp\": \"2025-03-14 09:26:53\",\n"
            "      \"query\": \"q\",\n"
            "      \"target_input\": \"\",\n"
            "      \"found\": true,\n"
            "      \"rank\": 3,\n"
            "      \"total_results\": 20,\n"
            "      \"matched_title\": \"T\",\n"
            "      \"matched_video_id\": \"dQw4w9WgXcQ\",\n"
            "      \"match_reason\": \"Exact title\",\n"
            "      \"proxy_country\": \"Local\",\n"
            "      \"request_mode\": \"Browser\",\n"
            "      \"elapsed_ms\": 1234\n"
            "    }\n"
            "  ],\n"
            "  \"schedules\": [\n"
            "    {\n"
            "      \"kind\": \"QaOnly\",\n"
            "      \"run_qa\": false,\n"
            "      \"qa_every\": 1,\n"
            "      \"watch\": false,\n"
            "      \"watch_seconds\": 60,\n"
            "      \"qa_source\": \"google\",\n"
            "      \"id\": \"sched_1\",\n"
            "      \"name\": \"\",\n"
            "      \"target_input\": \"\",\n"
            "      \"keywords_text\": \"\",\n"
            "      \"interval_minutes\": 60,\n"
            "      \"max_runs\": 0,\n"
            "      \"runs_completed\": 0,\n"
            "      \"enabled\": true,\n"
            "      \"proxy_country\": \"UnitedStates\",\n"
            "      \"request_mode\": \"Request\",\n"
            "      \"scroll_count\": 4,\n"
            "      \"sort\": \"Relevance\",\n"
            "      \"upload_filter\": \"AnyTime\",\n"
            "      \"include_shorts\": true,\n"
            "      \"next_run_rfc3339\": null,\n"
            "      \"last_run_at\": \"2025-03-14 09:30:00\",\n"
            "      \"run_logs\": [\n"
            "        {\n"
            "          \"run_number\": 1,\n"
            "          \"started_at\": \"2025-03-14 09:29:00\",\n"
            "          \"completed_at\": \"2025-03-14 09:30:00\",\n"
            "          \"trigger\": \"Manual\",\n"
            "          \"results\": [\n"
            "            {\n"
            "              \"query\": \"(opened directly)\",\n"
            "              \"target_input\": \"https://www.youtube.com/watch?v=dQw4w9WgXcQ\",\n"
            "              \"found\": false,\n"
            "              \"rank\": null,\n"
            "              \"prev_rank\": null,\n"
            "              \"total_results\": 0,\n"
            "              \"matched_title\": null,\n"
            "              \"matched_url\": null,\n"
            "              \"match_reason\": null,\n"
            "              \"error\": null,\n"
            "              \"elapsed_ms\": 0,\n"
            "              \"qa_passed\": false,\n"
            "              \"qa_summary\": null\n"
            "            }\n"
            "          ]\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST_F(ConfigFileTest, FullFileRoundTripsToTheSameRecordAndBytes) {
  AppConfig full = test::sample_full_config();
  ASSERT_TRUE(save_config(full).ok());
  std::string first = slurp(file());
  EXPECT_GT(first.size(), 500000u);  // a realistic worst case, not a toy

  AppConfig loaded = load_config();
  AppConfig expected = full;
  for (auto& q : expected.qa_reports) q.screenshot.clear();
  EXPECT_EQ(loaded, expected);

  ASSERT_TRUE(save_config(loaded).ok());
  EXPECT_EQ(slurp(file()), first);
  EXPECT_EQ(first.find("\"screenshot\":"), std::string::npos);
  EXPECT_NE(first.back(), '\n');
}

TEST_F(ConfigFileTest, ScreenshotDataNeverReachesTheFile) {
  AppConfig c = app_config_default();
  QaReport q;
  q.id = 1;
  q.screenshot = "iVBORw0KGgoAAAANSUhEUg==";
  q.screenshot_path = "/x/qa_1.png";
  c.qa_reports.push_back(q);
  ASSERT_TRUE(save_config(c).ok());
  std::string text = slurp(file());
  EXPECT_EQ(text.find("iVBOR"), std::string::npos);
  AppConfig back = load_config();
  ASSERT_EQ(back.qa_reports.size(), 1u);
  EXPECT_EQ(back.qa_reports[0].screenshot, "");
  EXPECT_EQ(back.qa_reports[0].screenshot_path, "/x/qa_1.png");
}

TEST_F(ConfigFileTest, SavedFileAndFolderAreOwnerOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits: on Windows the file takes its rights from %APPDATA%, "
                  "which is the user's own";
#else
  ASSERT_TRUE(save_config(app_config_default()).ok());
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(file().parent_path()), 0700u);
#endif
}

TEST_F(ConfigFileTest, SaveFailuresNameTheStepAndNeverTheToken) {
  // A file where the Velmora folder should be.
  put(dir.path() / "Velmora", "x");
  AppConfig c = app_config_default();
  c.auth_token = "secret-token-123";
  auto st = save_config(c);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("Could not create config directory: ", 0), 0u) << st.error();
  EXPECT_EQ(st.error().find("secret-token-123"), std::string::npos);

  // A folder where the file should be.
  fs::remove(dir.path() / "Velmora");
  fs::create_directories(file() / "sub");
  auto st2 = save_config(c);
  ASSERT_FALSE(st2.ok());
  EXPECT_EQ(st2.error().rfind("Could not save config: ", 0), 0u) << st2.error();
  EXPECT_EQ(st2.error().find("secret-token-123"), std::string::npos);
}

TEST_F(ConfigFileTest, QueuedSavesEndWithTheNewestTextAndALoadSeesIt) {
  AppConfig c = app_config_default();
  for (uint8_t n = 1; n <= 30; ++n) {
    c.scroll_count = n;
    save_config_later(c);
  }
  // load_config waits for the writer: it reads the last save, never an older or torn one.
  EXPECT_EQ(load_config().scroll_count, 30);
  EXPECT_EQ(slurp(file()), config_text(c));

  // A synchronous save is newer than whatever is still queued.
  c.scroll_count = 7;
  save_config_later(c);
  c.scroll_count = 8;
  ASSERT_TRUE(save_config(c).ok());
  flush_config_saves();
  EXPECT_EQ(slurp(file()), config_text(c));
  EXPECT_TRUE(set_aside_files(file().parent_path(), "config.json").empty());
  size_t files = 0;
  for (auto& e : fs::directory_iterator(file().parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u) << "no temporary left beside the file";
}

TEST_F(ConfigFileTest, QueuedSaveFailureReachesItsCallerWithTheSameMessage) {
  put(dir.path() / "Velmora", "x");
  AppConfig c = app_config_default();
  c.auth_token = "secret-token-123";
  const std::string expected = save_config(c).error();
  ASSERT_EQ(expected.rfind("Could not create config directory: ", 0), 0u) << expected;

  std::vector<std::string> failures;  // written on the writer thread, read after the flush
  save_config_later(c, [&failures](std::string error) { failures.push_back(std::move(error)); });
  flush_config_saves();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], expected);

  // The failure of a save that did get written is never lost to a newer one queued behind it.
  failures.clear();
  for (int i = 0; i < 5; ++i)
    save_config_later(c, [&failures](std::string error) { failures.push_back(std::move(error)); });
  flush_config_saves();
  EXPECT_GE(failures.size(), 1u);
  EXPECT_LE(failures.size(), 5u);
}

TEST_F(ConfigFileTest, NonFiniteThresholdIsSavedAsTheDefault) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    AppConfig c = app_config_default();
    c.fuzzy_threshold = bad;
    c.dark_mode = false;
    ASSERT_TRUE(save_config(c).ok());
    EXPECT_NE(slurp(file()).find("\"fuzzy_threshold\": 0.6,"), std::string::npos);
    AppConfig back = load_config();
    EXPECT_EQ(back.fuzzy_threshold, 0.6f);
    EXPECT_FALSE(back.dark_mode);  // the file itself was readable
  }
}

TEST_F(ConfigFileTest, BlankServerAddressGetsTheDefault) {
  for (const char* blank : {"\"\"", "\"  \\t \"", "\"\\u00a0\\u3000\""}) {
    write_file(std::string("{\"api_url\": ") + blank + ", \"dark_mode\": false}");
    AppConfig c = load_config();
    EXPECT_EQ(c.api_url, kApi) << blank;
    EXPECT_FALSE(c.dark_mode) << blank;
  }
  write_file("{\"api_url\": \" https://x.example/ \"}");
  EXPECT_EQ(load_config().api_url, " https://x.example/ ");  // kept as stored
}

TEST_F(ConfigFileTest, UnreadableFileIsSetAsideBeforeAnySave) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"broken json", "{\"dark_mode\": false,"},
      {"bad member", "{\"scroll_count\": 256}"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"not UTF-8", "{\"last_email\": \"\xFF\"}"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir.path() / "Velmora");
    write_file(c.text);
    AppConfig loaded = load_config();
    EXPECT_EQ(loaded, app_config_default()) << c.name;
    EXPECT_FALSE(fs::exists(file())) << c.name;
    auto aside = set_aside_files(file().parent_path(), "config.json");
    ASSERT_EQ(aside.size(), 1u) << c.name;
    EXPECT_EQ(slurp(aside[0]), c.text) << c.name;
    // "config.json.unreadable-YYYYMMDD-HHMMSS"
    EXPECT_EQ(aside[0].filename().string().size(), std::string("config.json.unreadable-").size() + 15)
        << aside[0];
    ASSERT_TRUE(save_config(loaded).ok());
    EXPECT_EQ(slurp(aside[0]), c.text) << c.name;
  }
}

// Only a regular file of at most 64 MiB is read: anything else would hang the start or
// read without end. It counts as unreadable: set aside, and its new name reported.
TEST_F(ConfigFileTest, OnlyARegularFileOfBoundedSizeIsRead) {
  const std::string big = "{}" + std::string(kMaxConfigFileBytes - 1, ' ');  // readable, but too large
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  std::vector<Case> cases = {
      {"folder", [&] { fs::create_directory(file()); }},
      {"over 64 MiB", [&] { put(file(), big); }},
  };
#ifndef _WIN32
  cases.push_back({"pipe", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }});
  cases.push_back({"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file()); }});
  cases.push_back({"link to /dev/null", [&] { fs::create_symlink("/dev/null", file()); }});
#endif
  for (const auto& c : cases) {
    fs::remove_all(dir.path() / "Velmora");
    fs::create_directories(file().parent_path());
    c.make();
#ifndef _WIN32
    // A writer that stays silent: reading the pipe would wait for ever.
    int held = ::open(file().c_str(), O_RDWR | O_NONBLOCK);
#endif
    fs::path aside;
    EXPECT_EQ(load_config(&aside), app_config_default()) << c.name;
#ifndef _WIN32
    if (held >= 0) ::close(held);
#endif
    EXPECT_FALSE(fs::exists(fs::symlink_status(file()))) << c.name;
    auto found = set_aside_files(file().parent_path(), "config.json");
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_EQ(aside, found[0]) << c.name;
  }
}

// Beside a small file, and beside a full one (whose folder is tidied while it is read).
TEST_F(ConfigFileTest, ALoadRemovesTheTemporariesOfInterruptedSaves) {
  for (const AppConfig& config : {app_config_default(), test::sample_full_config()}) {
    ASSERT_TRUE(save_config(config).ok());
    const fs::path folder = file().parent_path();
    const std::vector<std::string> stale = {"config.json.tmp-0123456789abcdef", "config.json.tmp-ffffffffffffffff"};
    // The upper-case name must not fold onto a stale one: Windows' file names ignore case.
    const std::vector<std::string> kept = {"config.json.tmp-0123", "config.json.tmp-FEDCBA9876543210",
                                           "other.json.tmp-0123456789abcdef", "config.json.unreadable-20240101-000000"};
    for (const auto& name : stale) put(folder / name, "{\"auth_token\": \"secret\"}");
    for (const auto& name : kept) put(folder / name, "x");
    fs::path aside;
    const AppConfig loaded = load_config(&aside);
    EXPECT_TRUE(aside.empty());
    EXPECT_EQ(loaded.history.size(), config.history.size());
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(folder / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_TRUE(fs::exists(file()));
  }
}

TEST_F(ConfigFileTest, AnExistingWideFolderIsMadeOwnerOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits";
#else
  const fs::path folder = file().parent_path();
  fs::create_directories(folder);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  load_config();
  EXPECT_EQ(mode_of(folder), 0700u);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  ASSERT_TRUE(save_config(app_config_default()).ok());
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(dir.path()), 0755u);  // the folder above is not the program's
#endif
}

TEST_F(ConfigFileTest, FallbackNameLivesInTheWorkingDirectory) {
  ScopedEnv unset("APPDATA", std::nullopt);
  ScratchDir cwd;
  test::ScopedCwd in(cwd.path());
  AppConfig c = app_config_default();
  c.last_email = "me@example.com";
  ASSERT_TRUE(save_config(c).ok());
  EXPECT_TRUE(fs::exists(cwd.path() / "velmora_config.json"));
  EXPECT_EQ(load_config().last_email, "me@example.com");

  put(cwd.path() / "velmora_config.json", "[1,");
  EXPECT_EQ(load_config(), app_config_default());
  EXPECT_EQ(set_aside_files(cwd.path(), "velmora_config.json").size(), 1u);
}

}  // namespace
}  // namespace vm
