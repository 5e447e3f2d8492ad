#include "config/app_config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <functional>
#include <fstream>
#include <limits>
#include <vector>

#include "../platform/held_file.h"
#include "../platform/scratch.h"
#include "../platform/system_words.h"
#include "platform/files.h"
#include "platform/utf8.h"
#include "sample_config.h"

namespace vm {
namespace {

namespace fs = std::filesystem;
using test::kApi;
using test::ScopedEnv;
using test::ScratchDir;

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

// The file is tried again without sleeping: three tries more for a read, three for a save.
// Each wait is counted and may run a step of the test (another program letting go).
struct InstantWaits {
  int read_waits = 0, save_waits = 0;
  std::function<void(int)> on_read_wait, on_save_wait;  // given the wait's number, from 1
  InstantWaits() {
    using std::chrono::milliseconds;
    ConfigFileWaits waits;
    waits.read.between = waits.save.between = {milliseconds(100), milliseconds(200), milliseconds(400)};
    waits.read.wait = [this](milliseconds) {
      if (on_read_wait) on_read_wait(++read_waits);
      else ++read_waits;
    };
    waits.save.wait = [this](milliseconds) {
      if (on_save_wait) on_save_wait(++save_waits);
      else ++save_waits;
    };
    set_config_file_waits(std::move(waits));
  }
  ~InstantWaits() {
    flush_config_saves();
    set_config_file_waits(default_config_file_waits());
    hold_config_saves(false);
  }
};

// Every file operation happens under a private APPDATA with a fixed default server.
class ConfigFileTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  ScopedEnv appdata{"APPDATA", dir.path().string()};
  ScopedEnv api{"VELMORA_API_URL", std::string(kApi)};
  InstantWaits waits;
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
            "  \"schedules\": [],\n"
            "  \"pending_qa_jobs\": [],\n"
            "  \"schedule_run\": null,\n"
            "  \"trim_notice\": null\n"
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
  c.pending_qa_jobs.push_back({"job-7", "dQw4w9WgXcQ", "a@b.example"});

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
            "          ],\n"
            "          \"note\": null\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"pending_qa_jobs\": [\n"
            "    {\n"
            "      \"job_id\": \"job-7\",\n"
            "      \"video_id\": \"dQw4w9WgXcQ\",\n"
            "      \"email\": \"a@b.example\"\n"
            "    }\n"
            "  ],\n"
            "  \"schedule_run\": null,\n"
            "  \"trim_notice\": null\n"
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

// A report saved before its texts were held (or written by hand) comes back held, so its
// cost does not return at every start; the next save writes it held, and nothing else moves.
TEST_F(ConfigFileTest, AReportsLongTextsAreHeldAsTheFileIsRead) {
  const std::string dots = "\u2026";
  const std::string long_title(2u << 20, 't');
  write_file(nlohmann::json{{"last_email", "someone@example.test"},
                            {"qa_reports", {{{"id", 3}, {"title", long_title}, {"page_error", long_title},
                                             {"query", "cats"}, {"screenshot_path", "/x/" + std::string(400, 'p')}}}}}
                 .dump());
  const AppConfig back = load_config();
  ASSERT_EQ(back.qa_reports.size(), 1u);
  const QaReport& q = back.qa_reports[0];
  EXPECT_EQ(q.title, std::string(kMaxLineChars - 1, 't') + dots);
  EXPECT_EQ(q.page_error, std::string(kMaxMessageChars - 1, 't') + dots);
  EXPECT_EQ(q.query, "cats");
  EXPECT_EQ(q.screenshot_path, "/x/" + std::string(400, 'p'));  // a path of our own: whole
  EXPECT_EQ(back.last_email, "someone@example.test");
  ASSERT_TRUE(save_config(back).ok());
  EXPECT_LT(slurp(file()).size(), 8000u);
  EXPECT_EQ(load_config(), back);
}

// A pending job saved before its members were held comes back held: a file that long ids
// filled shrinks at the next save. An id held is longer than any that fits, so it is never
// asked for; one that fits comes back byte for byte.
TEST_F(ConfigFileTest, APendingJobsMembersAreHeldAsTheFileIsRead) {
  const std::string dots = "\u2026";
  const std::string long_text(10u << 20, 'j');
  const std::string fitting(kMaxQaJobIdBytes, 'f');
  write_file(nlohmann::json{{"pending_qa_jobs",
                             {{{"job_id", long_text}, {"video_id", long_text}, {"email", long_text}},
                              {{"job_id", fitting}, {"video_id", "dQw4w9WgXcQ"}, {"email", "a@b.example"}}}}}
                 .dump());
  const AppConfig back = load_config();
  ASSERT_EQ(back.pending_qa_jobs.size(), 2u);
  const PendingQaJob& held = back.pending_qa_jobs[0];
  EXPECT_EQ(held.job_id, std::string(kMaxQaJobIdBytes, 'j') + dots);
  EXPECT_FALSE(qa_job_id_fits(held.job_id));
  EXPECT_EQ(held.video_id, std::string(kMaxLineChars - 1, 'j') + dots);
  EXPECT_EQ(held.email, held.video_id);
  EXPECT_EQ(back.pending_qa_jobs[1], (PendingQaJob{fitting, "dQw4w9WgXcQ", "a@b.example"}));
  EXPECT_TRUE(qa_job_id_fits(back.pending_qa_jobs[1].job_id));
  ASSERT_TRUE(save_config(back).ok());
  EXPECT_LT(slurp(file()).size(), 8000u);
  EXPECT_EQ(load_config(), back);
}

// A run's mark, its job and the history written long by hand (or by a damaged file) come
// back with every text held, so no long text is copied on into the run's log when the mark is
// recorded; the next save writes them held, and nothing else moves.
TEST_F(ConfigFileTest, ARunMarksTextsAreHeldAsTheFileIsRead) {
  const std::string dots = "\u2026";
  const std::string huge(1u << 20, 'x');
  const nlohmann::json result = {{"query", huge},      {"target_input", huge}, {"found", true},
                                 {"rank", 3},          {"total_results", 20},  {"elapsed_ms", 5},
                                 {"qa_summary", huge}};
  const nlohmann::json entry = {{"timestamp", huge},     {"query", huge},           {"target_input", huge},
                                {"found", true},         {"rank", 3},               {"total_results", 20},
                                {"matched_title", "t"},  {"matched_video_id", "v"}, {"match_reason", "r"},
                                {"proxy_country", huge}, {"request_mode", "Request"}, {"elapsed_ms", 5}};
  const nlohmann::json log = {{"run_number", 2}, {"started_at", huge}, {"completed_at", huge},
                              {"trigger", huge}, {"results", {result}}, {"note", huge}};
  write_file(nlohmann::json{{"history", {entry}},
                            {"schedules", {{{"id", huge}, {"name", "job"}, {"run_logs", {log}}}}},
                            {"schedule_run", {{"schedule_id", huge}, {"items", 3}, {"done", 1}, {"log", log},
                                              {"history", {entry}}}}}
                 .dump());
  const AppConfig back = load_config();
  const std::string line = std::string(kMaxLineChars - 1, 'x') + dots;
  const std::string url = std::string(kMaxUrlChars - 1, 'x') + dots;
  // Told by length: a text read whole would fill the log.
  auto held_as = [](const std::optional<std::string>& got, const std::string& want) -> ::testing::AssertionResult {
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (got ? fmt::format("{} bytes", got->size()) : "absent") << ", want "
                                         << want.size();
  };
  ASSERT_TRUE(back.schedule_run);
  const ScheduleRunMark& mark = *back.schedule_run;
  ASSERT_EQ(back.schedules.size(), 1u);
  ASSERT_EQ(back.schedules[0].run_logs.size(), 1u);
  EXPECT_TRUE(mark.log == back.schedules[0].run_logs[0]);  // a log reads alike in either place
  EXPECT_TRUE(held_as(mark.schedule_id, line));
  EXPECT_TRUE(held_as(back.schedules[0].id, line));  // the mark still names its job
  EXPECT_TRUE(held_as(mark.log.started_at, line));
  EXPECT_TRUE(held_as(mark.log.completed_at, line));
  EXPECT_TRUE(held_as(mark.log.trigger, line));
  EXPECT_TRUE(held_as(mark.log.note, line));
  ASSERT_EQ(mark.log.results.size(), 1u);
  EXPECT_TRUE(held_as(mark.log.results[0].query, line));
  EXPECT_TRUE(held_as(mark.log.results[0].target_input, url));
  EXPECT_TRUE(held_as(mark.log.results[0].qa_summary, line));
  EXPECT_EQ(mark.log.results[0].rank, 3u);
  ASSERT_EQ(mark.history.size(), 1u);
  EXPECT_TRUE(mark.history[0] == back.history.at(0));
  EXPECT_TRUE(held_as(mark.history[0].timestamp, line));
  EXPECT_TRUE(held_as(mark.history[0].query, line));
  EXPECT_TRUE(held_as(mark.history[0].target_input, url));
  EXPECT_TRUE(held_as(mark.history[0].proxy_country, line));
  EXPECT_EQ(mark.history[0].matched_title, "t");
  EXPECT_EQ(mark.items, 3u);
  EXPECT_EQ(mark.done, 1u);
  ASSERT_TRUE(save_config(back).ok());
  EXPECT_LT(slurp(file()).size(), 40000u);
  EXPECT_TRUE(load_config() == back);
}

// A config.json that is a symbolic link (into a synced folder, say) stays one: a save
// replaces the file it leads to, through a chain of links, relative or absolute, and leaves
// no temporary beside either.
TEST_F(ConfigFileTest, SavingThroughASymbolicLinkKeepsTheLink) {
  const fs::path synced = dir.path() / "Synced";
  fs::create_directories(synced / "inner");
  fs::create_directories(file().parent_path());
  put(synced / "inner" / "config.json", "{}");
  std::error_code ec;
  fs::create_symlink("inner/config.json", synced / "hop.json", ec);  // relative
  if (!ec) fs::create_symlink(synced / "hop.json", file(), ec);      // absolute
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();

  AppConfig c = app_config_default();
  c.last_email = "linked@example.test";
  ASSERT_TRUE(save_config(c).ok());
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_TRUE(fs::is_symlink(synced / "hop.json"));
  EXPECT_EQ(slurp(synced / "inner" / "config.json"), config_text(c));
  EXPECT_EQ(load_config(), c);
  for (const fs::path& folder : {file().parent_path(), synced, synced / "inner"})
    for (const auto& entry : fs::directory_iterator(folder))
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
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

  std::vector<ConfigSaveError> failures;  // written on the writer thread, read after the flush
  save_config_later(c, [&failures](ConfigSaveError error) { failures.push_back(std::move(error)); });
  flush_config_saves();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].text, expected);
  EXPECT_FALSE(failures[0].too_large);  // trying again may help

