// Headless frames of the Research tab's views with a full reply and with an empty one, at
// the window's full and smallest size; the texts the views are built from; a click on a
// history row's "Open".
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <map>
#include <thread>

#include "../app/harness.h"
#include "../app/tab_layout.h"
#include "../app/wheel.h"
#include "app/hooks.h"
#include "app_research/app_research.h"
#include "app/imgui/item_hooks.h"
#include "app_research/competitor_view.h"
#include "app_research/format.h"
#include "app_research/keyword_view.h"
#include "app_research/research_tab.h"
#include "platform/open_url.h"
#include "fake.h"
#include "routes_research.h"

namespace vm {
namespace {

using test::has;

ResearchReport fake_report(std::string query, int depth, bool deep, std::string target = "") {
  server::ResearchOrder order{std::move(query), "US", depth, deep, std::move(target)};
  server::Json j = server::fake_research_report(order);
  j["id"] = 42;
  j["created_at"] = "2025-03-01T14:05:09Z";
  j["user_email"] = "client@example.test";
  auto r = read_research_report(j.dump());
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : ResearchReport{};
}

KeywordsResult fake_keywords(size_t volumes, const std::string& seed) {
  std::vector<std::string> list;
  for (size_t i = 0; i < volumes; ++i) list.push_back(fmt::format("lawn keyword {}", i));
  auto k = read_keywords_result(server::fake_keywords_result(list, seed, "US", 100).dump());
  EXPECT_TRUE(k.ok()) << k.error();
  return k.ok() ? *k : KeywordsResult{};
}

class ResearchViews : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_app_hooks();
    install_app_research();
    app = create_app(*h.gui);
    app->config.auth_token = "token";         // the tabs show
    app->config.api_url = "http://127.0.0.1:9";  // nothing answers there
    app->active_tab = MainTab::Research;
  }
  void resize(float w, float hgt) { ImGui::GetIO().DisplaySize = ImVec2(w, hgt); }
  // Frames until the tables have settled on their widths, then the text of one more.
  std::string frames() {
    h.frame(*app);
    h.frame(*app);
    return h.frame_text(*app);
  }
  // The text of the whole scroll area: frames at scroll positions from the top to the end,
  // at the left and (when the area scrolls sideways) at the right.
  std::string all_text() {
    std::string text = frames();
    ImGuiWindow* w = scroll_window();
    if (!w) return text;
    for (float y = 0;; y += w->InnerRect.GetHeight() / 2) {
      for (float x : {0.f, w->ScrollMax.x}) {
        ImGui::SetScrollX(w, x);
        ImGui::SetScrollY(w, std::min(y, w->ScrollMax.y));
        text += "|" + frames();
      }
      if (y >= w->ScrollMax.y) break;
    }
    ImGui::SetScrollX(w, 0);
    ImGui::SetScrollY(w, 0);
    return text;
  }
  // The scroll area of the view shown (each view has its own).
  static ImGuiWindow* scroll_window() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->Active && std::string_view(w->Name).find("research_scroll") != std::string_view::npos) return w;
    return nullptr;
  }

  test::ConfigHome home;
  test::Headless h;
  std::unique_ptr<App> app;
};

TEST_F(ResearchViews, EmptyStates) {
  for (auto [w, hgt] : {std::pair{1240.f, 820.f}, std::pair{920.f, 620.f}}) {
    resize(w, hgt);
    app->research_view = ResearchView::CompetitorAnalysis;
    std::string text = frames();
    EXPECT_TRUE(has(text, "Velmora Research")) << text;
    EXPECT_TRUE(has(text, "Who ranks on YouTube for a search"));
    EXPECT_TRUE(has(text, "YouTube search:"));
    EXPECT_TRUE(has(text, "United States"));
    EXPECT_TRUE(has(text, "Top 20"));
    EXPECT_TRUE(has(text, "Deep (likes, comments, subscribers, tags)"));
    EXPECT_TRUE(has(text, "Your video (optional):"));
    EXPECT_TRUE(has(text, "Run Research"));
    EXPECT_TRUE(has(text, "Keyword Volume & Ideas"));
    EXPECT_TRUE(has(text, "Enter a YouTube search and press Run Research."));
    EXPECT_FALSE(has(text, "runs today"));  // no account loaded: no usage pills

    app->research_view = ResearchView::KeywordVolumeIdeas;
    text = frames();
    EXPECT_TRUE(has(text, "Keywords (one per line)"));
    EXPECT_TRUE(has(text, "Get Search Volume"));
    EXPECT_TRUE(has(text, "Get Keyword Ideas"));
    EXPECT_FALSE(has(text, "Search volume ·"));
    // A result with two empty lists shows no section either.
    app->keywords_result = KeywordsResult{};
    text = frames();
    EXPECT_FALSE(has(text, "Export CSV"));

    app->research_view = ResearchView::History;
    app->research_history_requested = true;  // no load from here
    text = frames();
    EXPECT_TRUE(has(text, "Past research"));
    EXPECT_TRUE(has(text, "No research yet."));
    app->keywords_result.reset();
  }
}

