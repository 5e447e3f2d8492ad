// The Batch tab pressed as a user does: the rank tracker runs the typed queries against the
// typed target, its rows open, export and clear, its cancel and QA switch work; the batch QA
// card checks the typed links on the chosen source, its rows lead to their reports.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "app/batch.h"
#include "app_cloud/app_cloud.h"
#include "app_cloud/batch_qa.h"
#include "fake.h"
#include "platform/files.h"
#include "platform/open_url.h"
#include "stand_in_press.h"
#include "../app/tab_layout.h"
#include "youtube/url.h"

namespace vm {
namespace {

using nlohmann::json;
using test::has;
using test::Where;

constexpr const char* kQueriesHint = "best lawn care tips";
constexpr const char* kTargetHint = "https://www.youtube.com/watch?v=... or exact/partial title";
constexpr const char* kLinksHint = "https://youtu.be/VIDEO_ID";
constexpr const char* kQaInBatch = "Run a QA check on every target this batch finds";

class BatchPress : public test::StandInPress {
 protected:
  void SetUp() override {
    StandInPress::SetUp();
    sign_in_to_cloud();
    app->active_tab = MainTab::Batch;
    h.frame(*app);
  }
  std::vector<std::string> search_urls() {
    std::vector<std::string> out;
    for (auto& r : server->recorded())
      if (r.method == "POST" && r.path == "/v1/search") out.push_back(json::parse(r.body).value("url", ""));
    return out;
  }
  // Runs the typed batch to its end.
  void run_batch() {
    server->clear_recorded();
    ASSERT_TRUE(pointer->click("Run Batch Check"));
    ASSERT_TRUE(app->batch_running || !app->batch_rows.empty());
    ASSERT_TRUE(pump_until([&] { return !app->batch_running && qa_in_flight_none(); }));
    h.frame(*app);
  }
  bool qa_in_flight_none() { return app->qa_in_flight.empty(); }

};

TEST_F(BatchPress, TheRankTrackerRunsTheTypedQueriesAndItsRowsButtons) {
  const std::string id = server::fake_video_id("study music", 3);
  ASSERT_TRUE(pointer->type(kQueriesHint, "lofi beats\nstudy music"));
  ASSERT_TRUE(pointer->type(kTargetHint, id));
  run_batch();
  EXPECT_EQ(search_urls(), (std::vector<std::string>{
                               build_search_url("lofi beats", SortOrder::Relevance, UploadFilter::AnyTime),
                               build_search_url("study music", SortOrder::Relevance, UploadFilter::AnyTime)}));
  ASSERT_EQ(app->batch_rows.size(), 2u);

  // The found row opens its video.
  ASSERT_TRUE(pointer->click("Open", Where{{}, "study music", 0, 0}));
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find(id), std::string::npos) << opened[0];
  }

  test::FakeSaveDialog dialog(test::FakeSaveDialog::chosen(home.dir() / "batch.csv"));
  ASSERT_TRUE(pointer->click("Export Batch CSV"));
  EXPECT_EQ(file_text(home.dir() / "batch.csv"), batch_csv(app->batch_rows));

  ASSERT_TRUE(pointer->click("Clear Results"));
  EXPECT_TRUE(app->batch_rows.empty());
  EXPECT_TRUE(pointer->disabled("Export Batch CSV"));
}

TEST_F(BatchPress, CancelStopsTheRunningBatches) {
  // Only the flags the workers read are looked at: the workers' side is the flow tests'.
  app->batch_running = true;
  ASSERT_TRUE(pointer->click("Cancel Batch"));
  EXPECT_TRUE(app->batch_cancel->load());
  EXPECT_TRUE(pointer->disabled("Clear Results"));
  app->batch_running = false;

  app->batch_qa_running = true;
  ASSERT_TRUE(pointer->click("Cancel Batch QA"));
  EXPECT_TRUE(app->batch_qa_stop->load());
  app->batch_qa_running = false;
}

