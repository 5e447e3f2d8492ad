// Whole batch runs against the stand-in server: a batch rank check of three queries (found,
// not found, a server error) with its rows, summary, history and CSV; a cancel while a
// query is in flight; batch QA on its two workers (never more than two jobs at once, rows
// taken in order), a cancel, and a refusal that stops the run.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/batch.h"
#include "app_cloud/app_cloud.h"
#include "app_cloud/batch_qa.h"
#include "app_cloud/sign_in.h"
#include "config/csv.h"
#include "fake.h"
#include "platform/files.h"
#include "platform/save_dialog.h"
#include "stand_in_app.h"

namespace vm {
namespace {

// The stand-in, a signed-in client in Cloud mode.
class BatchStandIn : public test::StandInApp {
 protected:
  void SetUp() override {
    StandInApp::SetUp();
    install_app_cloud();
    app->sign_in_email = kClient;
    app->sign_in_password = client_password;
    start_sign_in(*app, *h.gui);
    ASSERT_TRUE(pump_until([&] { return !app->sign_in_busy; }));
    ASSERT_FALSE(app->config.auth_token.empty()) << app->sign_in_error.value_or("");
    app->config.provider = Provider::Cloud;
    std::lock_guard lk(server->state().mu);
    server->state().qa_running_polls = 0;
  }
  void fault(std::string path, int status, std::string error, int delay_ms = 0) {
    server::Fault f;
    f.delay_ms = delay_ms;
    f.path = std::move(path);
    f.status = status;
    f.error = std::move(error);
    server->push_fault(f);
  }
  // The video ids of the QA checks started at the stand-in, in arrival order.
  std::vector<std::string> qa_starts() {
    std::vector<std::string> ids;
    for (auto& r : server->recorded())
      if (r.path == "/v1/qa" && !r.body.empty() && !r.answered_by_fault)
        ids.push_back(nlohmann::json::parse(r.body)["video_id"]);
    return ids;
  }
  int held() {
    std::lock_guard lk(server->state().mu);
    return server->state().held_now;
  }
  int live_jobs() {
    std::lock_guard lk(server->state().mu);
    return server->state().qa_jobs_live;
  }
  int qa_peak() {
    std::lock_guard lk(server->state().mu);
    return server->state().qa_jobs_peak;
  }
  // Fast polls: the job's pauses are 10 ms here.
  static QaJobTiming quick() {
    return QaJobTiming{{}, [](auto) { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }};
  }
  static std::string link_of(size_t i) { return fmt::format("https://youtu.be/{:011}", i); }
};

TEST_F(BatchStandIn, ThreeQueriesEndAsRowsSummaryHistoryAndCsv) {
  const std::string target = server::fake_video_id("lofi beats", 4);
  fault("/v1/search", 500, "The cloud browser is down.");  // the first query's search
  app->batch_queries = "broken query\nlofi beats | https://youtu.be/" + target + "\n  jazz  \n";
  app->batch_default_target = "  no such title anywhere  ";
  start_batch(*app, *h.gui);
  ASSERT_TRUE(app->batch_running);
  start_batch(*app, *h.gui);  // ignored while it runs
  ASSERT_TRUE(pump_until([&] { return !app->batch_running; }));

  ASSERT_EQ(app->batch_rows.size(), 3u);
  const auto* error = std::get_if<BatchError>(&app->batch_rows[0].state);
  ASSERT_TRUE(error);
  EXPECT_NE(error->text.find("The cloud browser is down."), std::string::npos) << error->text;
  const auto* found = std::get_if<BatchDone>(&app->batch_rows[1].state);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->found);
  EXPECT_EQ(found->rank, 5u);
  EXPECT_EQ(found->match_reason, "Exact Video ID");
  EXPECT_EQ(found->total_results, 20u);
  const auto* missing = std::get_if<BatchDone>(&app->batch_rows[2].state);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->found);
  EXPECT_EQ(app->batch_rows[2].query, "jazz");
  EXPECT_EQ(app->batch_rows[2].target_input, "no such title anywhere");
  EXPECT_EQ(app->status->text, "Batch rank tracking complete!");
  EXPECT_FALSE(app->config.auth_token.empty());
  EXPECT_FALSE(app->error);

  const BatchSummary s = batch_summary(app->batch_rows);
  EXPECT_EQ(s.found, 1u);
  EXPECT_EQ(s.not_found, 1u);
  EXPECT_EQ(s.errors, 1u);
  EXPECT_EQ(s.best_rank, 5u);

  // Two history entries, newest first, saved; the error makes none.
  const AppConfig stored = load_config();
  ASSERT_EQ(stored.history.size(), 2u);
  EXPECT_EQ(stored.history[0].query, "jazz");
  EXPECT_FALSE(stored.history[0].found);
  EXPECT_EQ(stored.history[1].query, "lofi beats");
  EXPECT_EQ(stored.history[1].matched_video_id, target);
  EXPECT_EQ(stored.history[1].proxy_country, "UnitedStates (US)");