  // The failure of a save that did get written is never lost to a newer one queued behind it.
  failures.clear();
  for (int i = 0; i < 5; ++i)
    save_config_later(c, [&failures](ConfigSaveError error) { failures.push_back(std::move(error)); });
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
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}"},
      {"byte-order mark after white space", " \xEF\xBB\xBF{}"},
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

// PowerShell 5 and older Notepad write UTF-8 with a byte order mark: one leading mark is
// read past, and the file is kept.
TEST_F(ConfigFileTest, OneLeadingByteOrderMarkIsAccepted) {
  AppConfig c = app_config_default();
  c.auth_token = "token-1";
  c.last_email = "me@example.com";
  c.dark_mode = false;
  write_file("\xEF\xBB\xBF" + config_text(c));
  fs::path aside;
  EXPECT_EQ(load_config(&aside), c);
  EXPECT_TRUE(aside.empty());
  EXPECT_TRUE(set_aside_files(file().parent_path(), "config.json").empty());
  write_file("\xEF\xBB\xBF{\"dark_mode\": false}");
  EXPECT_FALSE(load_config(&aside).dark_mode);
  EXPECT_TRUE(aside.empty());
}

// A file of more than 64 MiB was read as far as its size: it counts as unreadable, is set
// aside and its new name reported.
TEST_F(ConfigFileTest, AFileOverTheSizeLimitIsSetAside) {
  fs::create_directories(file().parent_path());
  put(file(), "{}" + std::string(kMaxConfigFileBytes - 1, ' '));  // readable, but too large
  fs::path aside;
  EXPECT_EQ(load_config(&aside), app_config_default());
  EXPECT_EQ(waits.read_waits, 0);
  EXPECT_FALSE(fs::exists(file()));
  auto found = set_aside_files(file().parent_path(), "config.json");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(aside, found[0]);
  EXPECT_FALSE(config_saves_held());
}

