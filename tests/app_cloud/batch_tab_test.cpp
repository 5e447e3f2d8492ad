// The Batch tab and the Google Short videos panel in headless frames: every state of both
// cards as the user reads it, the buttons that change them, and long lists drawn only
// where they are seen.
#include "app_cloud/batch_tab.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <functional>

#include "../app/harness.h"
#include "../app/list_scroll.h"
#include "../app/press.h"
#include "../app/tab_layout.h"
#include "../app/wheel.h"
#include "app/batch.h"
#include "app/batch_card.h"
#include "app/theme.h"
#include "app_cloud/app_cloud.h"

namespace vm {
namespace {

using test::has;

class BatchTab : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_app_hooks();
    install_app_cloud();
    app = create_app(*h.gui);
    app->config.api_url = "http://127.0.0.1:9";  // nothing here may reach a server
    app->config.auth_token = "tok";
    app->active_tab = MainTab::Batch;
  }
  std::string text() { return h.frame_text(*app); }
  static ImGuiWindow* tab_window() {
    for (ImGuiWindow* x : ImGui::GetCurrentContext()->Windows)
      if (std::string_view(x->Name).starts_with("velmora_central/batch_tab_scroll") && x->Active) return x;
    return nullptr;
  }
  // The widget's place in the tab's scroll area, found by hovering.
  std::optional<ImVec2> find(const char* label) {
    ImGuiWindow* w = tab_window();
    if (!w) return std::nullopt;
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    h.frame(*app);
    return h.find_id(*app, w->GetID(label), w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y),
                     ImVec2(10, 6));
  }
  // The tab's scroll area moved to its end, where the rank rows are.
  std::string text_at_bottom() {
    h.frame(*app);
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (std::string_view(w->Name).starts_with("velmora_central/batch_tab_scroll") && w->ParentWindow &&
          std::string_view(w->ParentWindow->Name) == "velmora_central")
        ImGui::SetScrollY(w, w->ScrollMax.y);
    h.frame(*app);
    return text();
  }
  static QaReport report(int64_t id, std::string video_id, bool passed) {
    QaReport r;
    r.id = id;
    r.video_id = std::move(video_id);
    r.passed = passed;
    r.title = "A title of the video " + r.video_id;
    r.channel = "Green Co";
    r.likes = "1.2K";
    if (!passed) r.checks = {{"like", "Like button", "fail", ""}, {"play", "Play button", "fail", ""}};
    return r;
  }
  static BatchRow found(std::string query, uint64_t rank) {
    BatchDone d;
    d.found = true;
    d.rank = rank;
    d.total_results = 20;
    d.elapsed_ms = 1500;
    d.matched_title = "Matched " + query;
    d.matched_url = "https://www.youtube.com/watch?v=abcdefghijk";
    d.matched_video_id = "abcdefghijk";
    d.match_reason = "Exact Video ID";
    return BatchRow{std::move(query), "abcdefghijk", d};
  }

  test::ConfigHome home;
  test::Headless h;
  std::unique_ptr<App> app;
};

TEST_F(BatchTab, EmptyTabShowsBothCardsAndCountsTheLines) {
  std::string t = text();
  for (const char* part : {"Batch QA Checks", "Find each video on:", "YouTube search", "Google Short videos",
                           "Run Batch QA", "0 video(s)", "Batch Target Video Rank Tracker",
                           "Default Target (Title or Link):", "Search Queries (one per line):", "Run Batch Check",
                           "Clear Results", "Export Batch CSV"})
    EXPECT_TRUE(has(t, part)) << part;
  EXPECT_FALSE(has(t, "Found:"));
  EXPECT_FALSE(has(t, "Export CSV|"));
  app->batch_qa_links = "https://youtu.be/dQw4w9WgXcQ\nnot a link\nk | dQw4w9WgXcQ\ndQw4w9WgXcQ\n";
  EXPECT_TRUE(has(text(), "2 video(s)"));

  // Starting without a line says why, in the tab's own banner.
  auto run = find("Run Batch Check");
  ASSERT_TRUE(run);
  h.click(*app, *run);
  EXPECT_EQ(app->error, "Add at least one search query (one per line) to start a batch.");
  EXPECT_TRUE(has(text(), "Add at least one search query"));
}

