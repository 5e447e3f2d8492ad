// The History tab pressed as a user does: a card's "Load & Re-run" searches again from the
// Search tab, "Open Video" opens the found video, the header exports and clears.
#include <gtest/gtest.h>

#include <mutex>

#include "app/exports.h"
#include "app/results.h"
#include "app/search_tab.h"
#include "app_cloud/app_cloud.h"
#include "fake.h"
#include "platform/files.h"
#include "platform/open_url.h"
#include "stand_in_press.h"
#include "youtube/url.h"

namespace vm {
namespace {

using nlohmann::json;
using test::Where;

HistoryEntry entry(std::string query, std::string target, std::optional<std::string> found_id) {
  HistoryEntry e;
  e.timestamp = "2025-03-01 10:00:00";
  e.query = std::move(query);
  e.target_input = std::move(target);
  e.found = found_id.has_value();
  if (found_id) e.rank = 3;
  e.total_results = 20;
  e.matched_video_id = std::move(found_id);
  e.proxy_country = "United States (US)";
  e.elapsed_ms = 1200;
  return e;
}

class HistoryPress : public test::StandInPress {
 protected:
  void SetUp() override {
    StandInPress::SetUp();
    sign_in_to_cloud();
    app->config.history = {entry("lofi beats", "abcdefghijk", "abcdefghijk"), entry("study music", "", std::nullopt)};
    app->active_tab = MainTab::History;
    h.frame(*app);
  }
};

TEST_F(HistoryPress, ACardsButtonsRerunAndOpen) {
  ASSERT_TRUE(pointer->click("Open Video", Where{{}, "lofi beats", 0, 0}));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(opened, std::vector<std::string>{watch_address("abcdefghijk")});
  }
  // The second card's re-run: its query and target, searched again from the Search tab.
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Load & Re-run", Where{{}, "study music", 0, 0}));
  EXPECT_EQ(app->active_tab, MainTab::Search);
  EXPECT_EQ(app->query, "study music");
  EXPECT_EQ(app->target_input, "");
  const json sent = body(request("POST", "/v1/search"));
  EXPECT_EQ(sent.value("url", ""), build_search_url("study music", SortOrder::Relevance, UploadFilter::AnyTime));
  ASSERT_TRUE(pump_until([&] { return !app->search_busy; }));
}

TEST_F(HistoryPress, AReRunThatFailsJudgesNoTargetAgainstTheEarlierResults) {
  // The Search tab shows the results of another search.
  app->query = "jazz piano";
  start_search(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return !app->search_busy; }));
  ASSERT_EQ(app->results.size(), 20u);
  const std::vector<VideoResult> earlier = app->results;
  // A target among those results and one not: the failed re-run says neither.
  app->config.history = {entry("lofi beats", server::fake_video_id("jazz piano", 3), std::nullopt),
                         entry("study music", "abcdefghijk", std::nullopt)};
  for (const char* card : {"lofi beats", "study music"}) {
    SCOPED_TRACE(card);
    app->active_tab = MainTab::History;
    h.frame(*app);
    server::Fault f;
    f.path = "/v1/search";
    f.status = 500;
    f.error = "The cloud browser is down.";
    server->push_fault(f);
    ASSERT_TRUE(pointer->click("Load & Re-run", Where{{}, card, 0, 0}));
    ASSERT_TRUE(pump_until([&] { return !app->search_busy; }));
    const std::string text = h.frame_text(*app);
    EXPECT_TRUE(test::has(text, "The cloud browser is down.")) << text;
    EXPECT_TRUE(test::has(text, "SEARCH FAILED")) << text;
    EXPECT_TRUE(test::has(text, search_failed_text("jazz piano")));
    EXPECT_FALSE(test::has(text, "TARGET NOT FOUND"));
    EXPECT_FALSE(test::has(text, "TARGET VIDEO FOUND"));
    EXPECT_FALSE(test::has(text, "TARGET \u00b7"));  // no row is marked as the target either
    // The earlier results stay as they were, under their own query.
    EXPECT_TRUE(test::has(text, "Results for \"jazz piano\""));
    EXPECT_EQ(app->results, earlier);
    EXPECT_EQ(app->last_query, "jazz piano");
  }
  // The next search that works judges the target again.
  ASSERT_TRUE(pointer->click("Search & Find"));
  ASSERT_TRUE(pump_until([&] { return !app->search_busy; }));
  const std::string text = h.frame_text(*app);
  EXPECT_FALSE(test::has(text, "SEARCH FAILED"));
  EXPECT_TRUE(test::has(text, "TARGET NOT FOUND in top 20 results"));
}

TEST_F(HistoryPress, TheHeaderExportsAndClears) {
  const std::vector<HistoryEntry> history = app->config.history;
  test::FakeSaveDialog dialog(test::FakeSaveDialog::chosen(home.dir() / "history.csv"));
  ASSERT_TRUE(pointer->click("Export History CSV"));
  ASSERT_EQ(dialog.requests.size(), 1u);
  EXPECT_EQ(file_text(home.dir() / "history.csv"), history_csv(history));

  ASSERT_TRUE(pointer->click("Clear History"));
  EXPECT_TRUE(app->config.history.empty());
  flush_config_saves();
  EXPECT_TRUE(load_config().history.empty());
  // Nothing left: both wait for the next search.
  EXPECT_TRUE(pointer->disabled("Export History CSV"));
  EXPECT_TRUE(pointer->disabled("Clear History"));
}

}  // namespace
}  // namespace vm