TEST_F(BatchPress, ACancelMarksTheRowsItNeverStarted) {
  auto held = [&] {
    std::lock_guard lk(server->state().mu);
    return server->state().held_now + server->state().qa_jobs_live;
  };
  // The rank tracker: the first query is held at the stand-in when the cancel is pressed.
  server->set_holds(60000, 0);
  ASSERT_TRUE(pointer->type(kQueriesHint, "alpha\nbeta\ngamma"));
  ASSERT_TRUE(pointer->click("Run Batch Check"));
  ASSERT_TRUE(pump_until([&] { return held() == 1; }));
  h.frame(*app);
  // The last row's pill, from its query (the row above it changes as its search ends); the
  // query is also in the field above the list, so the row's is the lower of the two.
  auto pill_from_query = [](const char* pill) -> std::optional<float> {
    const auto p = test::Headless::text_rect(pill, 1), a = test::Headless::text_rect("gamma", 0),
               b = test::Headless::text_rect("gamma", 1);
    if (!p || !a || !b) return std::nullopt;
    return p->Min.y - std::max(a->Min.y, b->Min.y);
  };
  const auto pending = pill_from_query("PENDING");
  ASSERT_TRUE(pending);
  ASSERT_TRUE(pointer->click("Cancel Batch"));
  server->release_holds();
  ASSERT_TRUE(pump_until([&] { return !app->batch_running; }));
  std::string text = h.frame_text(*app);
  EXPECT_TRUE(std::holds_alternative<BatchDone>(app->batch_rows[0].state));
  EXPECT_EQ(app->batch_rows[1].state, BatchRowState{BatchCancelled{}});
  EXPECT_EQ(app->batch_rows[2].state, BatchRowState{BatchCancelled{}});
  EXPECT_FALSE(has(text, "PENDING")) << text;
  EXPECT_EQ(pill_from_query("CANCELLED"), pending);  // in the row's place, the row's height kept
  EXPECT_NE(batch_csv(app->batch_rows).find("beta,,CANCELLED,"), std::string::npos);
  ASSERT_TRUE(pointer->click("Clear Results"));

  // Batch QA: both workers' checks are held when the cancel is pressed.
  server->set_holds(0, 60000);
  ASSERT_TRUE(pointer->type(kLinksHint, "https://youtu.be/abcdefghij0\nhttps://youtu.be/abcdefghij1\n"
                                        "https://youtu.be/abcdefghij2\nhttps://youtu.be/abcdefghij3"));
  ASSERT_TRUE(pointer->click("Run Batch QA"));
  ASSERT_TRUE(pump_until([&] { return held() == 2; }));
  ASSERT_TRUE(pointer->click("Cancel Batch QA"));
  server->release_holds();
  ASSERT_TRUE(pump_until([&] { return !app->batch_qa_running; }));
  text = h.frame_text(*app);
  for (size_t i : {0u, 1u}) EXPECT_TRUE(std::holds_alternative<BatchQaDone>(app->batch_qa_rows[i].state)) << i;
  for (size_t i : {2u, 3u}) EXPECT_EQ(app->batch_qa_rows[i].state, BatchQaState{BatchQaCancelled{}}) << i;
  EXPECT_FALSE(has(text, "QUEUED")) << text;
  EXPECT_TRUE(test::Headless::text_rect("CANCELLED", 1));
}

// A batch run to its end and cancelled, step by step: as each row's search starts and ends
// (found, not found) or is cancelled, no row moves and nothing else in the tab does.
TEST_F(BatchPress, RowsStayPutAsTheirSearchesEndOrAreCancelled) {
  const std::string id = server::fake_video_id("alpha", 2);
  auto held = [&] {
    std::lock_guard lk(server->state().mu);
    return server->state().held_now;
  };
  const char* queries[] = {"alpha", "bravo", "charlie", "delta", "echo"};
  // Each row's top, from its query: the second place it shows from the top (the field above
  // the list shows it first; a found row's title may hold it too, below).
  auto row_tops = [&] {
    std::vector<float> tops;
    for (const char* q : queries) {
      std::vector<float> ys;
      for (const ImRect& b : pointer->text_boxes(q)) ys.push_back(b.Min.y);
      std::sort(ys.begin(), ys.end());
      tops.push_back(ys.size() < 2 ? -1.f : ys[1]);
    }
    return tops;
  };
  ImGui::GetIO().DisplaySize = ImVec2(920, 2400);  // the narrowest window, every row in view
  server->set_holds(60000, 0);
  ASSERT_TRUE(pointer->type(kQueriesHint, "alpha | https://youtu.be/" + id + "\nbravo\ncharlie\ndelta\necho"));
  ASSERT_TRUE(pointer->type(kTargetHint, "no such title anywhere"));
  ASSERT_TRUE(pointer->click("Run Batch Check"));
  ASSERT_TRUE(pump_until([&] { return held() == 1; }));
  test::TabLayout layout(h, *app);
  const test::Layout before = layout.settle();
  const std::vector<float> tops = row_tops();
  ASSERT_EQ(std::count(tops.begin(), tops.end(), -1.f), 0);
  // The first two searches end (found, then not found), the third is held when the cancel comes.
  for (size_t ended = 1; ended <= 2; ++ended) {
    server->release_holds();
    ASSERT_TRUE(pump_until([&] { return held() == 1 && !std::holds_alternative<BatchSearching>(app->batch_rows[ended - 1].state); }));
    h.frame(*app);
    EXPECT_EQ(row_tops(), tops) << ended << " search(es) ended";
  }
  EXPECT_TRUE(std::get<BatchDone>(app->batch_rows[0].state).found);
  EXPECT_FALSE(std::get<BatchDone>(app->batch_rows[1].state).found);
  ASSERT_TRUE(pointer->click("Cancel Batch"));
  server->release_holds();
  ASSERT_TRUE(pump_until([&] { return !app->batch_running; }));
  for (int i = 0; i < 3; ++i) h.frame(*app);
  EXPECT_EQ(app->batch_rows[4].state, BatchRowState{BatchCancelled{}});
  // Each row keeps its height and its place through the cancel and the end of the batch.
  EXPECT_EQ(row_tops(), tops) << "after the cancel";
  EXPECT_TRUE(layout.held_since(before));
}