// While a run is busy the spinner turns beside "Researching...": the view buttons below
// the inputs stay where the user aims.
TEST_F(ResearchViews, TheInputsCardKeepsItsHeightWhileBusy) {
  for (auto [w, hgt] : {std::pair{1240.f, 820.f}, std::pair{920.f, 620.f}}) {
    SCOPED_TRACE(w);
    resize(w, hgt);
    app->research_busy = false;
    frames();
    const auto idle = test::Headless::text_top("CompetitorAnalysis");
    ASSERT_TRUE(idle);
    ASSERT_TRUE(test::Headless::text_top("RunResearch"));
    app->research_busy = true;
    frames();
    ASSERT_TRUE(test::Headless::text_top("Researching..."));
    EXPECT_EQ(test::Headless::text_top("CompetitorAnalysis"), idle);
  }
}

TEST_F(ResearchViews, UsagePills) {
  Me me;
  me.usage.research_today = 3;
  me.limits.research_per_day = 25;
  me.research_ready = true;
  EXPECT_EQ(research_usage_text(me), "3 / 25 runs today");
  me.limits.research_per_day.reset();
  EXPECT_EQ(research_usage_text(me), "3 / unlimited runs today");
  me.own_dfs_key = OwnDfsKey{true, true, "me@x", false};
  EXPECT_EQ(research_usage_text(me), "3 / unlimited runs today");  // set but not active
  me.own_dfs_key->active = true;
  EXPECT_EQ(research_usage_text(me), "Using your DataForSEO account");

  me.own_dfs_key.reset();
  me.research_ready = false;
  app->account = me;
  const std::string text = frames();
  EXPECT_TRUE(has(text, "3 / unlimited runs today")) << text;
  EXPECT_TRUE(has(text, "Not set up on server"));
}

TEST_F(ResearchViews, PickersShowTheirChoicesAndAnUnknownCountryAsUnitedStates) {
  ASSERT_EQ(research_countries().size(), 17u);
  EXPECT_EQ(research_countries()[8].code, "SG");
  EXPECT_EQ(research_countries()[9].code, "DE");
  EXPECT_EQ(research_country_name("PH"), "Philippines");
  EXPECT_EQ(research_country_name("ZZ"), "United States");
  app->research_country_code = "ZZ";
  app->research_top_count = 100;
  const std::string text = frames();
  EXPECT_TRUE(has(text, "United States"));
  EXPECT_TRUE(has(text, "Top 100"));
  EXPECT_EQ(app->research_country_code, "ZZ");  // the code itself stays
}

TEST_F(ResearchViews, AFullCompetitorReportAtBothSizes) {
  const std::string target_id = server::fake_video_id("lawn care", 2);
  app->research_report = fake_report("lawn care", 50, true, target_id);
  const ResearchReport& r = *app->research_report;
  ASSERT_EQ(r.videos.size(), 50u);
  ASSERT_TRUE(shows_engagement_columns(r));
  for (auto [w, hgt] : {std::pair{1240.f, 820.f}, std::pair{920.f, 620.f}}) {
    resize(w, hgt);
    const std::string text = all_text();
    for (const char* part : {"OPPORTUNITY", "DIFFICULTY", "DEMAND", "MONTHLY SEARCHES", "YOUR VIDEO",
                             "What it takes to rank", "Top 10 at a glance", "Median views", "Avg subscribers",
                             "Channels that dominate", "Best rank", "Ranking videos for", "Export CSV", "Views/day",
                             "Likes", "Comments", "Subs", "Track"})
      EXPECT_TRUE(has(text, part)) << part << " at " << w;
    EXPECT_TRUE(has(text, fmt::format("{}/100", r.stats.opportunity)));
    EXPECT_TRUE(has(text, ranking_videos_heading(r)));
    EXPECT_FALSE(has(text, "Run QA"));  // no QA checks registered in this build
    ASSERT_TRUE(scroll_window());
  }
}

