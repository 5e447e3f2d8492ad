// The History tab: its cards, its frames with no entry and with a full history, and its
// actions (open the video, clear, export), with what the user is told.
#include "app/history_tab.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/exports.h"
#include "harness.h"
#include "list_scroll.h"
#include "platform/files.h"
#include "platform/open_url.h"

namespace vm {
namespace {

namespace fs = std::filesystem;
using test::FakeSaveDialog;
using test::has;

HistoryEntry entry(int n, bool found = true) {
  HistoryEntry e;
  e.timestamp = fmt::format("2025-03-14 10:{:02}:00", n % 60);
  e.query = fmt::format("lofi query {}", n);
  e.target_input = "https://youtu.be/jfKfPfyJRdk";
  e.found = found;
  e.total_results = 20;
  if (found) {
    e.rank = uint64_t(n % 20 + 1);
    e.matched_title = fmt::format("Matched title {}", n);
    e.matched_video_id = "jfKfPfyJRdk";
    e.match_reason = "Exact Video ID";
  }
  e.proxy_country = "UnitedStates (US)";
  e.request_mode = n % 2 ? RequestMode::Browser : RequestMode::Request;
  e.elapsed_ms = 1450;
  return e;
}

TEST(HistoryCard, BadgeMetaLineAndVideoAddress) {
  HistoryEntry plain = entry(1, false);
  plain.target_input.clear();
  HistoryEntry missing = entry(2, false);
  HistoryEntry found = entry(3);
  HistoryEntry no_rank = entry(4);
  no_rank.rank.reset();
  struct Case {
    const HistoryEntry* e;
    HistoryBadge badge;
    const char* text;
  };
  for (const Case& c : {Case{&plain, HistoryBadge::Results, "20 results"}, Case{&missing, HistoryBadge::NotFound, "NOT IN TOP 20"},
                        Case{&found, HistoryBadge::Rank, "RANK #4 / 20"}, Case{&no_rank, HistoryBadge::Rank, "RANK #0 / 20"}}) {
    EXPECT_EQ(history_badge(*c.e), c.badge) << c.text;
    EXPECT_EQ(history_badge_text(*c.e), c.text);
  }
  EXPECT_EQ(history_meta_line(found), "2025-03-14 10:03:00  \u00b7  Proxy: UnitedStates (US)  \u00b7  Full Browser (JS)  \u00b7  1.4s");
  EXPECT_EQ(history_meta_line(missing), "2025-03-14 10:02:00  \u00b7  Proxy: UnitedStates (US)  \u00b7  Fast Request  \u00b7  1.4s");

  // Only an id that passes the video-id check makes an address: the file can be edited.
  EXPECT_EQ(history_video_url(found), "https://www.youtube.com/watch?v=jfKfPfyJRdk");
  EXPECT_FALSE(history_video_url(missing));
  for (const char* bad : {"", "jfKfPfyJRd", "jfKfPfyJRdk1", "x\"><script>", "jfKfPfyJ/dk", "jfKfPfyJRd\u00e9"}) {
    HistoryEntry e = found;
    e.matched_video_id = bad;
    EXPECT_FALSE(history_video_url(e)) << bad;
  }
}

class HistoryTab : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_app_hooks();
    app = create_app(*h.gui);
    app->config.api_url = "http://127.0.0.1:9";
    app->config.auth_token = "tok";
    app->config.load_thumbnails = false;
    app->active_tab = MainTab::History;
    set_url_launcher([this](const std::string& url) {
      opened.push_back(url);
      return ok_status();
    });
  }
  void TearDown() override { set_url_launcher({}); }

  void fill(int n) {
    app->config.history.clear();
    for (int i = 0; i < n; ++i) app->config.history.push_back(entry(i));
  }
  // The id of a widget on the card of that entry.
  ImGuiID card_id(size_t index, const char* label) {
    ImGuiWindow* w = test::Headless::window_like("history_scroll");
    EXPECT_TRUE(w);
    if (!w) return 0;
    return ImHashStr(label, 0, w->GetID(int(index)));
  }
  std::optional<ImVec2> find_card_button(size_t index, const char* label) {
    return h.find_id(*app, card_id(index, label), ImVec2(900, 100), ImVec2(1230, 300), ImVec2(8, 4));
  }
  std::optional<ImVec2> find_header_button(const char* label) {
    ImGuiWindow* central = test::Headless::window_like("velmora_central");
    return h.find_id(*app, central->GetID(label), ImVec2(1000, 60), ImVec2(1230, 100), ImVec2(10, 4));
  }