TEST_F(BatchPress, TheQaSwitchChecksFoundTargetsOnlyWhileOn) {
  const std::string id = server::fake_video_id("lofi beats", 1);
  ASSERT_TRUE(pointer->type(kQueriesHint, "lofi beats"));
  ASSERT_TRUE(pointer->type(kTargetHint, id));
  ASSERT_FALSE(app->config.qa_in_batch);
  run_batch();
  EXPECT_EQ(count("POST", "/v1/qa"), 0u);

  ASSERT_TRUE(pointer->toggle(kQaInBatch));
  flush_config_saves();
  EXPECT_TRUE(load_config().qa_in_batch);
  qa_checks_end_at_once();
  run_batch();
  const json sent = body(request("POST", "/v1/qa"));
  EXPECT_EQ(sent.value("video_id", ""), id);
  EXPECT_EQ(sent.value("query", ""), "lofi beats");

  ASSERT_TRUE(pointer->toggle(kQaInBatch));
  flush_config_saves();
  EXPECT_FALSE(load_config().qa_in_batch);
  run_batch();
  EXPECT_EQ(count("POST", "/v1/qa"), 0u);
}

TEST_F(BatchPress, BatchQaChecksTheTypedLinksOnTheChosenSource) {
  ASSERT_TRUE(pointer->type(kLinksHint, "lawn care | https://youtu.be/abcdefghijk"));
  ASSERT_TRUE(pointer->click("Google Short videos"));
  flush_config_saves();
  EXPECT_EQ(load_config().batch_qa_source, QaSource::Google);
  server->clear_recorded();
  qa_checks_end_at_once();
  ASSERT_TRUE(pointer->click("Run Batch QA"));
  const json sent = body(request("POST", "/v1/qa"));
  EXPECT_EQ(sent.value("video_id", ""), "abcdefghijk");
  EXPECT_EQ(sent.value("query", ""), "lawn care");
  EXPECT_EQ(sent.value("source", ""), "google");
  ASSERT_TRUE(pump_until([&] { return !app->batch_qa_running; }));

  ASSERT_TRUE(pointer->click("YouTube search"));
  flush_config_saves();
  EXPECT_EQ(load_config().batch_qa_source, QaSource::Youtube);
}

TEST_F(BatchPress, ADoneRowLeadsToItsReportAndTheRowsExport) {
  QaReport r;
  r.id = 9;
  r.video_id = "abcdefghijk";
  r.title = "A checked video";
  r.passed = true;
  app->config.qa_reports = {QaReport{}, r};
  app->config.qa_reports[0].video_id = "otherothero";
  app->batch_qa_rows = {BatchQaRow{"abcdefghijk", "", BatchQaDone{r}}};
  test::FakeSaveDialog dialog(test::FakeSaveDialog::chosen(home.dir() / "qa.csv"));
  ASSERT_TRUE(pointer->click("Export CSV"));
  EXPECT_EQ(file_text(home.dir() / "qa.csv"), batch_qa_csv(app->batch_qa_rows));
  ASSERT_TRUE(pointer->click("View"));
  EXPECT_EQ(app->active_tab, MainTab::QaChecks);
  EXPECT_EQ(app->selected_qa_report, 1u);
}

}  // namespace
}  // namespace vm