// The items one frame lays out (those with an id: buttons, links), told on to the watcher
// already in place.
class ItemCount : public ItemWatcher {
 public:
  ItemCount() : outer_(static_cast<ItemWatcher*>(ImGui::GetCurrentContext()->TestEngine)) {
    watch_items(*ImGui::GetCurrentContext(), this);
  }
  ~ItemCount() { watch_items(*ImGui::GetCurrentContext(), outer_); }
  ItemCount(const ItemCount&) = delete;
  ItemCount& operator=(const ItemCount&) = delete;
  void item_added(const ImRect& box, ImGuiID id) override {
    ++count;
    if (outer_) outer_->item_added(box, id);
  }
  void item_info(ImGuiID id, const char* label, int status_flags) override {
    if (outer_) outer_->item_info(id, label, status_flags);
  }
  int count = 0;

 private:
  ItemWatcher* outer_;
};

// The ranking videos table lays out only the rows in view: a report of 100 videos costs a
// frame no more items than one of 30, and every row still shows when scrolled to.
TEST_F(ResearchViews, TheVideosTableLaysOutOnlyTheRowsInView) {
  app->research_view = ResearchView::CompetitorAnalysis;
  auto items_of = [&](int videos) {
    app->research_report = fake_report("lawn care", videos, true);
    frames();
    ItemCount items;
    h.frame(*app);
    return items.count;
  };
  const int thirty = items_of(30);
  EXPECT_EQ(items_of(100), thirty);
  const std::string text = all_text();
  const ResearchReport& r = *app->research_report;
  for (size_t i : {size_t(0), size_t(50), r.videos.size() - 1})
    EXPECT_TRUE(has(text, first_chars(r.videos[i].title, 20))) << i;
}

TEST_F(ResearchViews, AReportWithoutDeepFiguresOrDemandData) {
  ResearchReport r = fake_report("quiet topic", 20, false);
  r.volume.reset();
  r.youtube_trend.clear();
  r.trend_change_pct.reset();
  app->research_report = r;
  app_hooks().start_qa_check = [](App&, GuiContext&, const QaCheckStart&) {};
  const std::string text = all_text();
  EXPECT_TRUE(has(text, "No demand data for this search."));
  EXPECT_TRUE(has(text, "not available"));
  EXPECT_FALSE(has(text, "YOUTUBE TREND"));
  EXPECT_FALSE(has(text, "YOUR VIDEO"));
  EXPECT_FALSE(has(text, "Avg subscribers"));
  EXPECT_FALSE(has(text, "Comments"));
  EXPECT_TRUE(has(text, "Run QA"));

  // A report with nothing in it still draws.
  app->research_report = ResearchReport{};
  const std::string empty = all_text();
  EXPECT_TRUE(has(empty, "OPPORTUNITY"));
  EXPECT_TRUE(has(empty, "Ranking videos for"));
}

TEST_F(ResearchViews, LinksFromAReportOpenOnlyWebAddresses) {
  std::vector<std::string> opened;
  set_url_launcher([&](const std::string& url) -> Status<> {
    opened.push_back(url);
    return ok_status();
  });
  const ResearchReport r = fake_report("links", 20, false);
  CompetitorActions a;
  a.open_link = "https://www.youtube.com/@channel";
  apply_competitor_actions(*app, *h.gui, r, a);
  EXPECT_EQ(opened, std::vector<std::string>{"https://www.youtube.com/@channel"});
  EXPECT_FALSE(app->error);
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "--help", "youtube.com/watch?v=x"}) {
    app->error.reset();
    a.open_link = bad;
    apply_competitor_actions(*app, *h.gui, r, a);
    EXPECT_TRUE(app->error) << bad;
  }
  EXPECT_EQ(opened.size(), 1u);
  set_url_launcher({});
}