  test::ConfigHome home;
  test::Headless h;
  std::unique_ptr<App> app;
  std::vector<std::string> opened;
};

TEST_F(HistoryTab, EmptyHistoryFrameAndDisabledButtons) {
  const std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "Search & Rank History (0 checks)"));
  EXPECT_TRUE(has(text, "No searches recorded yet. Run a YouTube search in the Search & Finder tab."));
  EXPECT_FALSE(has(text, "Error:"));  // no banner on this tab
  auto clear = find_header_button("Clear History");
  ASSERT_TRUE(clear);  // hovered, yet disabled:
  FakeSaveDialog dialog(FakeSaveDialog::chosen(home.dir() / "h.csv"));
  h.click(*app, *clear);
  auto exp = find_header_button("Export History CSV");
  ASSERT_TRUE(exp);
  h.click(*app, *exp);
  EXPECT_FALSE(app->status);
  EXPECT_TRUE(dialog.requests.empty());
}

TEST_F(HistoryTab, TheHeaderCountsChecksInTheNumberTheyTake) {
  for (const auto& [n, header] : {std::pair{1, "Search & Rank History (1 check)"},
                                  std::pair{2, "Search & Rank History (2 checks)"}}) {
    app->config.history.clear();
    fill(n);
    const std::string text = h.frame_text(*app);
    EXPECT_TRUE(has(text, header)) << text;
    EXPECT_FALSE(has(text, "(1 checks)"));
  }
}

TEST_F(HistoryTab, FullHistoryDrawsTheCardsInViewAtBothSizes) {
  fill(150);
  app->config.history.mutate()[0].matched_video_id = "not an id";
  app->error = "an error the tab does not show";
  for (ImVec2 size : {ImVec2(1240, 820), ImVec2(920, 620)}) {
    ImGui::GetIO().DisplaySize = size;
    h.frame(*app);
    const std::string text = h.frame_text(*app);
    EXPECT_TRUE(has(text, "Search & Rank History (150 checks)"));
    EXPECT_TRUE(has(text, "lofi query 0"));
    EXPECT_TRUE(has(text, "RANK #1 / 20"));
    EXPECT_TRUE(has(text, "Target: https://youtu.be/jfKfPfyJRdk"));
    EXPECT_TRUE(has(text, "Matched: Matched title 1"));
    EXPECT_TRUE(has(text, "Proxy: UnitedStates (US)"));
    EXPECT_TRUE(has(text, "Load & Re-run"));
    EXPECT_FALSE(has(text, "lofi query 149"));  // far out of view: not laid out
    EXPECT_FALSE(has(text, "an error the tab does not show"));
  }
  // Scrolled to the end, the last card shows.
  ImGui::GetIO().DisplaySize = ImVec2(1240, 820);
  ImGui::GetIO().MousePos = ImVec2(600, 400);
  for (int i = 0; i < 80; ++i) {
    ImGui::GetIO().MouseWheel = -30;
    h.frame(*app);
  }
  EXPECT_TRUE(has(h.frame_text(*app), "lofi query 149"));
}

// At 150% the wheel turned from the first card to the last moves no card within the list and
// keeps the list's height: a card entering or leaving the band drawn near the view takes the
// same room drawn and skipped.
TEST_F(HistoryTab, ScrolledAtOneAndAHalfEveryCardKeepsItsPlaceInTheList) {
  fill(150);
  EXPECT_TRUE(test::scrolls_steadily_at(h, *app, "history_scroll", 1.5f));
}

TEST_F(HistoryTab, OpenVideoOnlyForAValidId) {
  fill(2);
  app->config.history.mutate()[1].matched_video_id = "bad\"id<x>";
  h.frame(*app);
  h.frame(*app);
  auto open = find_card_button(0, "Open Video");
  ASSERT_TRUE(open);
  h.click(*app, *open);
  EXPECT_EQ(opened, std::vector<std::string>{"https://www.youtube.com/watch?v=jfKfPfyJRdk"});
  EXPECT_FALSE(h.find_id(*app, card_id(1, "Open Video"), ImVec2(900, 100), ImVec2(1230, 400), ImVec2(8, 6)));
}

