// The Velmora Research tab pressed as a user does: the inputs shape the research request,
// the view buttons switch views, a report's rows run QA, track and open, the keyword view
// asks for volumes and ideas, and the history lists and opens past runs.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "../app_cloud/stand_in_press.h"
#include "app_cloud/app_cloud.h"
#include "app_research/app_research.h"
#include "app_research/exports.h"
#include "cloud/api.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/open_url.h"
#include "platform/threads.h"

namespace vm {
namespace {

using nlohmann::json;
using test::Where;

class ResearchPress : public test::StandInPress {
 protected:
  void SetUp() override {
    StandInPress::SetUp();
    sign_in_to_cloud([] { install_app_research(); });
    app->active_tab = MainTab::Research;
    h.frame(*app);
  }
  // A research run pressed from the inputs, with its report in.
  void run_research(const std::string& query) {
    ASSERT_TRUE(pointer->type("lawn care tips", query, false, Where{"velmora_central", {}, 0, 0}));
    server->clear_recorded();
    ASSERT_TRUE(pointer->click("Run Research"));
    ASSERT_TRUE(request("POST", "/v1/research"));
    ASSERT_TRUE(pump_until([&] { return !app->research_busy; }));
    ASSERT_TRUE(app->research_report) << app->error.value_or("");
    h.frame(*app);
  }

};

// The usage pill follows every run, a refused one too: here the daily limit was lowered to
// what is already used while the window showed the old figures.
TEST_F(ResearchPress, TheUsagePillFollowsARefusedRun) {
  run_research("lawn care");
  ASSERT_TRUE(pump_until([&] { return app->account_loads == 0 && !app->account_reload_wanted; }));
  change_account(kClient, [](server::Account& a) { a.daily_research_cap = 1; });
  ASSERT_TRUE(pointer->type("lawn care", "garden tools", false, Where{"velmora_central", {}, 0, 0}));
  ASSERT_TRUE(pointer->click("Run Research"));
  ASSERT_TRUE(pump_until([&] { return !app->research_busy; }));
  ASSERT_TRUE(pump_until([&] { return app->account_loads == 0 && !app->account_reload_wanted; }));
  const std::string text = h.frame_text(*app);
  EXPECT_TRUE(test::has(text, "Today's research limit (1) is used up.")) << text;
  EXPECT_TRUE(test::has(text, "1 / 1 runs today")) << text;
  EXPECT_EQ(app->research_report->query, "lawn care");  // the report on screen stays
}

TEST_F(ResearchPress, TheInputsShapeTheRequest) {
  ASSERT_TRUE(pointer->type("lawn care tips", "best shoes"));
  ASSERT_TRUE(pointer->pick("United States", "Canada"));
  ASSERT_TRUE(pointer->pick("Top 20", "Top 40"));
  ASSERT_TRUE(pointer->toggle("Deep (likes, comments, subscribers, tags)"));
  ASSERT_TRUE(pointer->type("to see where it ranks", "https://youtu.be/abcdefghijk"));
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Run Research"));
  EXPECT_EQ(body(request("POST", "/v1/research")),
            (json{{"query", "best shoes"}, {"country", "CA"}, {"depth", 40}, {"deep", true}, {"target", "abcdefghijk"}}));
  ASSERT_TRUE(pump_until([&] { return !app->research_busy; }));

  // Enter in the query field runs it too.
  server->clear_recorded();
  ASSERT_TRUE(pointer->type("best shoes", "running shoes", true));
  EXPECT_EQ(body(request("POST", "/v1/research")).value("query", ""), "running shoes");
  ASSERT_TRUE(pump_until([&] { return !app->research_busy; }));
}

TEST_F(ResearchPress, AReportsRowsAndExport) {
  run_research("lawn care");
  const ResearchReport report = *app->research_report;
  size_t first = 0;
  while (first < report.videos.size() && report.videos[first].type != "video") ++first;
  ASSERT_LT(first, report.videos.size());
  const ResearchVideo v = report.videos[first];

  test::FakeSaveDialog dialog(test::FakeSaveDialog::chosen(home.dir() / "research.csv"));
  ASSERT_TRUE(pointer->click("Export CSV"));
  EXPECT_EQ(file_text(home.dir() / "research.csv"), competitor_csv(report));

  ASSERT_TRUE(pointer->click_text(v.title, Where{"research_scroll", {}, 0, 0}));
  {
    std::lock_guard lk(mu);
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), v.url);
  }