// Only a regular file is read: anything else would hang the start or read without end. A
// file that could not be read at all is no unreadable content: it is tried again, then kept
// where it is, and nothing is saved over it (backup, sync and antivirus tools hold the file
// for a while; a folder or device in its place is the user's to remove).
TEST_F(ConfigFileTest, AFileThatCannotBeOpenedIsTriedAgainThenKeptAndNeverSavedOver) {
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  std::vector<Case> cases = {
      {"folder", [&] { fs::create_directory(file()); }},
  };
#ifndef _WIN32
  cases.push_back({"pipe", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }});
  cases.push_back({"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file()); }});
  cases.push_back({"link to /dev/null", [&] { fs::create_symlink("/dev/null", file()); }});
#endif
  AppConfig changed = app_config_default();
  changed.auth_token = "t";
  for (const auto& c : cases) {
    fs::remove_all(dir.path() / "Velmora");
    fs::create_directories(file().parent_path());
    c.make();
    const auto type = fs::symlink_status(file()).type();
#ifndef _WIN32
    // A writer that stays silent: reading the pipe would wait for ever.
    int held = ::open(file().c_str(), O_RDWR | O_NONBLOCK);
#endif
    waits.read_waits = 0;
    fs::path aside;
    EXPECT_EQ(load_config(&aside), app_config_default()) << c.name;
#ifndef _WIN32
    if (held >= 0) ::close(held);
#endif
    EXPECT_EQ(waits.read_waits, 3) << c.name;
    EXPECT_TRUE(aside.empty()) << c.name;
    EXPECT_TRUE(set_aside_files(file().parent_path(), "config.json").empty()) << c.name;
    EXPECT_TRUE(config_saves_held()) << c.name;
    // Neither a save at once nor a queued one replaces it.
    auto st = save_config(changed);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error(), kConfigSavesHeldText) << c.name;
    save_config_later(changed);
    flush_config_saves();
    EXPECT_EQ(fs::symlink_status(file()).type(), type) << c.name;
    EXPECT_EQ(read_config_file(ConfigTries::Once).outcome, ConfigReadOutcome::CannotOpen) << c.name;
    hold_config_saves(false);
  }
}

// The file is read as soon as the other program lets go, within the tries.
TEST_F(ConfigFileTest, AFileFreedWhileTriedAgainIsRead) {
  AppConfig stored = app_config_default();
  stored.auth_token = "token-1";
  stored.dark_mode = false;
  fs::create_directories(file());
  waits.on_read_wait = [&](int n) {
    if (n != 2) return;
    fs::remove_all(file());
    put(file(), config_text(stored));
  };
  fs::path aside;
  EXPECT_EQ(load_config(&aside), stored);
  EXPECT_EQ(waits.read_waits, 2);
  EXPECT_TRUE(aside.empty());
  EXPECT_FALSE(config_saves_held());
  // One try only: the start reads once and leaves the tries again to a worker.
  fs::remove(file());
  fs::create_directories(file());
  waits.read_waits = 0;
  EXPECT_EQ(read_config_file(ConfigTries::Once).outcome, ConfigReadOutcome::CannotOpen);
  EXPECT_EQ(waits.read_waits, 0);
}

// An unreadable file that cannot be moved aside stays, and no save replaces it; the next
// read that works frees the saves.
TEST_F(ConfigFileTest, AnUnreadableFileThatCannotBeMovedAsideHoldsEverySave) {
  // The file is gone by the time it is moved: the rename fails as it would on a locked one.
  ConfigRead unreadable;
  unreadable.outcome = ConfigReadOutcome::Unreadable;
  ConfigLoad load = settle_config_read(unreadable);
  EXPECT_EQ(load.config, app_config_default());
  EXPECT_TRUE(load.set_aside_as.empty());
  ASSERT_TRUE(load.held.has_value());
  EXPECT_FALSE(load.held->cannot_open);
  EXPECT_FALSE(load.held->reason.empty());
  EXPECT_TRUE(config_saves_held());
  EXPECT_FALSE(save_config(app_config_default()).ok());
  save_config_later(app_config_default());
  flush_config_saves();
  EXPECT_FALSE(fs::exists(file()));

  EXPECT_FALSE(settle_config_read(read_config_file()).held.has_value());
  EXPECT_FALSE(config_saves_held());
  EXPECT_TRUE(save_config(app_config_default()).ok());
}

