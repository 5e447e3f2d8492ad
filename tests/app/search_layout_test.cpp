// The Search tab holds still under the pointer: every change of its state that the user did
// not ask for in that place (a search that starts or ends, a check that starts or ends, a
// pill, a status, an error) moves no control, at the opening and the smallest window size;
// what the user asks for moves only what follows the control pressed. And its results can
// be reached: every row scrolls fully into view, "Jump to Row" shows the whole row, a new
// list opens at its top.
#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/results.h"
#include "app/search_tab.h"
#include "app/session.h"
#include "layout.h"

namespace vm {
namespace {

using test::Allow;
using test::LayoutWatch;
using test::Pointer;

VideoResult card_video(int n) {
  VideoResult v;
  v.position = v.rank = uint64_t(n);
  v.video_id = fmt::format("vid{:08d}", n);
  v.title = fmt::format("Video number {}", n);
  v.channel = "Some Channel";
  v.views_text = "1,234 views";
  v.published_text = "3 days ago";
  v.duration_text = "4:05";
  v.description = "A description long enough to take a line of the card below the title and the channel.";
  v.url = "https://www.youtube.com/watch?v=" + v.video_id;
  return v;
}

std::vector<VideoResult> card_videos(int count, int from = 1) {
  std::vector<VideoResult> out;
  for (int i = from; i < from + count; ++i) out.push_back(card_video(i));
  return out;
}

// The last drawing of a text in the last frame.
std::optional<ImRect> last_drawn(const std::string& part) {
  std::optional<ImRect> found;
  for (int n = 0; auto r = test::Headless::text_rect(part, n); ++n) found = r;
  return found;
}

QaReport report(const std::string& video_id, bool passed) {
  QaReport r;
  r.id = 7;
  r.video_id = video_id;
  r.passed = passed;
  return r;
}

// A signed-in App on the Search tab with a hook that takes QA checks (so rows offer "Run
// QA"); nothing reaches a server.
class SearchLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_app_hooks();
    app_hooks().start_qa_check = [this](App&, GuiContext&, const QaCheckStart& s) { asked_qa.push_back(s.video_id); };
    app = create_app(*h.gui);
    app->config.api_url = "http://127.0.0.1:9";
    app->config.auth_token = "tok";
    app->config.load_thumbnails = false;
    app->config.provider = Provider::Cloud;
    app->config.request_mode = RequestMode::Browser;  // the widest options row
    Me me;
    me.user.email = "someone@example.com";
    app->account = me;
    (void)save_config(app->config);
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
  }
  void TearDown() override {
    LayoutWatch::set_size(test::kOpeningSize);
    reset_app_hooks();
  }
  void show(std::vector<VideoResult> results, std::string query = "lofi beats") {
    app->results = std::move(results);
    app->last_query = std::move(query);
    ++app->results_version;
  }
  // A search's list arriving, as the pump applies it.
  void arrive(std::vector<VideoResult> results, std::string query) {
    SearchResponse r;
    r.query = std::move(query);
    r.videos = std::move(results);
    r.total_elapsed_ms = 1234;
    r.location_label = "United States";
    AppMessage m = SearchFinished{std::move(r)};
    apply_message(*app, *h.gui, m);
  }
  static ImGuiWindow* page() { return test::Headless::window_like("youtube_results_scroll"); }

  test::ConfigHome home;
  test::Headless h;
  std::unique_ptr<App> app;
  std::vector<std::string> asked_qa;
};