TEST_F(BatchTab, RankRowsInEveryStateWithTheSummaryAndCancel) {
  app->batch_running = true;
  app->batch_rows = {found("lofi beats", 3), found("jazz", 9),
                     BatchRow{"cats", "no such video", BatchDone{{}, {}, {}, {}, {}, 20, 900, false}},
                     BatchRow{"broken", "", BatchError{"Server returned HTTP 500 Internal Server Error"}},
                     BatchRow{"dogs", "x", BatchSearching{}}, BatchRow{"birds", "the target", BatchPending{}}};
  app->batch_row_qa_reports[0] = report(1, "abcdefghijk", true);
  app->batch_row_qa_reports[1] = report(2, "abcdefghijk", false);
  const std::string top = text();
  EXPECT_TRUE(has(top, "Cancel Batch"));
  EXPECT_TRUE(has(top, "Running 4 / 6..."));
  EXPECT_FALSE(has(top, "Run Batch Check"));
  const std::string t = text_at_bottom();
  for (const char* part :
       {"Found: 2", "Not Found: 1", "Errors: 1", "Best Rank: #3 \u00b7 Avg Rank: #6.0",
        "FOUND #3 / 20", "QA PASS", "QA FAIL", "Exact Video ID", "1.5s", "Matched lofi beats", "NOT IN TOP 20",
        "Target: no such video", "ERROR", "Server returned HTTP 500 Internal Server Error", "SEARCHING", "PENDING",
        "Target: the target"})
    EXPECT_TRUE(has(t, part)) << part << "\n" << t;

  // "Clear Results" waits for the end of the run; "Cancel Batch" asks the worker to stop.
  auto clear = find("Clear Results");
  ASSERT_TRUE(clear);
  h.click(*app, *clear);
  EXPECT_EQ(app->batch_rows.size(), 6u);
  auto cancel = find("Cancel Batch");
  ASSERT_TRUE(cancel);
  h.click(*app, *cancel);
  EXPECT_TRUE(app->batch_cancel->load());
  EXPECT_TRUE(app->batch_running);  // until the worker's end arrives

  app->batch_running = false;
  clear = find("Clear Results");
  ASSERT_TRUE(clear);
  h.click(*app, *clear);
  EXPECT_TRUE(app->batch_rows.empty());
  EXPECT_EQ(app->batch_row_qa_reports.size(), 2u);  // left as they are
  EXPECT_FALSE(has(text(), "Found:"));
}

TEST_F(BatchTab, BatchQaRowsInEveryStateAndView) {
  app->batch_qa_running = true;
  app->config.qa_reports = {report(8, "bbbbbbbbbbb", false), report(7, "aaaaaaaaaaa", true)};
  app->batch_qa_rows = {
      BatchQaRow{"aaaaaaaaaaa", "lawn care", BatchQaDone{report(7, "aaaaaaaaaaa", true)}},
      BatchQaRow{"bbbbbbbbbbb", "", BatchQaDone{report(8, "bbbbbbbbbbb", false)}},
      BatchQaRow{"ccccccccccc", "", BatchQaFailed{"Today's QA limit (20) is used up."}},
      BatchQaRow{"ddddddddddd", "seo", BatchQaRunning{}},
      BatchQaRow{"eeeeeeeeeee", "", BatchQaQueued{}},
  };
  std::string t = text();
  for (const char* part : {"Cancel Batch QA", "Checking 3 / 5\u2026 (2 at a time)", "Result", "Opened from", "Details",
                           "PASS", "A title of the video aaaaaaaaaaa", "\"lawn care\"", "Green Co \u00b7 1.2K likes",
                           "FAIL", "watch link", "Failed: Like button, Play button", "ERROR",
                           "Today's QA limit (20) is used up.", "ddddddddddd", "\"seo\"", "QUEUED", "eeeeeeeeeee"})
    EXPECT_TRUE(has(t, part)) << part << "\n" << t;
  EXPECT_FALSE(has(t, "Export CSV|"));
  EXPECT_FALSE(has(t, "Run Batch QA"));

  auto cancel = find("Cancel Batch QA");
  ASSERT_TRUE(cancel);
  h.click(*app, *cancel);
  EXPECT_TRUE(app->batch_qa_stop->load());

  app->batch_qa_running = false;
  t = text();
  EXPECT_TRUE(has(t, "Export CSV"));
  EXPECT_TRUE(has(t, "Run Batch QA"));
  EXPECT_EQ(stored_report_of(*app, app->batch_qa_rows[1]), 0u);
  EXPECT_EQ(stored_report_of(*app, app->batch_qa_rows[0]), 1u);
  EXPECT_EQ(stored_report_of(*app, app->batch_qa_rows[2]), std::nullopt);
}