// Backup, sync and antivirus tools hold the file open without sharing for a while.
TEST_F(ConfigFileTest, AFileHeldOpenByAnotherProgramIsWaitedForAndNeverLost) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows sharing modes; the same paths are taken on POSIX by a folder in the file's place";
#else
  AppConfig stored = app_config_default();
  stored.auth_token = "token-1";
  stored.device_id = "vl-0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(save_config(stored).ok());
  const std::string text = slurp(file());
  {
    // Held throughout the read: defaults in memory, the file untouched, saves held.
    test::HeldOpen held(file());
    ASSERT_TRUE(held.held());
    fs::path aside;
    EXPECT_EQ(load_config(&aside), app_config_default());
    EXPECT_EQ(waits.read_waits, 3);
    EXPECT_TRUE(aside.empty());
    EXPECT_TRUE(config_saves_held());
    EXPECT_FALSE(save_config(app_config_default()).ok());
  }
  EXPECT_EQ(slurp(file()), text);
  EXPECT_TRUE(set_aside_files(file().parent_path(), "config.json").empty());
  {
    // Let go during the tries: the file's record.
    test::HeldOpen held(file());
    waits.read_waits = 0;
    waits.on_read_wait = [&](int n) {
      if (n == 1) held.release();
    };
    EXPECT_EQ(load_config(), stored);
    EXPECT_FALSE(config_saves_held());
    waits.on_read_wait = nullptr;
  }
  AppConfig changed = stored;
  changed.dark_mode = false;
  {
    // A save waits for the other program to let go.
    test::HeldOpen held(file());
    waits.on_save_wait = [&](int n) {
      if (n == 2) held.release();
    };
    ASSERT_TRUE(save_config(changed).ok());
    EXPECT_EQ(waits.save_waits, 2);
    EXPECT_EQ(slurp(file()), config_text(changed));
    waits.on_save_wait = nullptr;
  }
  {
    // One that does not let go: the failure is told, the file is as it was.
    test::HeldOpen held(file());
    waits.save_waits = 0;
    auto st = save_config(stored);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().rfind("Another program is using the settings file. ", 0), 0u) << st.error();
    EXPECT_EQ(waits.save_waits, 3);
  }
  EXPECT_EQ(slurp(file()), config_text(changed));
  {
    // Shared for reading but not for deleting: unreadable content is read, but cannot be
    // moved aside, so it stays and saves are held.
    put(file(), "[1,");
    test::HeldOpen held(file(), FILE_SHARE_READ);
    fs::path aside;
    EXPECT_EQ(load_config(&aside), app_config_default());
    EXPECT_TRUE(aside.empty());
    EXPECT_TRUE(config_saves_held());
  }
  EXPECT_EQ(slurp(file()), "[1,");
  EXPECT_TRUE(set_aside_files(file().parent_path(), "config.json").empty());
#endif
}

