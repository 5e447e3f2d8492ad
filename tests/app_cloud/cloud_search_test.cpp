// One Cloud search from the Search tab's start, through the stand-in server and the pump,
// to the App's results, the target's place, the history and what the tab then shows.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/results.h"
#include "app/search_tab.h"
#include "app/session.h"
#include "app_cloud/app_cloud.h"
#include "app_cloud/sign_in.h"
#include "fake.h"
#include "stand_in_app.h"

namespace vm {
namespace {

using test::has;

class CloudSearch : public test::StandInApp {
 protected:
  // Sign-in runs asynchronously, so the fixture pumps until it is no longer busy and then requires
  // a token; without one, every later search would be refused.
  void SetUp() override {
    StandInApp::SetUp();
    install_app_cloud();
    app->sign_in_email = kClient;
    app->sign_in_password = client_password;
    start_sign_in(*app, *h.gui);
    ASSERT_TRUE(pump_until([&] { return !app->sign_in_busy; }));
    ASSERT_FALSE(app->config.auth_token.empty()) << app->sign_in_error.value_or("");
    app->config.provider = Provider::Cloud;
    app->config.proxy_country = "UnitedStates";
  }
  // Starts one search and pumps until it ends; if start_search does not set search_busy, the
  // failed assertion ends only this helper, and app->error is printed to explain the refusal.
  void search(std::string query, std::string target) {
    app->query = std::move(query);
    app->target_input = std::move(target);
    start_search(*app, *h.gui);
    ASSERT_TRUE(app->search_busy) << app->error.value_or("");
    ASSERT_TRUE(pump_until([&] { return !app->search_busy; }));
  }
};

TEST_F(CloudSearch, TheTargetIsFoundRankedRecordedAndShown) {
  // Ranks are 1-based, so index 4 becomes rank 5, which the history entry is checked for below.
  const std::string id = server::fake_video_id("lofi beats", 4);  // the fifth result of the page
  // A stale error is set first to show that a successful search clears it.
  app->error = "an older error";
  // The query's surrounding spaces are trimmed before use, as last_query and the history entry
  // both read "lofi beats".
  search("  lofi beats ", "https://www.youtube.com/watch?v=" + id);
  ASSERT_FALSE(app->error) << *app->error;
  EXPECT_EQ(app->last_query, "lofi beats");
  ASSERT_EQ(app->results.size(), 20u);
  EXPECT_EQ(app->results[4].video_id, id);
  for (size_t i = 0; i < app->results.size(); ++i) EXPECT_EQ(app->results[i].rank, i + 1);
  ASSERT_TRUE(app->last_diagnostics);
  EXPECT_EQ(app->last_diagnostics->provider_label, "Velmora Cloud");
  EXPECT_TRUE(has(app->last_diagnostics->location_label, "(US)")) << app->last_diagnostics->location_label;

  ASSERT_EQ(app->config.history.size(), 1u);
  const HistoryEntry& e = app->config.history.front();
  EXPECT_EQ(e.query, "lofi beats");
  EXPECT_EQ(e.target_input, "https://www.youtube.com/watch?v=" + id);
  EXPECT_TRUE(e.found);
  EXPECT_EQ(e.rank, 5u);
  EXPECT_EQ(e.total_results, 20u);
  EXPECT_EQ(e.matched_video_id, id);
  EXPECT_EQ(e.match_reason, "Exact Video ID");
  EXPECT_EQ(e.proxy_country, app->last_diagnostics->location_label);
  EXPECT_EQ(e.request_mode, RequestMode::Request);
  EXPECT_EQ(load_config().history.size(), 1u);
  // Elapsed milliseconds are divided by 1000 and printed to one decimal place; for example, 1500
  // ms reads "1.5s".
  EXPECT_EQ(app->status->text,
            fmt::format("Fetched 20 YouTube results in {:.1f}s", double(app->last_diagnostics->total_elapsed_ms) / 1000));

  const std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "TARGET VIDEO FOUND"));
  EXPECT_TRUE(has(text, "#5"));
  EXPECT_TRUE(has(text, "of 20 results"));
  EXPECT_TRUE(has(text, "TARGET \u00b7 Exact Video ID") || has(text, "Exact Video ID"));
  EXPECT_TRUE(has(text, "Results for \"lofi beats\""));

  // The server counted one search for the account.
  std::lock_guard lk(server->state().mu);
  EXPECT_EQ(server->state().find_by_email(kClient)->searches_today, 1);
}

TEST_F(CloudSearch, BrowserModeWithScrollsReachesDeeperRanks) {
  app->config.request_mode = RequestMode::Browser;
  app->config.scroll_count = 2;
  // Index 27 gives rank 28, past the first page of 20, so it can only be reached in Browser mode
  // with scrolls.
  const std::string deep = server::fake_video_id("study music", 27);
  search("study music", deep);
  ASSERT_FALSE(app->error) << *app->error;
  ASSERT_GT(app->results.size(), 20u);
  const auto& e = app->config.history.front();
  EXPECT_TRUE(e.found);
  EXPECT_EQ(e.rank, 28u);
  EXPECT_EQ(e.request_mode, RequestMode::Browser);
}

TEST_F(CloudSearch, ANotFoundTargetIsRecordedAndOffersTheDeeperScan) {
  search("lofi beats", "aaaaaaaaaaa");
  ASSERT_FALSE(app->error) << *app->error;
  EXPECT_FALSE(app->config.history.front().found);
  // A target that is not found leaves the history entry without a rank.
  EXPECT_FALSE(app->config.history.front().rank);
  const std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "TARGET NOT FOUND in top 20 results"));
  EXPECT_TRUE(has(text, "Scan Deeper (Browser + 3 Scrolls)"));
}

TEST_F(CloudSearch, ARefusedAccountIsSignedOutByTheSearch) {
  search("lofi beats", "");
  ASSERT_EQ(app->results.size(), 20u);
  // The account is suspended between two searches: the second is refused, which clears the token
  // and keeps the earlier results and history unchanged.
  change_account(kClient, [](server::Account& a) { a.status = "suspended"; });
  search("lofi beats again", "");
  EXPECT_TRUE(app->config.auth_token.empty());
  EXPECT_EQ(app->sign_in_error, "Your account is suspended. Contact your administrator.");
  EXPECT_EQ(app->results.size(), 20u);  // the old results stay
  EXPECT_EQ(app->config.history.size(), 1u);
  EXPECT_TRUE(has(h.frame_text(*app), "Sign in to Velmora"));
}

TEST_F(CloudSearch, AnOrdinaryServerFailureGoesToTheBanner) {
  // A single 429 fault on the search path counts as an ordinary failure: its message goes to the
  // banner, the token is kept and no history is written.
  server::Fault f;
  f.path = "/v1/search";
  f.status = 429;
  f.error = "Today's search limit (500) is used up.";
  server->push_fault(f);
  search("lofi beats", "");
  EXPECT_EQ(app->error, "Today's search limit (500) is used up.");
  EXPECT_FALSE(app->config.auth_token.empty());
  EXPECT_TRUE(app->config.history.empty());
}

}  // namespace
}  // namespace vm