TEST_F(HistoryTab, ClearSavesAndSaysSoOrTellsTheFailedSave) {
  fill(3);
  (void)save_config(app->config);
  h.frame(*app);
  auto clear = find_header_button("Clear History");
  ASSERT_TRUE(clear);
  h.click(*app, *clear);
  EXPECT_TRUE(app->config.history.empty());
  EXPECT_TRUE(load_config().history.empty());
  EXPECT_EQ(app->status->text, "History cleared.");

  // The configuration folder cannot be made: the list is empty in memory all the same and
  // the settings banner, which this tab draws too, says what went wrong and that the change
  // is still to be saved.
  fill(3);
  fs::remove_all(home.dir() / "Velmora");
  std::ofstream(home.dir() / "Velmora") << "a file where the folder should be";
  clear_history(*app);
  EXPECT_TRUE(app->config.history.empty());
  // The write, made at the frame's end, fails on the writer thread; a later frame shows why.
  h.frame(*app);
  flush_config_saves();
  const std::string shown = h.frame_text(*app);
  ASSERT_TRUE(app->save_failure);
  EXPECT_EQ(app->save_failure->text, "Could not create config directory: File exists");
  EXPECT_TRUE(test::has(shown, "Settings not saved:")) << shown;
}

TEST_F(HistoryTab, ExportWritesEveryEntryAndTellsFailuresOnTheStatusLine) {
  fill(3);
  app->config.history.mutate()[1].query = "with, comma";
  h.frame(*app);
  auto exp = find_header_button("Export History CSV");
  ASSERT_TRUE(exp);
  const fs::path path = home.dir() / "history.csv";
  {
    FakeSaveDialog dialog(FakeSaveDialog::chosen(path));
    h.click(*app, *exp);
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0].default_name, "velmora_history.csv");
    EXPECT_EQ(dialog.requests[0].filter_name, "CSV");
    EXPECT_EQ(dialog.requests[0].extension, "csv");
  }
  const std::string bytes = read_file(path).value();
  EXPECT_EQ(bytes, history_csv(app->config.history));
  EXPECT_TRUE(bytes.starts_with(
      "Timestamp,Query,Target,Found,Rank,TotalResults,MatchedTitle,MatchedVideoID,MatchReason,ProxyCountry,Mode,"
      "ElapsedMs\n2025-03-14 10:00:00,lofi query 0,https://youtu.be/jfKfPfyJRdk,true,1,20,Matched title 0,jfKfPfyJRdk,"
      "Exact Video ID,UnitedStates (US),request,1450\n"));
  EXPECT_TRUE(has(bytes, "\"with, comma\""));
  EXPECT_TRUE(has(bytes, ",browser,1450\n"));
  EXPECT_EQ(app->status->text, "Exported History CSV to " + path.string());

  fs::create_directory(home.dir() / "dir");
  FakeSaveDialog dialog(FakeSaveDialog::chosen(home.dir() / "dir"));
  export_history_csv(*app);
  EXPECT_EQ(app->error, "Failed saving History CSV: Is a directory");
  EXPECT_EQ(app->status->text, "Failed saving History CSV: Is a directory");
  EXPECT_EQ(app->config.history.size(), 3u);
}

TEST_F(HistoryTab, RerunFillsTheSearchTabAndStarts) {
  fill(2);
  app->config.provider = Provider::Direct;  // refused below before any request: the query is blank
  app->config.history.mutate()[1].query = "  ";
  app->query = "typed before";
  h.frame(*app);
  auto rerun = find_card_button(1, "Load & Re-run");
  ASSERT_TRUE(rerun);
  h.click(*app, *rerun);
  EXPECT_EQ(app->active_tab, MainTab::Search);
  EXPECT_EQ(app->query, "  ");
  EXPECT_EQ(app->target_input, "https://youtu.be/jfKfPfyJRdk");
  EXPECT_EQ(app->error, "Please enter a YouTube search query.");
  EXPECT_FALSE(app->search_busy);
}

}  // namespace
}  // namespace vm