// The reason the banner gives for a settings file another program holds is the system's
// own message, in the characters the system gave: run in a Chinese and a Japanese locale
// too, where Windows' ANSI code page is not UTF-8.
TEST_F(ConfigFileTest, AHeldFileIsToldInTheSystemsOwnWords) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows sharing modes and messages";
#else
  if (const UINT code_page = test::expected_code_page()) {
    ASSERT_EQ(GetACP(), code_page) << "Wine did not take the locale's code page: is LANG's locale generated "
                                      "(scripts/setup)?";
  }
  ASSERT_TRUE(save_config(app_config_default()).ok());
  test::HeldOpen held(file());
  ASSERT_TRUE(held.held());
  const std::string words = test::system_words(ERROR_SHARING_VIOLATION);
  ASSERT_FALSE(words.empty());
  ConfigRead read = read_config_file(ConfigTries::Once);
  ASSERT_EQ(read.outcome, ConfigReadOutcome::CannotOpen);
  const ConfigLoad load = settle_config_read(std::move(read));
  ASSERT_TRUE(load.held.has_value());
  const std::string& reason = load.held->reason;
  EXPECT_TRUE(is_valid_utf8(reason)) << reason;
  EXPECT_EQ(reason.find('?'), std::string::npos) << reason;
  EXPECT_TRUE(test::is_phrase_of(reason, words)) << "reason: " << reason << "\nsystem: " << words;
  // The locale's own script, not English nor a code page's bytes taken for UTF-8.
  if (test::expected_code_page() != 0) {
    EXPECT_TRUE(std::any_of(reason.begin(), reason.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        << reason;
  }
#endif
}

// Schedules keep up to 100 runs each, with a result per keyword, so a save could write more
// than a read accepts, and the next start would set the file aside. A save keeps within the
// limit, leaving out the oldest runs' keyword results first, and the file reads back whole.
TEST_F(ConfigFileTest, ASaveThatWouldPassTheLimitStaysWithinItAndReadsBackWhole) {
  const uint64_t limit = 256 << 10;
  test::ScopedLimit scoped(limit);
  const AppConfig c = test::config_with_runs(3, 5);
  ASSERT_GT(config_text(c).size(), limit);

  ASSERT_TRUE(save_config(c).ok());
  const uint64_t size = slurp(file()).size();
  EXPECT_LE(size, limit);
  EXPECT_GT(size, limit / 2);  // not emptied more than needed
  fs::path aside;
  const AppConfig back = load_config(&aside);
  EXPECT_TRUE(aside.empty());
  EXPECT_EQ(back.auth_token, "token-1");

  auto fitted = fitted_config_text(c, limit);
  ASSERT_TRUE(fitted.ok());
  EXPECT_FALSE(fitted->trim.results_dropped.empty());
  EXPECT_TRUE(fitted->trim.runs_dropped.empty());
  AppConfig expected = c;
  apply_config_trim(expected, fitted->trim);
  EXPECT_EQ(back, expected);
  for (const ScheduleJob& job : back.schedules) {
    ASSERT_EQ(job.run_logs.size(), 100u);
    // The newest runs keep their results; the oldest lost them.
    EXPECT_EQ(job.run_logs.front().results.size(), 5u) << job.id;
    EXPECT_TRUE(job.run_logs.back().results.empty()) << job.id;
    EXPECT_TRUE(std::is_partitioned(job.run_logs.begin(), job.run_logs.end(),
                                    [](const ScheduleRunLog& l) { return !l.results.empty(); }))
        << job.id;
  }

  // A queued save says what it left out; once the record leaves it out too, nothing more goes.
  std::optional<ConfigTrim> told;
  save_config_later(c, {}, [&told](ConfigTrim t) { told = std::move(t); });
  flush_config_saves();
  ASSERT_TRUE(told.has_value());
  EXPECT_EQ(told->results_dropped, fitted->trim.results_dropped);
  EXPECT_NE(config_trim_text(*told).find("keyword results of the"), std::string::npos);
  told.reset();
  save_config_later(expected, {}, [&told](ConfigTrim t) { told = std::move(t); });
  flush_config_saves();
  EXPECT_FALSE(told.has_value());
  EXPECT_EQ(slurp(file()), config_text(expected));
}

// When the results alone are not enough, the oldest runs go too; when nothing is left to
// drop, the save fails and the file stays as it was.
TEST_F(ConfigFileTest, OldestRunsGoWhenResultsAreNotEnoughAndAnUnfittableSaveFails) {
  const uint64_t limit = 24 << 10;
  test::ScopedLimit scoped(limit);
  const AppConfig c = test::config_with_runs(2, 2);
  ASSERT_TRUE(save_config(c).ok());
  EXPECT_LE(slurp(file()).size(), limit);
  const AppConfig back = load_config();
  auto fitted = fitted_config_text(c, limit);
  ASSERT_TRUE(fitted.ok());
  EXPECT_FALSE(fitted->trim.runs_dropped.empty());
  AppConfig expected = c;
  apply_config_trim(expected, fitted->trim);
  EXPECT_EQ(back, expected);
  for (const ScheduleJob& job : back.schedules) {
    ASSERT_FALSE(job.run_logs.empty());
    EXPECT_LT(job.run_logs.size(), 100u);
    EXPECT_EQ(job.run_logs.front().run_number, 100u) << job.id;  // the newest stay
    for (size_t i = 0; i < job.run_logs.size(); ++i) EXPECT_EQ(job.run_logs[i].run_number, 100 - i) << job.id;
  }
  EXPECT_NE(config_trim_text(fitted->trim).find("oldest runs themselves"), std::string::npos);

  const std::string before = slurp(file());
  AppConfig huge = c;
  huge.last_email = std::string(limit, 'x');
  auto st = save_config(huge);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("Your settings would be larger than the 64 MB a settings file may hold", 0), 0u)
      << st.error();
  EXPECT_EQ(slurp(file()), before);
}