TEST_F(SearchLayout, NothingMovesWhileSearchesAndChecksStartAndEnd) {
  LayoutWatch watch(h, *app);
  for (ImVec2 size : test::kWindowSizes) {
    SCOPED_TRACE(test::size_name(size));
    LayoutWatch::set_size(size);
    show(card_videos(30));
    app->target_input = "https://youtu.be/vid00000003";
    app->config.qa_reports.clear();
    // A search starts, shows its progress for a while, and fails.
    EXPECT_TRUE(watch.holds([&] {
      app->search_busy = true;
      app->search_started = SteadyClock::now() - std::chrono::seconds(12);
    }));
    // The failure takes the target's mark off its row (the list is an earlier search's): what
    // lies above that row holds still.
    // (Its id is also told in the target's panel above the list: the row's is the lowest.)
    const std::vector<ImRect> ids = Pointer(h, *app).text_boxes("ID: vid00000003");
    ASSERT_FALSE(ids.empty());
    const float row_id_top =
        std::max_element(ids.begin(), ids.end(), [](const ImRect& a, const ImRect& b) { return a.Min.y < b.Min.y; })->Min.y;
    EXPECT_TRUE(watch.holds(
        [&] {
          AppMessage m = SearchFinished{fail("The search timed out after 60 s.")};
          apply_message(*app, *h.gui, m);
        },
        Allow::below_line(row_id_top)));
    app->error.reset();
    // The target's check starts, says how far it got, and ends.
    const std::string target = "vid00000003";
    EXPECT_TRUE(watch.holds([&] { app->qa_in_flight.insert(target); }));
    EXPECT_TRUE(watch.holds([&] {
      app->qa_progress[target] = "Opening the video in a cloud browser, waiting for the player, then checking "
                                 "subscribe, like and play, and taking a screenshot of the whole page";
    }));
    EXPECT_TRUE(watch.holds([&] {
      app->qa_in_flight.erase(target);
      app->qa_progress.erase(target);
      app->config.qa_reports.insert(app->config.qa_reports.begin(), report(target, true));
    }));
    // A row's check starts and ends: its "Run QA" and the rows below stay.
    const std::string row = "vid00000001";
    EXPECT_TRUE(watch.holds([&] { app->qa_in_flight.insert(row); }));
    EXPECT_TRUE(watch.holds([&] {
      app->qa_in_flight.erase(row);
      app->config.qa_reports.insert(app->config.qa_reports.begin(), report(row, false));
    }));
    // A long status in the footer.
    EXPECT_TRUE(watch.holds([&] { set_status(*app, "Copied https://www.youtube.com/watch?v=" + std::string(300, 'x')); }));
  }
}

TEST_F(SearchLayout, TypingATargetMovesNothingAboveTheList) {
  LayoutWatch watch(h, *app);
  Pointer press(h, *app);
  for (ImVec2 size : test::kWindowSizes) {
    SCOPED_TRACE(test::size_name(size));
    LayoutWatch::set_size(size);
    // No list yet: the pill changes as a link is pasted and as a title is typed.
    press.end_edit();
    show({});
    app->target_input.clear();
    EXPECT_TRUE(watch.holds([&] { EXPECT_TRUE(press.type("Paste a YouTube link", "https://youtu.be/dQw4w9WgXcQ")); }));
    EXPECT_TRUE(watch.holds([&] { EXPECT_TRUE(press.type("https://youtu.be/dQw4w9WgXcQ", "never gonna give")); }));
    // With a list, the target found changes what follows the field only.
    press.end_edit();
    show(card_videos(10));
    app->target_input.clear();
    EXPECT_TRUE(watch.holds([&] { EXPECT_TRUE(press.type("Paste a YouTube link", "https://youtu.be/vid00000004")); },
                            Allow::below_pressed(press)));
  }
}

// The target's pill at its widest (an id of the widest characters) draws over none of the
// detection controls on its line, at either size.
TEST_F(SearchLayout, TheWidestPillLeavesTheDetectionControlsClear) {
  for (ImVec2 size : test::kWindowSizes) {
    LayoutWatch::set_size(size);
    for (const std::string id : {"WWWWWWWWWWW", "mmmmmmmmmmm", "MMMMMMMMMMM"}) {
      SCOPED_TRACE(test::size_name(size) + " " + id);
      show({});
      app->target_input = "https://youtu.be/" + id;
      h.frame(*app);
      h.frame(*app);
      const auto pill = test::Headless::text_rect("VIDEOID:" + id);
      ASSERT_TRUE(pill) << test::Headless::screen_text();
      const float middle = (pill->Min.y + pill->Max.y) / 2;
      std::vector<ImRect> line;
      test::Headless::visit_drawn_glyphs([&](const ImFontGlyph&, const ImFont&, ImVec2, const ImRect& q) {
        if (std::abs((q.Min.y + q.Max.y) / 2 - middle) < pill->GetHeight()) line.push_back(q);
      });
      std::sort(line.begin(), line.end(), [](const ImRect& a, const ImRect& b) { return a.Min.x < b.Min.x; });
      // A glyph's quad may reach a pixel into the next one's; not further.
      auto over = std::adjacent_find(line.begin(), line.end(),
                                     [](const ImRect& a, const ImRect& b) { return b.Min.x < a.Max.x - 1.5f; });
      EXPECT_EQ(over, line.end()) << "texts drawn over each other at x " << over->Max.x;
    }
  }
}

