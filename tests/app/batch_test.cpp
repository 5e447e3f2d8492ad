// The batch rank tracker without a server: the pasted lines, the CSV bytes, the summary,
// and what the pump does with the worker's messages (the history, the QA check a found
// row asks for, and QA reports that must land only on their own row).
#include "app/batch.h"

#include <gtest/gtest.h>

#include "app/pump.h"
#include "harness.h"

namespace vm {
namespace {

// Reduces parsed rows to (query, target) pairs so each case can list them plainly, and checks on
// the way that every freshly parsed row starts out pending; a non-pending row fails the test but
// still gets its pair.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<BatchRow>& rows) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const BatchRow& r : rows) {
    EXPECT_EQ(r.state, BatchRowState{BatchPending{}});
    out.emplace_back(r.query, r.target_input);
  }
  return out;
}

// Each line splits at its first bar, both sides trimmed. An empty target falls back to the
// default, and a line with an empty query is dropped. CR and blank lines are skipped, and repeated
// queries stay as separate rows.
TEST(BatchLines, QueriesWithTheirOwnOrTheDefaultTarget) {
  using P = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    const char* text;
    P rows;
  };
  const Case cases[] = {
      {"spaces around the bar", "  a  |  b  ", P{{"a", "b"}}},
      {"no target after the bar", "a |", P{{"a", "dflt"}}},
      {"no bar", "a", P{{"a", "dflt"}}},
      {"only a target", "| b", P{}},
      {"blank lines and CR", "\r\n  \n lofi beats \r\n\n\tjazz | x\r\n", P{{"lofi beats", "dflt"}, {"jazz", "x"}}},
      {"the first bar splits", "a | b | c", P{{"a", "b | c"}}},
      {"repeats stay", "a\na\na | t", P{{"a", "dflt"}, {"a", "dflt"}, {"a", "t"}}},
      {"empty", "", P{}},
      {"no final line feed", "x\ny", P{{"x", "dflt"}, {"y", "dflt"}}},
  };
  // The case name is printed on failure; the next line shows an empty default stays empty rather
  // than being replaced.
  for (const Case& c : cases) EXPECT_EQ(pairs(parse_batch_queries(c.text, "dflt")), c.rows) << c.name;
  EXPECT_EQ(pairs(parse_batch_queries("a", "")), (P{{"a", ""}}));
}

// Builds a finished row with fixed timing (850 ms) and a default total of 20. Only when a rank is
// given are the match fields filled, with a title holding a comma and quotes so the CSV test
// exercises quoting.
BatchRow done_row(std::string query, std::string target, std::optional<uint64_t> rank, uint64_t total = 20) {
  BatchDone d;
  d.total_results = total;
  d.elapsed_ms = 850;
  if (rank) {
    d.found = true;
    d.rank = rank;
    d.matched_title = "Title, \"quoted\"";
    d.matched_url = "https://www.youtube.com/watch?v=abcdefghijk";
    d.matched_video_id = "abcdefghijk";
    d.match_reason = "Exact Video ID";
  }
  return BatchRow{std::move(query), std::move(target), d};
}