// Beside a small file, and beside a full one (whose folder is tidied while it is read).
// When what gave way includes the newest run (the one that just finished, when its end made
// the save), the message names it instead of counting it among the oldest.
TEST_F(ConfigFileTest, TheTrimMessageNamesTheNewestRunWhenItGaveWay) {
  AppConfig c = test::config_with_runs(1, 0);
  c.schedules[0].name = "Daily ranks";
  AppConfig with_new = c;
  ScheduleRunLog fresh;
  fresh.run_number = 101;
  fresh.started_at = "2025-03-09 12:00:00";
  fresh.completed_at = "2025-03-09 12:00:40";
  fresh.trigger = "Scheduled";
  for (int k = 0; k < 300; ++k) {
    ScheduleKeywordResult r;
    r.query = fmt::format("keyword {}", k);
    r.matched_title = "A title long enough to weigh something in the file";
    fresh.results.push_back(r);
  }
  with_new.schedules[0].run_logs.insert(with_new.schedules[0].run_logs.begin(), fresh);
  test::ScopedLimit scoped(config_text(c).size() + 4096);
  auto fitted = fitted_config_text(with_new, config_file_limit());
  ASSERT_TRUE(fitted.ok());
  ASSERT_EQ(fitted->trim.results_dropped.size(), 1u);
  EXPECT_EQ(fitted->trim.results_dropped[0].run_number, 101u);
  EXPECT_EQ(config_trim_text(fitted->trim),
            "The settings file reached its size limit of 64 MB, so the keyword results of the newest schedule run "
            "(run 101 of \"Daily ranks\") were removed; the run itself is kept.");

  // Named beside the oldest when they went with it; counted alone otherwise.
  const RunLogRef newest{"sched_0", 101, "2025-03-09 12:00:00", "Daily ranks"};
  const RunLogRef old1{"sched_0", 1, "2025-03-01 01:00:00", "Daily ranks"};
  const RunLogRef old2{"sched_0", 2, "2025-03-01 02:00:00", "Daily ranks"};
  struct Case {
    ConfigTrim trim;
    std::string told;
  } cases[] = {
      {{{}, {old1, old2, newest}, newest},
       "the 2 oldest schedule runs and the newest (run 101 of \"Daily ranks\") were removed"},
      {{{}, {newest}, newest}, "the newest schedule run (run 101 of \"Daily ranks\") was removed"},
      {{{old1, newest}, {old2}, newest},
       "the keyword results of the 1 oldest schedule run and the newest (run 101 of \"Daily ranks\") and the 1 "
       "oldest run itself were removed"},
      {{{}, {old1, old2}, std::nullopt}, "the 2 oldest schedule runs were removed"},
      {{{old1}, {}, std::nullopt}, "the keyword results of the 1 oldest schedule run were removed; the run itself is kept"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(config_trim_text(k.trim), "The settings file reached its size limit of 64 MB, so " + k.told + ".");
}

// `count` stored QA reports, newest first, each with checks enough to weigh something.
std::vector<QaReport> stored_reports(int count) {
  std::vector<QaReport> reports;
  for (int i = 0; i < count; ++i) {
    QaReport r;
    r.id = 9000 - i;
    r.video_id = fmt::format("v{:010}", i);
    r.created_at = fmt::format("2025-03-14T10:{:02}:{:02}Z", i / 60, i % 60);
    for (int k = 0; k < 20; ++k) r.checks.push_back({"play", "Play button", "pass", std::string(150, 'd')});
    reports.push_back(std::move(r));
  }
  return reports;
}

// The stored QA reports came from the server, which keeps them: when a save would pass the
// limit they give way first, oldest first, the run logs only after them; the user's own
// change in the same save is written, and the file reads back whole.
TEST_F(ConfigFileTest, TheOldestStoredQaReportsGiveWayFirstAndTheUsersChangeIsSaved) {
  const uint64_t limit = 256 << 10;
  test::ScopedLimit scoped(limit);
  AppConfig c = test::config_with_runs(1, 0);
  c.qa_reports = stored_reports(200);
  c.dark_mode = !app_config_default().dark_mode;  // the user's change
  ASSERT_GT(config_text(c).size(), limit);

  ASSERT_TRUE(save_config(c).ok());
  EXPECT_LE(slurp(file()).size(), limit);
  auto fitted = fitted_config_text(c, limit);
  ASSERT_TRUE(fitted.ok());
  const ConfigTrim& trim = fitted->trim;
  ASSERT_FALSE(trim.reports_dropped.empty());
  EXPECT_LT(trim.reports_dropped.size(), 200u);
  EXPECT_TRUE(trim.results_dropped.empty());
  EXPECT_TRUE(trim.runs_dropped.empty());
  EXPECT_EQ(trim.reports_dropped.front().id, 9000 - 199);  // the oldest first
  AppConfig expected = c;
  apply_config_trim(expected, trim);
  ASSERT_EQ(expected.qa_reports.size(), 200 - trim.reports_dropped.size());
  EXPECT_EQ(expected.qa_reports.front().id, 9000);  // the newest stay
  EXPECT_EQ(expected.schedules, c.schedules);
  const AppConfig back = load_config();
  EXPECT_EQ(back, expected);
  EXPECT_EQ(back.dark_mode, c.dark_mode);
  EXPECT_EQ(config_trim_text(trim), fmt::format("The settings file reached its size limit of 64 MB, so the {} oldest "
                                                "QA reports were removed.",
                                                trim.reports_dropped.size()));

  // When the reports are not enough, the run logs give way after them, and the message says
  // that every report went.
  AppConfig more = test::config_with_runs(2, 5);
  more.qa_reports = stored_reports(10);
  auto both = fitted_config_text(more, limit);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->trim.reports_dropped.size(), 10u);
  EXPECT_TRUE(both->trim.every_report);
  EXPECT_FALSE(both->trim.results_dropped.empty());
  EXPECT_LE(both->text.size(), limit);
  EXPECT_EQ(config_trim_text(both->trim).find("The settings file reached its size limit of 64 MB, so all 10 stored QA "
                                              "reports and the keyword results of the "),
            0u)
      << config_trim_text(both->trim);
}

// A report given way is the last one like it in the list the trim is applied to, even where
// reports repeat (reports without a server id), or where newer ones came meanwhile.
TEST_F(ConfigFileTest, ATrimLeavesOutTheVeryReportsThatWentFromTheFile) {
  AppConfig c = app_config_default();
  c.qa_reports = stored_reports(4);
  c.qa_reports[1].id = c.qa_reports[3].id = 0;
  c.qa_reports[1].video_id = c.qa_reports[3].video_id;
  c.qa_reports[1].created_at = c.qa_reports[3].created_at;
  ConfigTrim trim;
  trim.reports_dropped = {{0, c.qa_reports[3].video_id, c.qa_reports[3].created_at},
                          {c.qa_reports[2].id, c.qa_reports[2].video_id, c.qa_reports[2].created_at}};
  AppConfig live = c;
  live.qa_reports.insert(live.qa_reports.begin(), stored_reports(1).front());  // came meanwhile
  live.qa_reports.front().id = 1;
  apply_config_trim(live, trim);
  ASSERT_EQ(live.qa_reports.size(), 3u);
  EXPECT_EQ(live.qa_reports[0].id, 1);
  EXPECT_EQ(live.qa_reports[1].id, c.qa_reports[0].id);
  EXPECT_EQ(live.qa_reports[2].id, 0);  // the newer of the two alike stays
}

TEST_F(ConfigFileTest, TheTrimMessageNamesTheQaReportsBeforeTheRuns) {
  const RunLogRef old1{"sched_0", 1, "2025-03-01 01:00:00", "Daily ranks"};
  const RunLogRef old2{"sched_0", 2, "2025-03-01 02:00:00", "Daily ranks"};
  const std::vector<QaReportRef> one{{7, "abcdefghijk", "2025-03-14T10:26:53Z"}};
  const std::vector<QaReportRef> three(3, one.front());
  struct Case {
    ConfigTrim trim;
    std::string told;
  } cases[] = {
      {{{}, {}, std::nullopt, one}, "the 1 oldest QA report was removed"},
      {{{}, {}, std::nullopt, three}, "the 3 oldest QA reports were removed"},
      {{{old1}, {}, std::nullopt, three},
       "the 3 oldest QA reports and the keyword results of the 1 oldest schedule run were removed; the run itself is "
       "kept"},
      {{{}, {old1}, std::nullopt, one}, "the 1 oldest QA report and the 1 oldest schedule run were removed"},
      {{{old1}, {old2}, std::nullopt, three},
       "the 3 oldest QA reports, the keyword results of the 1 oldest schedule run and the 1 oldest run itself were "
       "removed"},
      // When none was kept, they are not the oldest of anything.
      {{{}, {}, std::nullopt, three, true}, "all 3 stored QA reports were removed"},
      {{{}, {}, std::nullopt, one, true}, "the only stored QA report was removed"},
      {{{old1}, {}, std::nullopt, three, true},
       "all 3 stored QA reports and the keyword results of the 1 oldest schedule run were removed; the run itself is "
       "kept"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(config_trim_text(k.trim), "The settings file reached its size limit of 64 MB, so " + k.told + ".");
}

// What a save left out is told by the file it wrote, so a window closed before the user saw
// the banner tells it again at the next start; a second trim before the first was seen tells
// both, and an unreadable notice of any length is held as the file is read.
TEST_F(ConfigFileTest, TheFileATrimWroteSaysWhatItLeftOut) {
  const uint64_t limit = 256 << 10;
  test::ScopedLimit scoped(limit);
  AppConfig c = test::config_with_runs(1, 0);
  c.qa_reports = stored_reports(200);
  ASSERT_TRUE(save_config(c).ok());
  auto fitted = fitted_config_text(c, limit);
  ASSERT_TRUE(fitted.ok());
  const std::string first = config_trim_text(fitted->trim);
  AppConfig back = load_config();
  EXPECT_EQ(back.trim_notice, first);
  AppConfig expected = c;
  apply_config_trim(expected, fitted->trim);
  EXPECT_EQ(back, expected);  // the record notes it as the file does

  // A trim before the first notice was dismissed: both are told, the newer after.
  back.qa_reports = stored_reports(150);
  ASSERT_TRUE(save_config(back).ok());
  auto again = fitted_config_text(back, limit);
  ASSERT_TRUE(again.ok());
  const std::string second = config_trim_text(again->trim);
  EXPECT_EQ(load_config().trim_notice, first + " " + second);

  // Dismissed (the record forgets it), the next save writes no notice.
  AppConfig seen = load_config();
  seen.trim_notice.reset();
  ASSERT_TRUE(save_config(seen).ok());
  EXPECT_FALSE(load_config().trim_notice);

  // A notice of any length in the file is held to its place.
  write_file(nlohmann::json{{"trim_notice", std::string(100000, 'n')}}.dump());
  const AppConfig held = load_config();
  ASSERT_TRUE(held.trim_notice);
  EXPECT_EQ(utf8_char_count(*held.trim_notice), kMaxTrimNoticeChars);
}

TEST(TrimNotice, ANewNoticeFollowsTheOneNotYetSeen) {
  const std::string a = "The settings file reached its size limit of 64 MB, so the 3 oldest QA reports were removed.";
  const std::string b = "The settings file reached its size limit of 64 MB, so the 2 oldest schedule runs were removed.";
  const std::string near_full(kMaxTrimNoticeChars - 10, 'x');
  struct Case {
    std::optional<std::string> unseen;
    std::string text, told;
  } cases[] = {
      {std::nullopt, a, a},
      {std::string(), a, a},
      {a, b, a + " " + b},
      {a, a, a},                          // not twice
      {a + " " + b, b, a + " " + b},      // nor once more later
      {near_full, b, b},                  // the newer alone when both would not fit
  };
  for (const Case& c : cases) EXPECT_EQ(joined_trim_notice(c.unseen, c.text), c.told) << c.text;
}

// A save whose own settings and lists pass the limit with nothing left to give way says which
// part of them takes the room, in the user's words, and that trying again cannot help.
TEST_F(ConfigFileTest, ASaveTooLargeForTheFileNamesWhatTakesTheRoom) {
  const uint64_t limit = 24 << 10;
  test::ScopedLimit scoped(limit);
  struct Case {
    const char* what;
    std::function<void(AppConfig&)> make;
    std::string told;
  };
  const Case cases[] = {
      {"a schedule's keyword list",
       [](AppConfig& c) {
         c.schedules = test::config_with_runs(2, 2).schedules;
         c.schedules[1].name = "Every mic";
         for (int i = 0; i < 3000; ++i) c.schedules[1].keywords_text += fmt::format("usb mic {}\n", i);
       },
       "the keyword list of the schedule \"Every mic\" takes 41 KB of it. Your latest changes are not saved yet: "
       "shorten it on the Schedules tab,"},
      {"a schedule's name",
       [](AppConfig& c) {
         ScheduleJob job = new_schedule_job();
         job.name = std::string(30000, 'N');
         c.schedules.push_back(job);
       },
       "the schedule \"" + std::string(kMaxLineChars - 1, 'N') + "\u2026\" takes 30 KB of it. Your latest changes "
       "are not saved yet: shorten its name or target on the Schedules tab,"},
      {"the history",
       [](AppConfig& c) {
         for (int i = 0; i < 400; ++i) c.history.mutate().push_back(HistoryEntry{.query = std::string(100, 'q')});
       },
       "the search history takes"},
      {"the e-mail address",
       [](AppConfig& c) { c.last_email = std::string(limit, 'x'); },
       "your other settings (such as the server address or the e-mail address) take 25 KB of it. Your latest "
       "changes are not saved yet: shorten them,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppConfig config = app_config_default();
    config.qa_reports = stored_reports(3);  // given way first, to no avail
    c.make(config);
    const auto fitted = fitted_config_text(config, limit);
    ASSERT_FALSE(fitted.ok());
    EXPECT_EQ(fitted.error().rfind("Your settings would be larger than the 64 MB a settings file may hold, even "
                                   "without the stored QA reports and the schedules' past runs: ",
                                   0),
              0u)
        << fitted.error();
    EXPECT_NE(fitted.error().find(c.told), std::string::npos) << fitted.error();
    EXPECT_TRUE(fitted.error().ends_with("and they are saved with your next change.")) << fitted.error();

    std::optional<ConfigSaveError> failed;
    save_config_later(config, [&failed](ConfigSaveError e) { failed = std::move(e); });
    flush_config_saves();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text, fitted.error());
    EXPECT_TRUE(failed->too_large);
  }
}

// A QA report the server made with 800,000 checks (2.4 MB, under the reply cap) is kept with
// the checks a report holds, whether it comes from a reply or from a file written before:
// every later save is written, the user's changes with it.
TEST_F(ConfigFileTest, AReportWithManyChecksKeepsItsCountAndLaterSavesAreWritten) {
  std::string checks = "[";
  for (int i = 0; i < 800000; ++i) checks += i ? ",{}" : "{}";
  checks += "]";
  auto report = read_qa_report(R"({"id":77,"video_id":"abcdefghijk","checks":)" + checks + "}");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->checks.size(), kQaChecks.max_items);
  EXPECT_EQ(report->held.sent, 800000u);

  AppConfig c = app_config_default();
  push_qa_report(c, *report);
  c.dark_mode = !c.dark_mode;
  ASSERT_TRUE(save_config(c).ok());
  EXPECT_EQ(load_config().dark_mode, c.dark_mode);

  // The same report as a file of the earlier program kept it.
  AppConfig file = app_config_default();
  QaReport kept = *report;
  kept.checks.assign(60000, QaCheck{});
  file.qa_reports = {kept};
  write_file(config_text(file));
  const AppConfig read = load_config();
  ASSERT_EQ(read.qa_reports.size(), 1u);
  EXPECT_EQ(read.qa_reports[0].checks.size(), kQaChecks.max_items);
}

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

// A failed save says what is wrong in words the user can act on; anything else keeps the
// system's own text. None promises a save that nothing will make: the user's Retry makes it.
TEST(ConfigSaveFailureText, EachTroubleIsToldPlainly) {
  const std::pair<FileTrouble, std::string_view> cases[] = {
      {FileTrouble::InUse, "Another program is using the settings file."},
      {FileTrouble::NoPermission, "Velmora has no permission to write the settings file"},
      {FileTrouble::ReadOnly, "The settings file is on a read-only disk."},
      {FileTrouble::DiskFull, "The disk that holds the settings file is full."},
      {FileTrouble::Other, "Could not save config: Some system text"},
  };
  for (const auto& [trouble, start] : cases) {
    const std::string text = config_save_failure_text(trouble, "Some system text");
    EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    if (trouble != FileTrouble::Other) {
      EXPECT_NE(text.find("Your latest changes are not saved yet"), std::string::npos) << text;
      EXPECT_EQ(text.find("Some system text"), std::string::npos) << text;
      EXPECT_TRUE(text.ends_with(", then press Retry.")) << text;
    }
    EXPECT_EQ(text.find("Velmora saves"), std::string::npos) << text;
  }
}

// The large lists are shared between copies of the record: a copy (the one a save hands to
// the writer thread) keeps what it held whatever the original changes after, at any depth,
// and a save queued before changes writes the record of its moment.
TEST_F(ConfigFileTest, ACopyAndAQueuedSaveKeepTheRecordOfTheirMoment) {
  AppConfig c = app_config_default();
  for (int i = 0; i < 3; ++i) push_history_entry(c, HistoryEntry{.query = fmt::format("query {}", i)});
  ScheduleJob job = new_schedule_job();
  job.id = "sched_1";
  for (uint32_t n = 1; n <= 3; ++n) {
    ScheduleRunLog log{n, "2025-03-01 09:00:00", "2025-03-01 09:00:40", "Manual", {}};
    for (int k = 0; k < 3; ++k) log.results.push_back(ScheduleKeywordResult{.query = fmt::format("kw {} {}", n, k)});
    job.run_logs.insert(job.run_logs.begin(), std::move(log));
  }
  c.schedules.push_back(job);
  const std::string then = config_text(c);

  // Every kind of change, each on a list the copy still shares.
  const auto change = [](AppConfig& r) {
    push_history_entry(r, HistoryEntry{.query = "later"});
    r.history.mutate()[1].query = "changed";
    ScheduleJob& j = r.schedules[0];
    j.run_logs.mutate()[1].results.mutate()[1].query = "changed";
    j.run_logs.mutate()[0].results.push_back(ScheduleKeywordResult{.query = "added"});
    j.run_logs.erase(j.run_logs.begin() + 1);
  };
  AppConfig copy = c;
  change(c);
  EXPECT_EQ(config_text(copy), then);
  EXPECT_NE(config_text(c), then);
  change(copy);  // and the other way round
  EXPECT_EQ(config_text(copy), config_text(c));

  // A save queued before the changes writes the record as it was; the next one loses nothing.
  AppConfig d = c;
  const std::string before = config_text(d);
  save_config_later(d);
  change(d);
  flush_config_saves();
  EXPECT_EQ(slurp(file()), before);
  save_config_later(d);
  flush_config_saves();
  EXPECT_EQ(slurp(file()), config_text(d));
  EXPECT_EQ(load_config(), d);
}

}  // namespace
}  // namespace vm