TEST_F(SearchLayout, ALongQueryStaysInItsPlaceAndIsWholeOnHover) {
  for (ImVec2 size : test::kWindowSizes) {
    SCOPED_TRACE(test::size_name(size));
    LayoutWatch::set_size(size);
    std::string query;
    for (int i = 0; query.size() < 500; ++i) query += fmt::format("word{} ", i);
    show(card_videos(5), query);
    h.frame(*app);
    h.frame(*app);
    const auto title = test::Headless::text_rect("Resultsfor");
    const auto filter = test::Headless::text_rect("Filterresults...");
    ASSERT_TRUE(title && filter);
    // The title's line ends with an ellipsis before the filter field.
    float right = 0;
    test::Headless::visit_drawn_glyphs([&](const ImFontGlyph& g, const ImFont&, ImVec2, const ImRect& q) {
      if (std::abs(q.Min.y - title->Min.y) < 4 && q.Max.x < filter->Min.x + 300) right = std::max(right, q.Max.x);
      (void)g;
    });
    EXPECT_LT(right, filter->Min.x - 8);
    const std::string text = test::Headless::screen_text();
    EXPECT_TRUE(test::has(text, "\u2026")) << text;
    EXPECT_FALSE(test::has(text, "word60"));
    // The whole query on hover.
    ImGui::GetIO().MousePos = ImVec2(title->Min.x + 20, (title->Min.y + title->Max.y) / 2);
    h.frame(*app);
    EXPECT_TRUE(test::has(h.frame_text(*app), "word60"));
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
  }
}

// The smallest window with every box shown (a found target, its QA box, the header): the
// page scrolls with the wheel anywhere and shows its bar, several rows fit the view, and
// the last row comes fully into view; at the opening size the rows past the twentieth do.
TEST_F(SearchLayout, EveryRowCanBeScrolledFullyIntoView) {
  for (ImVec2 size : test::kWindowSizes) {
    SCOPED_TRACE(test::size_name(size));
    LayoutWatch::set_size(size);
    show(card_videos(40));
    app->target_input = "https://youtu.be/vid00000003";
    app->config.qa_reports = {report("vid00000003", true)};
    h.frame(*app);
    h.frame(*app);
    ImGuiWindow* w = page();
    ASSERT_TRUE(w);
    // The view ends above the footer.
    ImGuiWindow* footer = ImGui::FindWindowByName("velmora_footer");
    ASSERT_TRUE(footer);
    EXPECT_LE(w->InnerRect.Max.y, footer->Pos.y);
    EXPECT_GT(w->ScrollMax.y, 0.f);
    EXPECT_TRUE(w->ScrollbarY);
    // The wheel over the search card, not only over the rows, scrolls the page.
    ImGui::GetIO().MousePos = ImVec2(w->Pos.x + 100, w->Pos.y + 30);
    ImGui::GetIO().MouseWheel = -3;
    h.frame(*app);
    h.frame(*app);
    EXPECT_GT(w->Scroll.y, 0.f);
    // Down to the end with the wheel over the rows.
    ImGui::GetIO().MousePos = ImVec2(w->Pos.x + 300, w->InnerRect.Max.y - 40);
    for (int i = 0; i < 400 && w->Scroll.y < w->ScrollMax.y; ++i) {
      ImGui::GetIO().MouseWheel = -2;
      h.frame(*app);
    }
    h.frame(*app);
    // The last row's card whole in the view (its buttons' line under its id), and rows
    // above it whole too.
    const auto last = test::Headless::text_rect("ID:vid00000040");
    ASSERT_TRUE(last) << test::Headless::screen_text();
    EXPECT_LE(last->Max.y + 40, w->InnerRect.Max.y);
    int rows = 0;
    for (int n = 30; n <= 40; ++n)
      if (auto r = test::Headless::text_rect(fmt::format("ID:vid{:08d}", n)); r && r->Min.y - 60 >= w->InnerRect.Min.y)
        ++rows;
    EXPECT_GE(rows, 3);
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    ImGui::SetScrollY(w, 0);
    h.frame(*app);
  }
}