// A field with a comma or quote is wrapped in quotes with inner quotes doubled: Title, "quoted"
// becomes "Title, ""quoted""". A searching row prints PENDING just as a pending one does. An error
// puts its message in MatchReason and leaves the rank, total and time columns empty.
TEST(BatchCsv, EveryStateAsItsLine) {
  const std::vector<BatchRow> rows = {
      done_row("lofi, beats", "abcdefghijk", 3),
      done_row("jazz", "", std::nullopt, 0),
      BatchRow{"cats", "t", BatchError{"Server returned HTTP 500 Internal Server Error"}},
      BatchRow{"dogs", "a \"b\"", BatchSearching{}},
      BatchRow{"birds", "", BatchPending{}},
  };
  EXPECT_EQ(batch_csv(rows),
            "Query,TargetInput,Status,Rank,TotalResults,MatchedTitle,MatchedURL,MatchReason,ElapsedMs\n"
            "\"lofi, beats\",abcdefghijk,FOUND,3,20,\"Title, \"\"quoted\"\"\","
            "https://www.youtube.com/watch?v=abcdefghijk,Exact Video ID,850\n"
            "jazz,,NOT_FOUND,,0,,,,850\n"
            "cats,t,ERROR,,,,,Server returned HTTP 500 Internal Server Error,\n"
            "dogs,\"a \"\"b\"\"\",PENDING,,,,,,\n"
            "birds,,PENDING,,,,,,\n");
  // With no rows the output is only the header line and its line feed.
  EXPECT_EQ(batch_csv({}), csv_header(kBatchCsvColumns) + "\n");
}

// Rows a, b and g are found at ranks 3, 8 and 4, so best is 3 and average is (3+8+4)/3 = 5. Row c
// is the one not found and d the one error. The pending and searching rows e and f count nowhere,
// so 3+1+1 = 5 rows are finished.
TEST(BatchSummaryTest, CountsOnlyRowsWithAnOutcome) {
  std::vector<BatchRow> rows = {done_row("a", "", 3), done_row("b", "", 8), done_row("c", "", std::nullopt),
                                BatchRow{"d", "", BatchError{"x"}}, BatchRow{"e", "", BatchPending{}},
                                BatchRow{"f", "", BatchSearching{}}, done_row("g", "", 4)};
  const BatchSummary s = batch_summary(rows);
  EXPECT_EQ(s.found, 3u);
  EXPECT_EQ(s.not_found, 1u);
  EXPECT_EQ(s.errors, 1u);
  EXPECT_EQ(s.best_rank, 3u);
  EXPECT_FLOAT_EQ(s.average_rank, 5.f);
  EXPECT_EQ(batch_rows_finished(rows), 5u);
  const BatchSummary none = batch_summary({BatchRow{"d", "", BatchPending{}}});
  EXPECT_EQ(none.found + none.not_found + none.errors, 0u);
  EXPECT_FALSE(none.best_rank);
}

class BatchPump : public ::testing::Test {
 protected:
  // Hooks are reset so no earlier test's hook survives; start_qa_check is replaced by one that
  // only records what it was asked to start.
  void SetUp() override {
    reset_app_hooks();
    app = create_app(*h.gui);
    app->config.api_url = "http://127.0.0.1:9";
    app->config.auth_token = "tok";
    app_hooks().start_qa_check = [this](App&, GuiContext&, const QaCheckStart& s) { started.push_back(s); };
  }
  // Applied as a frame applies it, with the save it asks for made at the frame's end.
  void send(AppMessage m) {
    app->sender.send(std::move(m));
    poll_worker_messages(*app, *h.gui);
    commit_app_config_save(*app);
  }
  // Video i gets position and rank i+1, so an id's rank is its index plus one; total_elapsed_ms
  // becomes the row's and the history's elapsed time.
  static SearchResponse response(std::vector<std::string> ids) {
    SearchResponse r;
    r.query = "q";
    r.location_label = "United States (US)";
    r.total_elapsed_ms = 1234;
    for (size_t i = 0; i < ids.size(); ++i) {
      VideoResult v;
      v.position = v.rank = i + 1;
      v.video_id = ids[i];
      v.title = "Video " + ids[i];
      v.url = "https://www.youtube.com/watch?v=" + ids[i];
      r.videos.push_back(v);
    }
    return r;
  }

  test::ConfigHome home;
  test::Headless h;
  std::unique_ptr<App> app;
  std::vector<QaCheckStart> started;
};