// "Export CSV" comes at the end of a run in the card's title row: nothing below it moves.
TEST_F(BatchTab, TheBatchQaCardStaysPutWhenExportCsvComes) {
  app->batch_qa_rows = {BatchQaRow{"aaaaaaaaaaa", "", BatchQaDone{report(7, "aaaaaaaaaaa", true)}},
                        BatchQaRow{"bbbbbbbbbbb", "", BatchQaRunning{}}};
  for (float width : {1240.f, 920.f}) {
    SCOPED_TRACE(width);
    ImGui::GetIO().DisplaySize = ImVec2(width, 1600);  // the whole card in view
    auto tops = [&] {
      h.frame(*app);
      h.frame(*app);
      return std::pair{test::Headless::text_top("PasteYouTubevideolinks"),
                       test::Headless::text_top("Findeachvideoon:")};
    };
    app->batch_qa_running = true;
    const auto running = tops();
    EXPECT_FALSE(has(test::Headless::screen_text(), "Export CSV"));
    app->batch_qa_running = false;
    const auto finished = tops();
    EXPECT_TRUE(has(test::Headless::screen_text(), "Export CSV"));
    ASSERT_TRUE(running.first && running.second);
    EXPECT_EQ(running, finished);
  }
}

// Both cards' cancel: the frame that takes the press already says the cancel was taken and
// what it waits for, and the button stays where it was, disabled.
TEST_F(BatchTab, CancelShowsAtOnceAndDisablesTheButtonInPlace) {
  struct Case {
    const char* button;
    std::function<void(App&)> setup;
    const char* running;
    const char* cancelling;
    std::function<bool(const App&)> taken;
  };
  auto qa_rows = [](size_t running) {
    std::vector<BatchQaRow> rows{BatchQaRow{"aaaaaaaaaaa", "", BatchQaFailed{"Today's QA limit (20) is used up."}}};
    for (size_t i = 0; i < running; ++i) rows.push_back(BatchQaRow{fmt::format("r{:010}", i), "", BatchQaRunning{}});
    rows.push_back(BatchQaRow{"qqqqqqqqqqq", "", BatchQaQueued{}});
    return rows;
  };
  const Case cases[] = {
      {"Cancel Batch QA", [&](App& a) { a.batch_qa_running = true, a.batch_qa_rows = qa_rows(2); },
       "Checking 1 / 4\u2026 (2 at a time)", "Cancelling: waiting for 2 checks in progress",
       [](const App& a) { return a.batch_qa_stop->load(); }},
      {"Cancel Batch QA", [&](App& a) { a.batch_qa_running = true, a.batch_qa_rows = qa_rows(1); },
       "Checking 1 / 3\u2026 (2 at a time)", "Cancelling: waiting for 1 check in progress",
       [](const App& a) { return a.batch_qa_stop->load(); }},
      {"Cancel Batch QA", [&](App& a) { a.batch_qa_running = true, a.batch_qa_rows = qa_rows(0); },
       "Checking 1 / 2\u2026 (2 at a time)", "Cancelling\u2026", [](const App& a) { return a.batch_qa_stop->load(); }},
      {"Cancel Batch",
       [&](App& a) {
         a.batch_running = true;
         a.batch_rows = {found("lofi beats", 3), BatchRow{"dogs", "x", BatchSearching{}}, BatchRow{"birds", "", BatchPending{}}};
       },
       "Running 1 / 3...", "Cancelling: waiting for 1 search in progress",
       [](const App& a) { return a.batch_cancel->load(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cancelling);
    app = create_app(*h.gui);
    app->config.api_url = "http://127.0.0.1:9";
    app->config.auth_token = "tok";
    app->active_tab = MainTab::Batch;
    c.setup(*app);
    EXPECT_TRUE(has(text(), c.running));
    auto at = find(c.button);
    ASSERT_TRUE(at);
    const std::string before = h.frame_text(*app);
    EXPECT_FALSE(ImGui::GetCurrentContext()->HoveredIdDisabled);  // live before the press
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = *at;
    io.MouseDown[0] = true;
    h.frame(*app);
    io.MouseDown[0] = false;
    const std::string pressed = text();  // the frame that takes the click
    EXPECT_TRUE(c.taken(*app));
    EXPECT_TRUE(has(pressed, c.cancelling)) << pressed;
    EXPECT_FALSE(has(pressed, c.running));
    EXPECT_TRUE(has(pressed, c.button));  // still there, in place
    // Disabled: the pointer over it finds nothing to press any more.
    ASSERT_TRUE(tab_window());
    const ImGuiID id = tab_window()->GetID(c.button);
    h.frame(*app);
    EXPECT_TRUE(test::Headless::hovered(id));
    EXPECT_TRUE(ImGui::GetCurrentContext()->HoveredIdDisabled);  // under the pointer, but disabled
    // Nothing moved: what came before the button reads the same (the screen text has no spaces).
    std::string label = c.button;
    std::erase(label, ' ');
    ASSERT_NE(before.find(label), std::string::npos);
    EXPECT_EQ(pressed.substr(0, pressed.find(label)), before.substr(0, before.find(label)));
  }
}

TEST_F(BatchTab, ALongErrorIsCutAtAWordAndReadWholeOnHover) {
  const std::string error =
      "The cloud browser could not open the video page because the proxy in Germany refused the connection after "
      "three attempts; try another country or run the check again later when the proxy pool has recovered";
  app->batch_qa_rows = {BatchQaRow{"ccccccccccc", "", BatchQaFailed{error}},
                        BatchQaRow{"ddddddddddd", "", BatchQaFailed{"Short error."}}};
  for (auto [w, hgt] : {std::pair{1240.f, 820.f}, std::pair{920.f, 620.f}}) {
    SCOPED_TRACE(w);
    ImGui::GetIO().DisplaySize = ImVec2(w, hgt);
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    h.frame(*app);
    const std::string t = text();
    EXPECT_TRUE(has(t, "Short error."));
    EXPECT_TRUE(has(t, "The cloud browser could not open"));
    EXPECT_FALSE(has(t, "has recovered"));  // cut...
    EXPECT_TRUE(has(t, "\u2026"));           // ...and marked so
    // The whole text on hover over the cell.
    const auto cell = test::Headless::text_rect("Thecloudbrowser");
    ASSERT_TRUE(cell);
    ImGui::GetIO().MousePos = cell->GetCenter();
    h.frame(*app);
    EXPECT_TRUE(has(text(), "when the proxy pool has recovered"));
  }
}

TEST_F(BatchTab, LongListsDrawOnlyTheRowsInView) {
  for (size_t i = 0; i < 200; ++i) {
    app->batch_rows.push_back(found(fmt::format("query number {}", i), i % 20 + 1));
    app->batch_qa_rows.push_back(BatchQaRow{fmt::format("{:011}", i), "", BatchQaQueued{}});
  }
  h.frame(*app);
  const std::string t = text();
  EXPECT_TRUE(has(t, "00000000000"));
  EXPECT_FALSE(has(t, "00000000199"));
  EXPECT_FALSE(has(t, "query number 199"));
}

// With a long list of results the wheel anywhere over the tab scrolls one page: down over
// the rows to the last one, and back up over them to "Run Batch Check" and its neighbours,
// at both window sizes.
TEST_F(BatchTab, TheWheelOverTheResultsScrollsThePageBothWays) {
  for (size_t i = 0; i < 60; ++i) app->batch_rows.push_back(found(fmt::format("query number {}", i), i % 20 + 1));
  for (ImVec2 size : test::kWindowSizes) {
    SCOPED_TRACE(test::size_name(size));
    ImGui::GetIO().DisplaySize = size;
    test::Pointer eyes(h, *app);
    // Turns the wheel over the middle of the tab, a notch a frame, until the text shows
    // whole in the tab's view.
    auto in_view = [&](std::string_view label) {
      ImGuiWindow* w = tab_window();
      if (!w) return false;
      for (const ImRect& b : eyes.text_boxes(label))
        if (b.Min.y >= w->InnerRect.Min.y && b.Max.y <= w->InnerRect.Max.y) return true;
      return false;
    };
    auto wheel_until = [&](std::string_view label, float notch) {
      for (int i = 0; i < 400; ++i) {
        h.frame(*app);
        if (in_view(label)) {
          ImGui::GetIO().MouseWheel = 0;
          return true;
        }
        ImGui::GetIO().MousePos = tab_window()->InnerRect.GetCenter();
        ImGui::GetIO().MouseWheel = notch;
      }
      ImGui::GetIO().MouseWheel = 0;
      return false;
    };
    ASSERT_TRUE(wheel_until("query number 59", -1.f)) << text();
    ASSERT_FALSE(in_view("Run Batch Check")) << "the list is too short to show the fault";
    for (const char* button : {"Run Batch Check", "Clear Results", "Export Batch CSV"})
      EXPECT_TRUE(wheel_until(button, 1.f)) << button << " never came back into view:\n" << text();
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
  }
}

// Results arriving (the first rows, then enough to need the page's scrollbar) move nothing
// in the card above them, at both window sizes.
// At 150% the wheel turned from the top of the tab to the last result row moves no row
// within the list and keeps the list's height: a row entering or leaving the band drawn
// near the view takes the same room drawn and skipped.
TEST_F(BatchTab, ScrolledAtOneAndAHalfEveryRowKeepsItsPlaceInTheList) {
  for (size_t i = 0; i < 80; ++i) {
    BatchRow row = found(fmt::format("query number {}", i), i % 20 + 1);
    if (i % 5 == 1) row.state = BatchError{"The cloud browser could not open the page"};
    if (i % 7 == 2) row.query += " that is long enough to need a second line in the row when the window is narrow";
    app->batch_rows.push_back(row);
  }
  EXPECT_TRUE(test::scrolls_steadily_at(h, *app, "batch_tab_scroll", 1.5f));
}

TEST_F(BatchTab, ResultsArrivingMoveNothingAboveThem) {
  for (ImVec2 size : test::kWindowSizes) {
    SCOPED_TRACE(test::size_name(size));
    app->batch_rows.clear();
    test::LayoutWatch::set_size(size);
    test::TabLayout layout(h, *app);
    ASSERT_TRUE(test::wheel_until_shown(h, *app, "batch_tab_scroll", "Export Batch CSV"));
    const std::vector<ImRect> export_button = test::Pointer(h, *app).text_boxes("Export Batch CSV");
    ASSERT_FALSE(export_button.empty()) << text();
    const test::Allow below_card =
        test::Allow::below_line(export_button.front().Max.y + ImGui::GetStyle().FramePadding.y + 1);
    EXPECT_TRUE(layout.holds([&] { app->batch_rows.push_back(found("first query", 3)); }, below_card));
    EXPECT_TRUE(layout.holds(
        [&] {
          for (size_t i = 0; i < 40; ++i) app->batch_rows.push_back(found(fmt::format("query number {}", i), 4));
        },
        below_card));
  }
}

// A row whose search starts, ends (found, not found, failed) or is cancelled keeps its
// height: the rows below it and everything above stay put, at both window sizes and at
// 150%, whether the row is in view or scrolled out of it above the rows seen.
TEST_F(BatchTab, ARowChangingStateMovesNothing) {
  const std::string long_text(300, 'w');
  auto error = [&] { return BatchError{"The cloud browser could not open the page " + long_text}; };
  auto not_found = [] {
    BatchDone d;
    d.total_results = 20;
    d.elapsed_ms = 2300;
    return d;
  };
  auto found_long = [&] {
    BatchDone d = std::get<BatchDone>(found("q", 12).state);
    d.matched_title = "A matched title that goes on " + long_text;
    d.match_reason = "Title Contains (100%)";
    return d;
  };
  struct Case {
    const char* name;
    std::string target;
    BatchRowState from, to;
    bool qa = false;  // a QA report arrives with the change
  };
  const Case cases[] = {
      {"starts", "", BatchPending{}, BatchSearching{}},
      {"is found", "", BatchSearching{}, found_long()},
      {"is found (with a target)", "abcdefghijk", BatchSearching{}, found_long()},
      {"is not found", "", BatchSearching{}, not_found()},
      {"fails", "", BatchSearching{}, error()},
      {"fails (with a target)", "a long target " + long_text, BatchSearching{}, error()},
      {"is cancelled while searching", "", BatchSearching{}, BatchCancelled{}},
      {"is cancelled before it starts", "x", BatchPending{}, BatchCancelled{}},
      {"gets its QA report", "", found_long(), found_long(), true},
  };
  for (float scale : {1.f, 1.5f}) {
    h.gui->set_content_scale(scale);
    for (ImVec2 size : test::kWindowSizes) {
      const ImVec2 scaled_size(size.x * scale, size.y * scale);
      test::LayoutWatch::set_size(scaled_size);
      for (bool scrolled_past : {false, true}) {
        for (const Case& c : cases) {
          SCOPED_TRACE(fmt::format("a row that {} at {} and {}%{}", c.name, test::size_name(size), scale * 100,
                                   scrolled_past ? ", scrolled out of view" : ""));
          // The changing row first, then found rows (each with its "Open" button to watch).
          app->batch_rows = {BatchRow{"the changing row", c.target, c.from}};
          app->batch_row_qa_reports.clear();
          for (size_t i = 1; i < (scrolled_past ? 40u : 4u); ++i)
            app->batch_rows.push_back(found(fmt::format("query number {}", i), i));
          test::TabLayout layout(h, *app);
          ASSERT_TRUE(test::wheel_until_shown(h, *app, "batch_tab_scroll",
                                              scrolled_past ? "query number 39" : "query number 3"));
          if (scrolled_past) {
            ASSERT_FALSE(test::Pointer(h, *app).shown("the changing row"));
          }
          EXPECT_TRUE(layout.holds([&] {
            app->batch_rows[0].state = c.to;
            if (c.qa) app->batch_row_qa_reports[0] = report(1, "abcdefghijk", false);
          }));
          ImGui::GetIO().MouseWheel = 0;
          // Back to the top for the next case.
          ASSERT_TRUE(test::wheel_until_shown(h, *app, "batch_tab_scroll", "Run Batch Check", true));
        }
      }
    }
  }
  h.gui->set_content_scale(1.f);
}

TEST_F(BatchTab, ShortsPanelOnTheQaChecksTab) {
  app->active_tab = MainTab::QaChecks;
  std::string t = text();
  EXPECT_TRUE(has(t, "Google Short Videos Check"));
  EXPECT_TRUE(has(t, "Keyword:"));
  EXPECT_TRUE(has(t, "Video link:"));
  EXPECT_TRUE(has(t, "Run Check"));

  struct Case {
    const char* keyword;
    const char* link;
    bool ready;
    bool warning;
  };
  const Case cases[] = {
      {"best seo", "https://www.youtube.com/shorts/dQw4w9WgXcQ", true, false},
      {"best seo", "   ", false, false},  // a link of spaces: no warning, no check
      {"   ", "https://youtu.be/dQw4w9WgXcQ", false, false},
      {"best seo", "not a link", false, true},
  };
  for (const Case& c : cases) {
    app->shorts_keyword = c.keyword;
    app->shorts_link = c.link;
    EXPECT_EQ(shorts_check_ready(*app).has_value(), c.ready) << c.link;
    EXPECT_EQ(has(text(), "That doesn't look like a YouTube video link."), c.warning) << c.link;
  }
  app->shorts_keyword = "best seo";
  app->shorts_link = " https://youtu.be/dQw4w9WgXcQ ";
  EXPECT_EQ(shorts_check_ready(*app), "dQw4w9WgXcQ");
  app->qa_in_flight.insert("dQw4w9WgXcQ");
  EXPECT_EQ(shorts_check_ready(*app), std::nullopt);  // that video's check runs

  // Its spinner turns right of "Run Check", on the button's middle line (it once stood at
  // the line's top, half out of line with the button).
  h.frame(*app);
  const auto label = test::Headless::text_rect("RunCheck");
  const auto line_top = test::Headless::text_top("RunCheck");
  ASSERT_TRUE(label && line_top);
  const float middle = *line_top + ImGui::GetFontSize() / 2;
  const ImU32 colour = to_u32(palette_for(app->config.dark_mode)[8]) & IM_COL32(255, 255, 255, 0);
  float top = FLT_MAX, bottom = -FLT_MAX;
  ImDrawData* dd = ImGui::GetDrawData();
  for (int l = 0; l < dd->CmdListsCount; ++l)
    for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer)
      if ((v.col & IM_COL32(255, 255, 255, 0)) == colour && v.pos.x > label->Max.x && std::abs(v.pos.y - middle) < 40) {
        top = std::min(top, v.pos.y);
        bottom = std::max(bottom, v.pos.y);
      }
  ASSERT_LT(top, bottom) << "no spinner drawn";
  EXPECT_NEAR((top + bottom) / 2, middle, 4.f);
}

TEST(BatchQaCellsTest, TextsCutToTheirLengths) {
  BatchQaRow row{"aaaaaaaaaaa", "", BatchQaFailed{std::string(120, 'x')}};
  EXPECT_EQ(batch_qa_cells(row).details, std::string(120, 'x'));  // cut to the cell as it is drawn
  QaReport r;
  r.title = std::string(59, 'a') + "\u00e9\u00e9\u00e9";
  row.state = BatchQaDone{r};
  EXPECT_EQ(batch_qa_cells(row).video, std::string(59, 'a') + "\u00e9");
  EXPECT_EQ(batch_qa_cells(row).details, "");
  r.title.clear();
  row.state = BatchQaDone{r};
  EXPECT_EQ(batch_qa_cells(row).video, "aaaaaaaaaaa");
}

}  // namespace
}  // namespace vm