  const std::string csv = batch_csv(app->batch_rows);
  EXPECT_EQ(csv, fmt::format("{}\n"
                             "broken query,no such title anywhere,ERROR,,,,,{},\n"
                             "lofi beats,https://youtu.be/{},FOUND,5,20,{},https://www.youtube.com/watch?v={},"
                             "Exact Video ID,{}\n"
                             "jazz,no such title anywhere,NOT_FOUND,,20,,,,{}\n",
                             csv_header(kBatchCsvColumns), csv_field(error->text), target, csv_field(*found->matched_title),
                             target, found->elapsed_ms, missing->elapsed_ms));
  const auto path = home.dir() / "batch.csv";
  set_save_dialog([&](const SaveDialogRequest& r) {
    EXPECT_EQ(r.default_name, "velmora_batch.csv");
    EXPECT_EQ(r.extension, "csv");
    return SaveDialogResult(std::optional(path));
  });
  export_batch_csv(*app);
  EXPECT_EQ(app->status->text, fmt::format("Exported Batch CSV to {}", path.string()));
  auto bytes = read_file(path);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, csv);
  set_save_dialog([&](const SaveDialogRequest&) { return SaveDialogResult(std::optional(home.dir() / "no" / "b.csv")); });
  export_batch_csv(*app);
  ASSERT_TRUE(app->error);
  EXPECT_EQ(app->error->rfind("Failed saving Batch CSV: ", 0), 0u);
  set_save_dialog({});
}

TEST_F(BatchStandIn, CancelStopsBeforeTheNextQuery) {
  server->set_holds(60000, 0);  // every search waits until released
  app->batch_queries = "one\ntwo\nthree";
  start_batch(*app, *h.gui);
  // The first query is in flight: started here and held at the stand-in.
  ASSERT_TRUE(pump_until([&] { return app->batch_rows[0].state == BatchRowState{BatchSearching{}} && held() == 1; }))
      << app->batch_rows[0].state.index() << " " << held();
  app->batch_cancel->store(true);  // "Cancel Batch"
  server->release_holds();
  ASSERT_TRUE(pump_until([&] { return !app->batch_running; }));
  EXPECT_TRUE(std::holds_alternative<BatchDone>(app->batch_rows[0].state));
  EXPECT_EQ(app->batch_rows[1].state, BatchRowState{BatchCancelled{}});
  EXPECT_EQ(app->batch_rows[2].state, BatchRowState{BatchCancelled{}});
  EXPECT_EQ(app->status->text, "Batch rank tracking complete!");
  EXPECT_EQ(app->config.history.size(), 1u);

  // A cancel before the first query: the worker searches nothing and still ends the run.
  server->clear_recorded();
  batch_search_worker({"a", "b"}, batch_search_template(*app), std::make_shared<std::atomic<bool>>(true),
                      app->link(*h.gui));
  auto only = app->receiver.try_recv();
  ASSERT_TRUE(only);
  EXPECT_TRUE(std::holds_alternative<BatchFinished>(only->message));
  EXPECT_FALSE(app->receiver.try_recv());
  EXPECT_TRUE(server->recorded().empty());
}

TEST_F(BatchStandIn, BatchQaRunsTwoAtATimeInRowOrder) {
  server->set_holds(0, 300);  // every job runs for 0.3 s
  server->clear_recorded();
  std::string text;
  for (size_t i = 0; i < 7; ++i) text += link_of(i) + "\n";
  app->batch_qa_links = text;
  start_batch_qa(*app, *h.gui, quick());
  ASSERT_TRUE(app->batch_qa_running);
  ASSERT_EQ(app->batch_qa_rows.size(), 7u);
  ASSERT_TRUE(pump_until([&] { return !app->batch_qa_running; }));

  EXPECT_EQ(qa_peak(), 2);
  const auto starts = qa_starts();
  ASSERT_EQ(starts.size(), 7u);
  // Rows are taken in order by two workers: row i starts before row i + 2.
  auto at = [&](size_t row) {
    return size_t(std::find(starts.begin(), starts.end(), fmt::format("{:011}", row)) - starts.begin());
  };
  for (size_t i = 0; i + 2 < 7; ++i) EXPECT_LT(at(i), at(i + 2)) << i;
  for (const BatchQaRow& row : app->batch_qa_rows) {
    const auto* d = std::get_if<BatchQaDone>(&row.state);
    ASSERT_TRUE(d) << row.video_id;
    EXPECT_EQ(d->report.video_id, row.video_id);
    EXPECT_TRUE(d->report.screenshot.empty());
  }
  EXPECT_EQ(app->status->text, "Batch QA complete: 7/7 passed");
  EXPECT_EQ(app->config.qa_reports.size(), 7u);
  EXPECT_EQ(load_config().qa_reports.size(), 7u);
}