  server->clear_recorded();
  qa_checks_end_at_once();
  ASSERT_TRUE(pointer->click("Run QA"));
  const json sent = body(request("POST", "/v1/qa"));
  EXPECT_EQ(sent.value("video_id", ""), v.video_id);
  EXPECT_EQ(sent.value("query", ""), "lawn care");
  ASSERT_TRUE(qa_checks_done());
  h.frame(*app);

  ASSERT_TRUE(pointer->click("Track"));
  EXPECT_EQ(app->active_tab, MainTab::Search);
  EXPECT_EQ(app->query, "lawn care");
  EXPECT_NE(app->target_input.find(v.video_id), std::string::npos);
}

TEST_F(ResearchPress, TheKeywordViewAsksForVolumesAndIdeas) {
  ASSERT_TRUE(pointer->click("Keyword Volume & Ideas"));
  EXPECT_EQ(app->research_view, ResearchView::KeywordVolumeIdeas);
  ASSERT_TRUE(pointer->type("lawn care tips", "lawn care\nlawn mower", false, Where{"research_scroll", {}, 0, 0}));
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Get Search Volume"));
  json sent = body(request("POST", "/v1/research/keywords"));
  EXPECT_EQ(sent.value("keywords", json::array()), (json{"lawn care", "lawn mower"}));
  ASSERT_TRUE(pump_until([&] { return !app->keyword_research_busy; }));
  ASSERT_TRUE(app->keywords_result) << app->error.value_or("");

  ASSERT_TRUE(pointer->type("lawn care", "garden", false, Where{"research_scroll", {}, 0, 0}));
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Get Keyword Ideas"));
  sent = body(request("POST", "/v1/research/keywords"));
  EXPECT_EQ(sent.value("seed", ""), "garden");
  ASSERT_TRUE(pump_until([&] { return !app->keyword_research_busy; }));
  ASSERT_TRUE(app->keywords_result && !app->keywords_result->ideas.empty()) << app->error.value_or("");
  h.frame(*app);

  // A keyword's button researches it on YouTube.
  const std::string keyword = app->keywords_result->volumes.empty() ? app->keywords_result->ideas[0].keyword
                                                                    : app->keywords_result->volumes[0].keyword;
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Research on YouTube"));
  EXPECT_EQ(body(request("POST", "/v1/research")).value("query", ""), keyword);
  ASSERT_TRUE(pump_until([&] { return !app->research_busy; }));
}

TEST_F(ResearchPress, TheHistoryListsRefreshesAndOpens) {
  CloudConn client{server->base_url(), app->config.auth_token};
  auto run = api_research(client, ResearchRequest{"old topic", "GB", 20, false, ""});
  ASSERT_TRUE(run.ok());
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("History", Where{"velmora_central", "Competitor Analysis", 0, 0}));
  EXPECT_EQ(app->research_view, ResearchView::History);
  EXPECT_TRUE(request("GET", "/v1/research?limit=100"));
  ASSERT_TRUE(pump_until([&] { return !app->research_history.empty(); }));
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Refresh", Where{"research_scroll", {}, 0, 0}));
  EXPECT_TRUE(request("GET", "/v1/research?limit=100"));
  ASSERT_TRUE(pump_until([&] { return !app->research_busy; }));
  h.frame(*app);
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Open", Where{"research_scroll", {}, 0, 0}));
  EXPECT_EQ(app->research_view, ResearchView::CompetitorAnalysis);
  EXPECT_TRUE(request("GET", fmt::format("/v1/research/{}", app->research_history[0].id)));
  ASSERT_TRUE(pump_until([&] { return !app->research_busy; }));
}

// The server's reply to the next request of that path, however it was asked.
void next_reply(server::StandInServer& server, std::string path, std::string body) {
  server::Fault f;
  f.path = std::move(path);
  f.status = 200;
  f.body = std::move(body);
  server.push_fault(std::move(f));
}