TEST_F(BatchPump, AFinishedRowIsMatchedKeptInTheHistoryAndChecked) {
  app->config.qa_in_batch = true;
  app->config.request_mode = RequestMode::Browser;
  app->sort_order = SortOrder::UploadDate;
  app->batch_generation = 7;
  app->batch_rows = {BatchRow{"lofi", "dQw4w9WgXcQ", BatchPending{}}, BatchRow{"jazz", "", BatchPending{}},
                     BatchRow{"cats", "x", BatchPending{}}};
  app->batch_running = true;
  send(BatchRowStarted{0});
  EXPECT_EQ(app->batch_rows[0].state, BatchRowState{BatchSearching{}});
  // The target is the second of two videos, giving rank 2 and a total of 2.
  send(BatchRowFinished{0, response({"aaaaaaaaaaa", "dQw4w9WgXcQ"})});
  const auto* d = std::get_if<BatchDone>(&app->batch_rows[0].state);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->found);
  EXPECT_EQ(d->rank, 2u);
  EXPECT_EQ(d->matched_title, "Video dQw4w9WgXcQ");
  EXPECT_EQ(d->matched_url, "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  EXPECT_EQ(d->match_reason, "Exact Video ID");
  EXPECT_EQ(d->total_results, 2u);
  EXPECT_EQ(d->elapsed_ms, 1234u);
  // With qa_in_batch on, a found row starts exactly one QA check carrying the keyword, the current
  // sort, the row index and the batch generation (7), which later lets the report find its row.
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].video_id, "dQw4w9WgXcQ");
  EXPECT_EQ(started[0].rank, 2u);
  EXPECT_EQ(started[0].title, "Video dQw4w9WgXcQ");
  EXPECT_EQ(started[0].keyword, "lofi");
  EXPECT_EQ(started[0].sort, SortOrder::UploadDate);
  EXPECT_EQ(started[0].batch_row, 0u);
  EXPECT_EQ(started[0].batch_generation, 7u);
  EXPECT_EQ(started[0].source, QaSource::Youtube);

  // No target: not found, recorded so; an error only marks its row.
  send(BatchRowFinished{1, response({"aaaaaaaaaaa"})});
  // An error marks only its row and, unlike a sign-in refusal, leaves the token in place; row 9 is
  // out of range and is ignored.
  send(BatchRowFinished{2, Err{std::string("Please sign in again.")}});
  send(BatchRowFinished{9, response({})});  // no such row
  EXPECT_EQ(app->batch_rows[2].state, BatchRowState{BatchError{"Please sign in again."}});
  EXPECT_FALSE(app->config.auth_token.empty());
  EXPECT_EQ(started.size(), 1u);

  // Newest entries come first, so jazz sits before lofi; the error row and the unknown row add
  // none, giving two entries.
  ASSERT_EQ(app->config.history.size(), 2u);
  const HistoryEntry& newest = app->config.history[0];
  EXPECT_EQ(newest.query, "jazz");
  EXPECT_FALSE(newest.found);
  EXPECT_FALSE(newest.rank);
  EXPECT_EQ(newest.total_results, 1u);
  const HistoryEntry& found = app->config.history[1];
  EXPECT_EQ(found.target_input, "dQw4w9WgXcQ");
  EXPECT_EQ(found.rank, 2u);
  EXPECT_EQ(found.matched_video_id, "dQw4w9WgXcQ");
  EXPECT_EQ(found.proxy_country, "United States (US)");
  EXPECT_EQ(found.request_mode, RequestMode::Browser);
  EXPECT_EQ(found.elapsed_ms, 1234u);
  // The history read back from the file equals the one in memory, so the save that send commits
  // reached the disk.
  EXPECT_EQ(load_config().history, app->config.history);

  send(BatchFinished{});
  EXPECT_FALSE(app->batch_running);
  EXPECT_EQ(app->status->text, "Batch rank tracking complete!");
}