TEST_F(ResearchViews, SummaryCardsReadTheirBands) {
  ResearchReport r;
  r.stats.opportunity = 60;
  r.stats.difficulty = 41;
  r.stats.demand = 34;
  r.stats.verdict = "Worth a try";
  r.stats.results = 40;
  r.volume = KeywordVolume{"x", 12400, 0.0, "", 0, 0, "", {}};
  r.trend_change_pct = 0;
  r.target_video_id = "dQw4w9WgXcQ";
  r.target_rank = 0;
  const std::vector<SummaryCard> want{
      {"OPPORTUNITY", "60/100", "Worth a try", 16},
      {"DIFFICULTY", "41/100", "how hard the top 10 are to beat", 19},
      {"DEMAND", "34/100", "search volume / views", 22},
      {"MONTHLY SEARCHES", "12K", "CPC $0.00 \u00b7 ? competition", 11},
      {"YOUTUBE TREND (3 MO)", "+0%", "search interest on YouTube", 11},
      {"YOUR VIDEO", "Not ranked", "not in the top 40", 22},
  };
  EXPECT_EQ(summary_cards(r), want);
  r.target_rank = 3;
  r.trend_change_pct = -15;
  r.volume->competition = "HIGH";
  const auto cards = summary_cards(r);
  EXPECT_EQ(cards[3].sub_label, "CPC $0.00 \u00b7 HIGH competition");
  EXPECT_EQ(cards[4], (SummaryCard{"YOUTUBE TREND (3 MO)", "-15%", "search interest on YouTube", 22}));
  EXPECT_EQ(cards[5], (SummaryCard{"YOUR VIDEO", "#3", "of 40", 16}));
}

TEST_F(ResearchViews, TopTenLinesShowDeepFiguresOnlyWithSubscribers) {
  ResearchStats s;
  s.avg_views_per_day_top10 = std::nan("");
  s.ads = 0;
  auto lines = top10_lines(s);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[2], (StatLine{"Avg views / day", "\u2014"}));
  EXPECT_EQ(lines[5], (StatLine{"Shorts", "0 of 10 (0 in all results)"}));
  s.ads = 2;
  s.avg_subscribers_top10 = 1;
  s.engagement_pct_top10 = 3.25;
  s.avg_views_per_day_top10 = 1234.9;
  lines = top10_lines(s);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[2].value, "1.2K");
  EXPECT_EQ(lines[9], (StatLine{"Ads shown", "2"}));
  EXPECT_EQ(lines[13], (StatLine{"Engagement", "3.2%"}));
}

TEST_F(ResearchViews, KeywordTablesSortOnceAndDrawOnlyTheRowsInView) {
  KeywordsResult k = fake_keywords(500, "lawn care");
  ASSERT_EQ(k.volumes.size(), 500u);
  ASSERT_EQ(k.ideas.size(), 100u);
  // One volume row gets the largest figure; it is drawn first whatever its place.
  k.volumes[321].search_volume = 9'000'000;
  k.volumes[321].keyword = "the biggest keyword";
  app->keywords_result = k;
  app->research_view = ResearchView::KeywordVolumeIdeas;

  const KeywordTablesView& t = refresh_keyword_tables(*app);
  ASSERT_EQ(t.volumes.order.size(), 500u);
  EXPECT_EQ(t.volumes.order[0], 321u);
  for (size_t i = 1; i < t.volumes.order.size(); ++i)
    EXPECT_GE(k.volumes[t.volumes.order[i - 1]].search_volume, k.volumes[t.volumes.order[i]].search_volume);
  EXPECT_EQ(app->keywords_result->volumes[321].keyword, "the biggest keyword");  // the result is not reordered

  for (auto [w, hgt] : {std::pair{1240.f, 820.f}, std::pair{920.f, 620.f}}) {
    resize(w, hgt);
    std::string text = frames();
    EXPECT_TRUE(has(text, "Search volume \u00b7 United States \u00b7 500 keywords")) << text;
    // The first rows under the header, scrolled into view.
    ASSERT_TRUE(scroll_window());
    ImGui::SetScrollY(scroll_window(), 240);
    text = frames();
    EXPECT_TRUE(has(text, "the biggest keyword"));
    EXPECT_TRUE(has(text, "9.0M"));
    EXPECT_TRUE(has(text, "12 months"));
    EXPECT_TRUE(has(text, "Research on YouTube"));
    // Only the rows in view are drawn, not the 600 of the two tables.
    size_t buttons = 0;
    for (size_t at = text.find("ResearchonYouTube"); at != std::string::npos; at = text.find("ResearchonYouTube", at + 1))
      ++buttons;
    EXPECT_GT(buttons, 5u);
    EXPECT_LT(buttons, 60u);
    ImGui::SetScrollY(scroll_window(), 0);
  }
}

