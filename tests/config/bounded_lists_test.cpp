/*
 * Checks the bounded lists in AppConfig. push_history_entry keeps at most 150 entries, newest
 * first, and push_qa_report keeps at most 200 reports, newest first. A report with a nonzero id
 * first removes every earlier report with that id, while reports with id 0 just pile up. Longer
 * lists read back from the file stay whole until the next push cuts them. Each push also saves, so
 * the fixture points APPDATA at a scratch folder and waits for queued saves in TearDown.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "../platform/scratch.h"
#include "config/app_config.h"

namespace vm {
namespace {

using test::ScopedEnv;
using test::ScratchDir;

// Only query is set, to "q<n>", so tests can follow order by name.
HistoryEntry entry(int n) {
  HistoryEntry h;
  h.query = "q" + std::to_string(n);
  return h;
}

// Sets only the id and, as a tag, the video_id.
QaReport report(int64_t id, std::string tag) {
  QaReport q;
  q.id = id;
  q.video_id = std::move(tag);
  return q;
}

// Pushes save the file, so they run under a private APPDATA.
class BoundedListsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the folder exists before the environment overrides
  // point at it. They are destroyed in reverse, so the variables are restored before the folder
  // goes.
  ScratchDir dir;
  ScopedEnv appdata{"APPDATA", dir.path().string()};
  ScopedEnv api{"VELMORA_API_URL", std::string("http://127.0.0.1:9")};
  // The default config starts with empty lists, which the tests fill from nothing.
  AppConfig config = app_config_default();
  // The queued saves land before the folder goes.
  void TearDown() override { flush_config_saves(); }
};

// 150 pushes fill the list exactly to its bound. The 151st push puts q150 first and drops q0 from
// the end.
TEST_F(BoundedListsTest, HistoryKeepsNewestFirstWithinItsBound) {
  for (int i = 0; i < 150; ++i) push_history_entry(config, entry(i));
  ASSERT_EQ(config.history.size(), 150u);
  EXPECT_EQ(config.history.front().query, "q149");
  EXPECT_EQ(config.history.back().query, "q0");

  push_history_entry(config, entry(150));
  ASSERT_EQ(config.history.size(), 150u);
  EXPECT_EQ(config.history.front().query, "q150");
  EXPECT_EQ(config.history.back().query, "q1");

  // The whole list is saved.
  ASSERT_TRUE(save_config(config).ok());
  // Loading the saved file gives back the same history.
  EXPECT_EQ(load_config().history, config.history);
}

// 300 history entries and 250 reports are saved and loaded intact. A single push of each kind then
// cuts the list to its bound.
TEST_F(BoundedListsTest, LongListsFromTheFileAreCutByTheNextPush) {
  for (int i = 0; i < 300; ++i) config.history.push_back(entry(i));
  for (int i = 0; i < 250; ++i) config.qa_reports.push_back(report(1000 + i, "r"));
  ASSERT_TRUE(save_config(config).ok());
  AppConfig loaded = load_config();
  EXPECT_EQ(loaded.history.size(), 300u);
  EXPECT_EQ(loaded.qa_reports.size(), 250u);

  push_history_entry(loaded, entry(-1));
  EXPECT_EQ(loaded.history.size(), 150u);
  // The new entry is at index 0, followed by the first 149 old entries, so q0 sits at index 1.
  EXPECT_EQ(loaded.history[1].query, "q0");
  push_qa_report(loaded, report(1, "new"));
  EXPECT_EQ(loaded.qa_reports.size(), 200u);
  EXPECT_EQ(loaded.qa_reports[0].video_id, "new");
  // The new report is at 0, and old reports 0 to 198 move to 1 to 199, so the last report's id is
  // 1000 + 198.
  EXPECT_EQ(loaded.qa_reports[199].id, 1000 + 198);
}

// Each push goes to the front, so the last pushed query comes first.
TEST_F(BoundedListsTest, ScheduleRunEntriesEndWithTheLastKeywordFirst) {
  for (int i = 1; i <= 3; ++i) push_history_entry(config, entry(i));
  EXPECT_EQ(config.history[0].query, "q3");
  EXPECT_EQ(config.history[1].query, "q2");
  EXPECT_EQ(config.history[2].query, "q1");
}

// Id 0 never matches another report, so nothing is replaced and all three stay, newest first.
TEST_F(BoundedListsTest, ReportsWithoutIdAccumulate) {
  push_qa_report(config, report(0, "a"));
  push_qa_report(config, report(0, "b"));
  push_qa_report(config, report(0, "c"));
  ASSERT_EQ(config.qa_reports.size(), 3u);
  EXPECT_EQ(config.qa_reports[0].video_id, "c");
  EXPECT_EQ(config.qa_reports[2].video_id, "a");
}

// Of twelve reports, two are given id 7. Pushing id 7 removes both and adds one, leaving 12 - 2 +
// 1 = 11, and the others keep their order.
TEST_F(BoundedListsTest, ReportReplacesEveryEarlierCopyWithItsId) {
  for (int i = 0; i < 12; ++i) config.qa_reports.push_back(report(100 + i, std::to_string(i)));
  config.qa_reports[3].id = 7;
  config.qa_reports[10].id = 7;
  push_qa_report(config, report(7, "new"));
  ASSERT_EQ(config.qa_reports.size(), 11u);
  EXPECT_EQ(config.qa_reports[0].video_id, "new");
  std::vector<std::string> rest;
  for (size_t i = 1; i < config.qa_reports.size(); ++i) rest.push_back(config.qa_reports[i].video_id);
  EXPECT_EQ(rest, (std::vector<std::string>{"0", "1", "2", "4", "5", "6", "7", "8", "9", "11"}));
}

// At 200 reports, a new id drops the oldest, "199", so "198" becomes the last.
TEST_F(BoundedListsTest, FullReportListDropsTheOldest) {
  for (int i = 0; i < 200; ++i) config.qa_reports.push_back(report(i + 1, std::to_string(i)));
  push_qa_report(config, report(500, "new"));
  ASSERT_EQ(config.qa_reports.size(), 200u);
  EXPECT_EQ(config.qa_reports.front().video_id, "new");
  EXPECT_EQ(config.qa_reports.back().video_id, "198");
  // Replacing an id already present does not drop anyone.
  push_qa_report(config, report(100, "again"));
  EXPECT_EQ(config.qa_reports.size(), 200u);
  EXPECT_EQ(config.qa_reports.back().video_id, "198");
}

// APPDATA names a file, so saving fails, but both pushes still change the lists in memory.
TEST_F(BoundedListsTest, FailedSaveKeepsTheChangeInMemory) {
  ScopedEnv bad("APPDATA", (dir.path() / "file").string());
  std::ofstream(dir.path() / "file") << "x";  // a file where a folder must be
  push_history_entry(config, entry(1));
  push_qa_report(config, report(1, "kept"));
  EXPECT_EQ(config.history.size(), 1u);
  EXPECT_EQ(config.qa_reports.size(), 1u);
}

}  // namespace
}  // namespace vm