// A report lands on a row only when its generation equals batch_generation and its video id equals
// the row's matched id.
TEST_F(BatchPump, AQaReportLandsOnlyOnTheRowOfItsBatchAndVideo) {
  auto report = [](std::string id) {
    QaReport r;
    r.id = 1;
    r.video_id = id;
    r.passed = true;
    return r;
  };
  BatchDone d;
  d.found = true;
  d.rank = 1;
  d.matched_video_id = "aaaaaaaaaaa";
  app->batch_rows = {BatchRow{"q", "", d}};
  app->batch_generation = 2;
  struct Case {
    const char* name;
    std::string video_id;
    uint64_t generation;
    bool lands;
  };
  for (const Case& c : {Case{"an earlier batch", "aaaaaaaaaaa", 1, false},
                        Case{"another video", "bbbbbbbbbbb", 2, false}, Case{"its own", "aaaaaaaaaaa", 2, true}}) {
    app->batch_row_qa_reports.clear();
    send(QaCheckFinished{c.video_id, size_t(0), report(c.video_id), c.generation});
    EXPECT_EQ(app->batch_row_qa_reports.count(0), c.lands ? 1u : 0u) << c.name;
  }
  // Not a found row (an error), or a row beyond the list: nothing lands either.
  app->batch_rows = {BatchRow{"q", "", BatchError{"x"}}};
  app->batch_row_qa_reports.clear();
  send(QaCheckFinished{"aaaaaaaaaaa", size_t(0), report("aaaaaaaaaaa"), 2});
  send(QaCheckFinished{"aaaaaaaaaaa", size_t(5), report("aaaaaaaaaaa"), 2});
  EXPECT_TRUE(app->batch_row_qa_reports.empty());
  EXPECT_EQ(app->config.qa_reports.size(), 1u);  // every report is still stored (one id)
}

// Each BatchQa message addresses a row by index; index 7 is past the three rows and changes
// nothing.
TEST_F(BatchPump, BatchQaRowsFollowTheirMessages) {
  app->batch_qa_running = true;
  app->batch_qa_rows = {BatchQaRow{"aaaaaaaaaaa", "k", BatchQaQueued{}}, BatchQaRow{"bbbbbbbbbbb", "", BatchQaQueued{}},
                        BatchQaRow{"ccccccccccc", "", BatchQaQueued{}}};
  send(BatchQaStarted{1});
  send(BatchQaStarted{7});
  EXPECT_EQ(app->batch_qa_rows[1].state, BatchQaState{BatchQaRunning{}});
  QaReport r;
  r.id = 3;
  r.video_id = "bbbbbbbbbbb";
  r.passed = true;
  send(BatchQaResult{1, r});
  EXPECT_EQ(app->batch_qa_rows[1].state, BatchQaState{BatchQaDone{r}});
  ASSERT_EQ(app->config.qa_reports.size(), 1u);  // at the top of the QA Checks list at once
  // A private video fails only its own row; the run goes on and the user stays signed in.
  send(BatchQaResult{0, Err{CloudError{"This video is private.", 403, false}}});
  EXPECT_EQ(app->batch_qa_rows[0].state, BatchQaState{BatchQaFailed{"This video is private."}});
  EXPECT_FALSE(app->batch_qa_stop->load());
  EXPECT_FALSE(app->config.auth_token.empty());

  // A refusal ends its row too, stops the run and signs out.
  send(BatchQaResult{2, Err{CloudError{"Your account is suspended.", 403, false}}});
  EXPECT_EQ(app->batch_qa_rows[2].state, BatchQaState{BatchQaFailed{"Your account is suspended."}});
  EXPECT_TRUE(app->batch_qa_stop->load());
  EXPECT_TRUE(app->config.auth_token.empty());
  EXPECT_EQ(app->sign_in_error, "Your account is suspended.");

  // The run ends with its count; the refused row counts as finished.
  send(BatchQaFinished{});
  EXPECT_FALSE(app->batch_qa_running);
  EXPECT_EQ(app->status->text, "Batch QA complete: 1/3 passed");
}

}  // namespace
}  // namespace vm