TEST_F(ResearchViews, KeywordSectionsDecideTheirColumnsApart) {
  std::vector<KeywordVolume> plain{{"a", 10, 0, "", 0, 0, "", {}}, {"b", 20, 0, "", 0, 0, "", {}}};
  std::vector<KeywordVolume> ideas{{"c", 5, 0, "", 0, 0, "", {}}, {"d", 5, 0, "", 0, 1, "", {}}};
  EXPECT_FALSE(make_keyword_section(plain).wide);
  EXPECT_TRUE(make_keyword_section(ideas).wide);
  ideas[1].difficulty = 0;
  ideas[1].intent = "commercial";
  EXPECT_TRUE(make_keyword_section(ideas).wide);
  // Equal volumes keep the server's order; months come in date order.
  ideas[0].monthly = {{2025, 2, 7}, {2024, 12, 3}, {2025, 1, 5}};
  const KeywordSectionView v = make_keyword_section(ideas);
  EXPECT_EQ(v.order, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(v.months[0], (std::vector<double>{3, 5, 7}));
  EXPECT_TRUE(v.months[1].empty());

  app->keywords_result = KeywordsResult{plain, ideas, "Canada", std::nullopt};
  app->research_view = ResearchView::KeywordVolumeIdeas;
  const std::string text = frames();
  EXPECT_TRUE(has(text, "Search volume \u00b7 Canada \u00b7 2 keywords"));
  EXPECT_TRUE(has(text, "Keyword ideas \u00b7 Canada \u00b7 2 keywords"));
  // Only the ideas section has the Difficulty and Intent columns.
  size_t count = 0;
  for (size_t at = text.find("Difficulty"); at != std::string::npos; at = text.find("Difficulty", at + 1)) ++count;
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(has(text, "commercial"));

  // At the smallest window a long keyword is cut, so the table needs no sideways scroll.
  app->keywords_result->ideas[0].keyword = std::string(30, 'w') + " a long keyword " + std::string(30, 'z');
  resize(920, 620);
  ImGui::SetScrollY(scroll_window(), 400);
  const std::string small = frames();
  EXPECT_TRUE(has(small, "wwwwwwwwww")) << small;
  EXPECT_FALSE(has(small, "zzzzzzzzzz"));
  EXPECT_TRUE(has(small, "\u2026"));
  EXPECT_EQ(scroll_window()->ScrollMax.x, 0.f);
  // So at 150% too, where the cells' spacing was once scaled twice: the table ran past its
  // card, its buttons cut at the edge. A frame first for the fonts of the new scale.
  h.gui->set_content_scale(1.5f);
  resize(920 * 1.5f, 620 * 1.5f);
  ImGui::SetScrollY(scroll_window(), 600);
  h.frame(*app);
  EXPECT_TRUE(has(frames(), "\u2026"));
  EXPECT_EQ(scroll_window()->ScrollMax.x, 0.f);
  // The months' chart is 110 points wide at any scale (it once stayed 110 pixels).
  ImGuiTable* grid = ImGui::TableFindByID(scroll_window()->GetID("kw_grid_Keyword ideas"));
  ASSERT_TRUE(grid);
  ASSERT_EQ(grid->ColumnsCount, 8);
  EXPECT_FLOAT_EQ(grid->Columns[6].WidthAuto, 110 * 1.5f);
  h.gui->set_content_scale(1.f);
}

// Where the n-th drawing of a text (spaces aside) is on the last frame's screen: the middle
// of its first glyph.
std::optional<ImVec2> text_on_screen(std::string_view text, int nth = 0) {
  const auto quad = test::Headless::text_rect(text, nth);
  if (!quad) return std::nullopt;
  return quad->GetCenter();
}

TEST_F(ResearchViews, EachViewKeepsItsPlaceUntilItsOwnContentIsReplaced) {
  app->research_report = fake_report("lawn care", 50, true);
  app->keywords_result = fake_keywords(500, "lawn care");
  for (auto [w, hgt] : {std::pair{1240.f, 820.f}, std::pair{920.f, 620.f}}) {
    SCOPED_TRACE(w);
    resize(w, hgt);
    app->research_view = ResearchView::KeywordVolumeIdeas;
    frames();
    ImGuiWindow* keywords = scroll_window();
    ASSERT_TRUE(keywords);
    // Deep in the keyword table; frames that change nothing keep the place.
    ImGui::SetScrollY(keywords, 4000);
    frames();
    ASSERT_EQ(keywords->Scroll.y, 4000.f);

    // "Research on YouTube" of a row there shows the competitor view; the research fails
    // (nothing answers there) and its end is applied by a frame's pump.
    const auto button = text_on_screen("Research on YouTube", 3);  // a row well inside the area
    ASSERT_TRUE(button);
    h.click(*app, *button);
    ASSERT_EQ(app->research_view, ResearchView::CompetitorAnalysis);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app->research_busy && std::chrono::steady_clock::now() < end) {
      h.frame(*app);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(app->research_busy);
    app->error.reset();
    ImGuiWindow* competitor = scroll_window();
    ASSERT_NE(competitor, keywords);

    // Read further down; a keyword result arriving leaves the report where it is.
    ImGui::SetScrollY(competitor, 900);
    frames();
    ASSERT_EQ(competitor->Scroll.y, 900.f);
    app->sender.send(KeywordsFinished{fake_keywords(400, "garden")});
    frames();
    EXPECT_EQ(app->keywords_result->volumes.size(), 400u);
    EXPECT_EQ(competitor->Scroll.y, 900.f);

    // The keyword view, whose content was replaced, opens at its top; the history (its list
    // in memory: nothing is loaded) and back find the report where it was read.
    app->research_history_requested = true;
    for (const char* view : {"Keyword Volume & Ideas", "History", "Competitor Analysis"}) {
      const auto tab = text_on_screen(view);
      ASSERT_TRUE(tab) << view;
      h.click(*app, *tab);
      frames();
    }
    EXPECT_EQ(keywords->Scroll.y, 0.f);
    EXPECT_EQ(app->research_view, ResearchView::CompetitorAnalysis);
    EXPECT_EQ(scroll_window(), competitor);
    EXPECT_EQ(competitor->Scroll.y, 900.f);

    // A new report opens at its top, in its first frame.
    app->sender.send(ResearchFinished{fake_report("usb mic", 50, true), true});
    h.frame(*app);
    EXPECT_EQ(competitor->Scroll.y, 0.f);
    EXPECT_EQ(competitor->Scroll.x, 0.f);
    EXPECT_EQ(app->research_report->query, "usb mic");
  }
}

// The drawn piece of text that begins with `start` (spaces left out): its right edge.
std::optional<float> right_of_piece(std::string_view start) {
  const std::u32string want = test::squeezed_chars(start);
  for (const test::DrawnPiece& p : test::drawn_pieces())
    if (p.chars.rfind(want, 0) == 0) return p.boxes.back().Max.x;
  return std::nullopt;
}

TEST_F(ResearchViews, ALongQueryIsCutWhereItStandsAndSqueezesNothing) {
  std::string query;
  while (query.size() < 190) query += "long tail keyword phrase ";
  query.resize(190);
  for (const std::string& q : {query, std::string("lawn care")}) {
    ResearchReport r = fake_report(q, 20, false);
    r.id = int64_t(100 + app->research_history.size());
    app->research_history.push_back(r);
  }
  app->research_history_requested = true;
  test::LayoutWatch watch(h, *app);
  for (auto [w, hgt] : {std::pair{1240.f, 820.f}, std::pair{920.f, 620.f}}) {
    SCOPED_TRACE(w);
    resize(w, hgt);
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    app->research_view = ResearchView::History;
    const std::string text = frames();
    // Every column keeps its heading whole; the query is cut, and whole on hover.
    for (const char* heading : {"When (UTC)", "Country", "Opportunity", "Difficulty", "Volume"})
      EXPECT_TRUE(has(text, heading)) << heading << "\n" << text;
    EXPECT_FALSE(has(text, query));
    EXPECT_TRUE(has(text, "long tail keyword phrase long tail"));
    EXPECT_TRUE(has(text, "\u2026"));
    const test::Layout& l = watch.frame();
    int opens = 0;
    for (const auto& [key, item] : l.items) {
      if (item.label != "Open") continue;
      ++opens;
      EXPECT_GE(item.box.GetWidth(), ImGui::CalcTextSize("Open").x) << "\"Open\" squeezed";
    }
    EXPECT_EQ(opens, 2);
    const auto cut = test::Headless::text_rect("longtailkeywordphrase");
    ASSERT_TRUE(cut);
    ImGui::GetIO().MousePos = cut->GetCenter();
    EXPECT_TRUE(has(frames(), query));
    ImGui::GetIO().MousePos = ImVec2(-100, -100);

    // The report's heading stays left of its export button.
    app->research_report = app->research_history[0];
    app->research_view = ResearchView::CompetitorAnalysis;
    frames();
    ASSERT_TRUE(test::wheel_until_shown(h, *app, "research_scroll", "Ranking videos for"));
    const std::string report = frames();
    EXPECT_FALSE(has(report, ranking_videos_heading(*app->research_report)));
    const auto heading_right = right_of_piece("Ranking videos for");
    const auto export_csv = test::Headless::text_rect("ExportCSV");
    ASSERT_TRUE(heading_right && export_csv);
    EXPECT_LT(*heading_right, export_csv->Min.x);
  }
}

TEST_F(ResearchViews, AResearchUnderWayAndAKeywordResultMoveNothing) {
  app->research_report = fake_report("lawn care", 50, true);
  app->keywords_result = fake_keywords(50, "lawn care");
  test::TabLayout layout(h, *app);
  for (ImVec2 size : test::kWindowSizes) {
    SCOPED_TRACE(test::size_name(size));
    resize(size.x, size.y);
    app->research_view = ResearchView::CompetitorAnalysis;
    frames();
    ImGui::SetScrollY(scroll_window(), 700);  // reading the report
    frames();
    // A research starts and ends (as its starter and its reply's failure set the flag).
    EXPECT_TRUE(layout.holds([&] { app->research_busy = true; }));
    EXPECT_TRUE(layout.holds([&] { app->research_busy = false; }));
    // Keyword data arrives for the other view.
    EXPECT_TRUE(layout.holds([&] { app->sender.send(KeywordsFinished{fake_keywords(80, "garden")}); }));
    EXPECT_EQ(app->keywords_result->volumes.size(), 80u);
  }
}

TEST_F(ResearchViews, HistoryRowsAndTheirOpenButton) {
  for (int i = 0; i < 3; ++i) {
    ResearchReport r;
    r.id = 100 + i;
    r.query = fmt::format("topic {}", i);
    r.country = "GB";
    r.created_at = "2025-03-01T14:05:09Z";
    r.stats.opportunity = 35 + i * 25;
    r.stats.difficulty = 12;
    r.stats.verdict = "Worth a try";
    if (i == 1) r.volume = KeywordVolume{"x", 12400, 0, "", 0, 0, "", {}};
    app->research_history.push_back(r);
  }
  EXPECT_EQ(history_opportunity_text(app->research_history[0]), "35 \u00b7 Worth a try");
  EXPECT_EQ(history_volume_text(app->research_history[0]), "\u2014");
  EXPECT_EQ(history_volume_text(app->research_history[1]), "12K");

  app->research_history_requested = true;
  app->research_view = ResearchView::History;
  app->research_busy = true;  // a research in flight: "Open" only switches the view
  const std::string text = frames();
  for (const char* part : {"When (UTC)", "Search", "Country", "Opportunity", "Difficulty", "Volume",
                           "2025-03-0114:05", "topic 2", "GB", "85·Worth a try", "12K"})
    EXPECT_TRUE(has(text, part)) << part;

  ImGuiWindow* w = scroll_window();
  ASSERT_TRUE(w);
  const ImGuiID table = w->GetID("research_hist");
  const int row = 1;
  const ImGuiID open = ImHashStr("Open", 0, ImHashData(&row, sizeof(row), table));
  auto at = h.find_id(*app, open, ImVec2(w->Pos.x, w->Pos.y), ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y),
                      ImVec2(8, 4));
  ASSERT_TRUE(at);
  h.click(*app, *at);
  EXPECT_EQ(app->research_view, ResearchView::CompetitorAnalysis);
  EXPECT_TRUE(app->research_busy);
}

}  // namespace
}  // namespace vm