TEST_F(BatchStandIn, BatchQaCancelMarksTheUntakenRowsCancelled) {
  server->set_holds(0, 60000);
  std::string text;
  for (size_t i = 0; i < 6; ++i) text += "kw | " + link_of(i) + "\n";
  app->batch_qa_links = text;
  start_batch_qa(*app, *h.gui, quick());
  // Both workers' checks run at the stand-in.
  ASSERT_TRUE(pump_until([&] {
    return app->batch_qa_rows[0].state == BatchQaState{BatchQaRunning{}} &&
           app->batch_qa_rows[1].state == BatchQaState{BatchQaRunning{}} && live_jobs() == 2;
  }));
  app->batch_qa_stop->store(true);  // "Cancel Batch QA"
  server->release_holds();
  ASSERT_TRUE(pump_until([&] { return !app->batch_qa_running; }));
  EXPECT_EQ(app->status->text, "Batch QA complete: 2/6 passed");
  for (size_t i = 2; i < 6; ++i) EXPECT_EQ(app->batch_qa_rows[i].state, BatchQaState{BatchQaCancelled{}}) << i;
  const std::string csv = batch_qa_csv(app->batch_qa_rows);
  EXPECT_NE(csv.find(fmt::format("{:011},https://www.youtube.com/watch?v={:011},\"kw\",NOT RUN,,,,,,,\n", 5, 5)),
            std::string::npos);
  // The export: written where the dialog says; cancelling writes nothing.
  const auto path = home.dir() / "qa.csv";
  set_save_dialog([&](const SaveDialogRequest& r) {
    EXPECT_EQ(r.default_name, "velmora_batch_qa.csv");
    return SaveDialogResult(std::optional(path));
  });
  export_batch_qa_csv(*app);
  EXPECT_EQ(app->status->text, fmt::format("Exported {}", path.string()));
  EXPECT_EQ(read_file(path).value(), csv);
  set_save_dialog([&](const SaveDialogRequest&) { return SaveDialogResult(std::optional<std::filesystem::path>()); });
  app->status.reset();
  export_batch_qa_csv(*app);
  EXPECT_FALSE(app->status);
  set_save_dialog([&](const SaveDialogRequest&) { return SaveDialogResult(std::optional(home.dir() / "no" / "q.csv")); });
  export_batch_qa_csv(*app);
  ASSERT_TRUE(app->error);
  EXPECT_EQ(app->error->rfind("Export failed: ", 0), 0u);
  set_save_dialog({});

  // Each keyword line was clicked from its results page, at rank 40.
  for (auto& r : server->recorded()) {
    if (r.path != "/v1/qa") continue;
    const auto body = nlohmann::json::parse(r.body);
    EXPECT_EQ(body["rank"], 40);
    EXPECT_EQ(body["query"], "kw");
    EXPECT_EQ(body["click_through"], true);
  }
}

TEST_F(BatchStandIn, ARefusalStopsTheRunAndSignsOut) {
  server->set_holds(0, 60000);
  std::string text;
  for (size_t i = 0; i < 5; ++i) text += link_of(i) + "\n";
  app->batch_qa_links = text;
  // The first start of either worker is refused, late enough for the other to have taken
  // its row.
  fault("/v1/qa", 402, "Your subscription ended.", 500);
  start_batch_qa(*app, *h.gui, quick());
  // Signed out while the other check still runs; it then ends the run.
  ASSERT_TRUE(pump_until([&] { return app->config.auth_token.empty(); }));
  EXPECT_EQ(live_jobs(), 1);
  server->release_holds();
  ASSERT_TRUE(pump_until([&] { return !app->batch_qa_running; }));

  EXPECT_TRUE(app->config.auth_token.empty());
  EXPECT_EQ(app->sign_in_error, "Your subscription ended.");
  EXPECT_TRUE(app->batch_qa_stop->load());
  auto count = [&](const BatchQaState& state) {
    size_t n = 0;
    for (size_t i = 0; i < 2; ++i) n += app->batch_qa_rows[i].state == state;
    return n;
  };
  EXPECT_EQ(count(BatchQaFailed{"Your subscription ended."}), 1u);
  // The other worker's report came after the sign-out: it waits for its account.
  EXPECT_EQ(count(BatchQaFailed{std::string(kQaReportAfterSignInText)}), 1u);
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(app->batch_qa_rows[i].state, BatchQaState{BatchQaCancelled{}}) << i;
  EXPECT_EQ(qa_starts().size(), 1u);  // the other worker's; the refused one was answered early
  EXPECT_NE(batch_qa_csv(app->batch_qa_rows).find(",ERROR,,,,,,\"Your subscription ended.\",\n"), std::string::npos);

  // Signed in again, the account gets it: the other worker's check still lands in its row.
  sign_in(kClient, client_password);
  ASSERT_TRUE(pump_until([&] { return app->config.pending_qa_jobs.empty(); }));
  size_t done = 0;
  for (size_t i = 0; i < 2; ++i) done += std::holds_alternative<BatchQaDone>(app->batch_qa_rows[i].state);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(count(BatchQaFailed{"Your subscription ended."}), 1u);
  const std::string csv = batch_qa_csv(app->batch_qa_rows);
  EXPECT_NE(csv.find(",ERROR,,,,,,\"Your subscription ended.\",\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",PASS,"), std::string::npos) << csv;
}

}  // namespace
}  // namespace vm