TEST_F(SearchLayout, JumpToRowShowsTheWholeRow) {
  Pointer press(h, *app);
  for (ImVec2 size : test::kWindowSizes) {
    SCOPED_TRACE(test::size_name(size));
    LayoutWatch::set_size(size);
    show(card_videos(40));
    for (int target : {25, 40, 2}) {
      app->target_input = fmt::format("https://youtu.be/vid{:08d}", target);
      h.frame(*app);
      ASSERT_TRUE(page());
      ImGui::SetScrollY(page(), 0);
      ASSERT_TRUE(press.click("Jump to Row"));
      for (int i = 0; i < 4; ++i) h.frame(*app);
      ImGuiWindow* w = page();
      // The row's card (drawn after the banner, which shows the same texts): from its rank
      // to its id, above its line of buttons.
      const auto id = last_drawn(fmt::format("ID:vid{:08d}", target));
      ASSERT_TRUE(id) << target;
      const auto rank = last_drawn(fmt::format("#{}", target));
      ASSERT_TRUE(rank) << target;
      EXPECT_GE(rank->Min.y - 10, w->InnerRect.Min.y) << target;
      EXPECT_LE(id->Max.y + 50, w->InnerRect.Max.y) << target;
    }
  }
}

// From no list (no page scrollbar needed) and from another list.
TEST_F(SearchLayout, ANewSearchMovesOnlyWhatFollowsTheButton) {
  LayoutWatch watch(h, *app);
  Pointer press(h, *app);
  for (ImVec2 size : test::kWindowSizes) {
    for (int before : {0, 30}) {
      SCOPED_TRACE(test::size_name(size) + " after " + std::to_string(before) + " rows");
      LayoutWatch::set_size(size);
      show(card_videos(before));
      app->query = "lofi beats";
      app->target_input = "https://youtu.be/vid00000003";
      EXPECT_TRUE(watch.holds([&] {
        EXPECT_TRUE(press.click("Search & Find"));
        // The closed port's failure comes first (its error is not what is held here).
        while (app->search_busy) {
          auto m = test::wait_message(*app);
          ASSERT_TRUE(m);
          apply_message(*app, *h.gui, *m);
          h.frame(*app);
        }
        app->error.reset();
        arrive(card_videos(30, 101), "lofi beats 2");
      }, Allow::below_pressed(press)));
    }
  }
}

TEST_F(SearchLayout, ANewSearchOpensItsListAtTheTop) {
  for (ImVec2 size : test::kWindowSizes) {
    SCOPED_TRACE(test::size_name(size));
    LayoutWatch::set_size(size);
    show(card_videos(30));
    h.frame(*app);
    ASSERT_TRUE(page());
    ImGui::SetScrollY(page(), 1500);
    h.frame(*app);
    h.frame(*app);
    EXPECT_FALSE(test::has(h.frame_text(*app), "ID: vid00000001"));
    arrive(card_videos(30, 101), "lofi beats 2");
    h.frame(*app);
    h.frame(*app);
    EXPECT_EQ(page()->Scroll.y, 0.f);
    EXPECT_EQ(app->results_view.drawn_from, 0u);
    EXPECT_TRUE(test::has(h.frame_text(*app), "ID: vid00000101"));
  }
}

}  // namespace
}  // namespace vm