// `count` entries made by `entry` from their number, as a JSON array.
std::string entries(int count, const std::function<std::string(int)>& entry) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + entry(i);
  return out + "]";
}

// A run whose reply holds far more videos than a run asks for: the report keeps the count,
// the status line and the report's own notes say what was left out, and the inputs above
// stay where they were.
TEST_F(ResearchPress, ARunWhoseVideosRunPastItsCountListsTheFirstAndSaysSo) {
  h.frame(*app);
  const auto button_top = test::Headless::text_top("RunResearch");
  ASSERT_TRUE(button_top);
  next_reply(*server, "/v1/research",
             R"({"report":{"id":5,"query":"lawn care","stats":{"results":1000,"verdict":"Worth a try"},"videos":)" +
                 entries(1000, [](int i) {
                   return fmt::format(R"({{"rank":{},"type":"video","video_id":"v{:010}","title":"Video {}"}})", i + 1, i, i);
                 }) +
                 "}}");
  run_research("lawn care");
  ASSERT_EQ(app->research_report->videos.size(), kReportVideos.max_items);
  EXPECT_EQ(app->research_report->videos.back().title, "Video 99");
  const std::string told = "The server sent 1,000 videos; the first 100 are listed.";
  ASSERT_TRUE(app->status);
  EXPECT_EQ(app->status->text, "Velmora Research: 1000 ranking videos analyzed \u00b7 Worth a try. " + told);
  const std::string text = h.frame_text(*app);
  EXPECT_TRUE(test::has(text, "Note: " + told)) << text;
  EXPECT_EQ(test::Headless::text_top("RunResearch"), button_top);
}

TEST_F(ResearchPress, AHistoryPastItsCountListsTheFirstHundredAndSaysSo) {
  next_reply(*server, "/v1/research", R"({"reports":)" + entries(1000, [](int i) {
                                         return fmt::format(R"({{"id":{},"query":"topic {}","country":"US"}})", i + 1, i);
                                       }) + "}");
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("History", Where{"velmora_central", "Competitor Analysis", 0, 0}));
  EXPECT_TRUE(request("GET", "/v1/research?limit=100"));
  ASSERT_TRUE(pump_until([&] { return !app->research_history.empty(); }));
  ASSERT_EQ(app->research_history.size(), 100u);
  EXPECT_EQ(app->research_history.back().query, "topic 99");
  ASSERT_TRUE(app->status);
  EXPECT_EQ(app->status->text, "The server sent 1,000 reports; the first 100 are listed.");
  const std::string text = h.frame_text(*app);
  EXPECT_TRUE(test::has(text, "topic 0")) << text;
  EXPECT_TRUE(test::has(text, "The server sent 1,000 reports")) << text;  // the status line shows it
}

// A history reply of megabytes (a million entries, far past its count) leaves the pieces of
// its reading in the heap of the worker that read it: once that worker is done, the heap's
// free memory is handed back. The history of normal size before it costs none.
TEST_F(ResearchPress, AHistoryOfMegabytesIsHandedBackOnceRead) {
  uint64_t before = hand_backs_after_work();
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("History", Where{"velmora_central", "Competitor Analysis", 0, 0}));
  ASSERT_TRUE(request("GET", "/v1/research?limit=100"));
  ASSERT_TRUE(wait_for_detached_threads(std::chrono::minutes(1)));
  poll_worker_messages(*app, *h.gui);
  EXPECT_EQ(hand_backs_after_work(), before);

  next_reply(*server, "/v1/research", R"({"reports":)" + entries(1000000, [](int) { return std::string("{}"); }) + "}");
  before = hand_backs_after_work();
  ASSERT_TRUE(pointer->click("Refresh", Where{"velmora_central", "History", 0, 0}));
  ASSERT_TRUE(pump_until([&] { return app->research_history.size() == 100; }));
  ASSERT_TRUE(wait_for_detached_threads(std::chrono::minutes(1)));
  EXPECT_EQ(hand_backs_after_work(), before + 1);
}

}  // namespace
}  // namespace vm
