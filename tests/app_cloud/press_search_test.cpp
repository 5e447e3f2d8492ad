// The Search tab pressed as a user does: the search card's fields, combos and switches shape
// the request the stand-in receives; the target banner, the results header and each row's
// buttons do what they say; thumbnails are fetched and drawn only while they are on.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <mutex>
#include <string>

#include "app/exports.h"
#include "app/pump.h"
#include "app/results.h"
#include "app_cloud/app_cloud.h"
#include "fake.h"
#include "platform/files.h"
#include "platform/open_url.h"
#include "search/search.h"
#include "../app/queue_loop.h"
#include "stand_in_press.h"
#include "youtube/url.h"

namespace vm {
namespace {

using nlohmann::json;
using test::Where;

constexpr const char* kQueryHint = "lofi hip hop radio, best budget phone 2025...";
constexpr const char* kTargetHint = "Paste a YouTube link";

class SearchPress : public test::StandInPress {
 protected:
  void SetUp() override {
    StandInPress::SetUp();
    sign_in_to_cloud();
    app->config.proxy_country = "UnitedStates";
    app->active_tab = MainTab::Search;
    h.frame(*app);
  }
  void TearDown() override {
    set_url_launcher(nullptr);
    set_thumbnail_fetcher(nullptr);
    StandInPress::TearDown();
  }
  // The search the press started: its request's body, once its results are in.
  json searched() {
    const auto r = request("POST", "/v1/search");
    EXPECT_TRUE(pump_until([&] { return !app->search_busy; }));
    h.frame(*app);
    return body(r);
  }
  void search(const std::string& query, const std::string& target) {
    // Each field is found by what it shows: its hint while empty, else its text.
    ASSERT_TRUE(pointer->type(app->query.empty() ? kQueryHint : app->query, query));
    if (!target.empty()) {
      ASSERT_TRUE(pointer->type(app->target_input.empty() ? kTargetHint : app->target_input, target));
    }
    server->clear_recorded();
    ASSERT_TRUE(pointer->click("Search & Find"));
    EXPECT_FALSE(searched().empty());
    ASSERT_FALSE(app->results.empty()) << app->error.value_or("");
  }
  std::string last_opened() {
    std::lock_guard lk(mu);
    return opened.empty() ? std::string() : opened.back();
  }

};

TEST_F(SearchPress, TheCardsControlsShapeTheRequest) {
  ASSERT_TRUE(pointer->type(kQueryHint, "lofi beats"));
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Search & Find"));
  EXPECT_EQ(searched(), (json{{"browser", false},
                              {"country", "US"},
                              {"scrolls", 0},
                              {"url", build_search_url("lofi beats", SortOrder::Relevance, UploadFilter::AnyTime)}}));

  // Each change, then Enter in the query field (the other way to start): the request follows.
  struct Case {
    const char* name;
    std::function<testing::AssertionResult()> change;
    json expected;
  } cases[] = {
      {"sort", [&] { return pointer->pick("Relevance", "Upload Date"); },
       json{{"browser", false}, {"country", "US"}, {"scrolls", 0},
            {"url", build_search_url("lofi beats", SortOrder::UploadDate, UploadFilter::AnyTime)}}},
      {"time", [&] { return pointer->pick("Any time", "This week"); },
       json{{"browser", false}, {"country", "US"}, {"scrolls", 0},
            {"url", build_search_url("lofi beats", SortOrder::UploadDate, UploadFilter::ThisWeek)}}},
      {"proxy", [&] { return pointer->pick("United States", "Germany", Where{{}, "Proxy:", 0, 0}); },
       json{{"browser", false}, {"country", "DE"}, {"scrolls", 0},
            {"url", build_search_url("lofi beats", SortOrder::UploadDate, UploadFilter::ThisWeek)}}},
      {"mode", [&] { return pointer->pick("Fast Request", "Full Browser (JS)", Where{{}, "Mode:", 0, 0}); },
       json{{"browser", true}, {"country", "DE"}, {"scrolls", app->config.scroll_count},
            {"url", build_search_url("lofi beats", SortOrder::UploadDate, UploadFilter::ThisWeek)}}},
      {"scrolls", [&] { return pointer->enter_number_right_of("Scrolls:", "3"); },
       json{{"browser", true}, {"country", "DE"}, {"scrolls", 3},
            {"url", build_search_url("lofi beats", SortOrder::UploadDate, UploadFilter::ThisWeek)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.change());
    server->clear_recorded();
    ASSERT_TRUE(pointer->type("lofi beats", "lofi beats", true));
    EXPECT_EQ(searched(), c.expected);
  }
  // The card's choices are kept for the next start.
  const AppConfig saved = load_config();
  EXPECT_EQ(saved.proxy_country, "Germany");
  EXPECT_EQ(saved.request_mode, RequestMode::Browser);
  EXPECT_EQ(saved.scroll_count, 3);

  // While a search runs its button waits.
  app->search_busy = true;
  EXPECT_TRUE(pointer->disabled("Searching..."));
  app->search_busy = false;
}

// Characters beyond U+FFFF typed into the query and target fields reach the request and
// the saved History byte for byte (the query as the search address carries it).
TEST_F(SearchPress, CharactersBeyondTheBasicPlaneReachTheRequestAndHistoryAsTyped) {
  const std::string query = "lofi \U0001F3B5 beats \U0001D11E \U00020B9F caf\u00E9";
  const std::string target = "my video \U0001F600\U0001F44D\U0001F3FD";
  ASSERT_TRUE(pointer->type(kQueryHint, query));
  ASSERT_TRUE(pointer->type(kTargetHint, target));
  EXPECT_EQ(app->query, query);
  EXPECT_EQ(app->target_input, target);
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Search & Find"));
  const json sent = searched();
  EXPECT_EQ(sent["url"], build_search_url(query, SortOrder::Relevance, UploadFilter::AnyTime));
  flush_config_saves();
  const AppConfig saved = load_config();
  ASSERT_FALSE(saved.history.empty());
  EXPECT_EQ(saved.history.front().query, query);
  EXPECT_EQ(saved.history.front().target_input, target);
}

// Words, an emoji and 180 CJK characters no font has baked yet (within the 200 characters a
// cloud search may have), pasted with Ctrl+V into the query field and sent with Enter. Each key is let go only after a long
// frame (the one that bakes the new glyphs): one search, for the text as pasted, and one
// History entry holding it once.
TEST_F(SearchPress, APasteAndEnterAcrossLongFramesSearchOnceForThePastedText) {
  using namespace std::chrono_literals;
  constexpr int kCtrl = 341, kV = 86, kEnter = test::Pointer::kEnter;  // the window system's codes
  ImGui::GetIO().KeyMap[ImGuiKey_V] = kV;
  std::string pasted = "lofi \U0001F600 caf\u00E9 ";
  for (unsigned int c = 0x4E00; c < 0x4E00 + 180; ++c) {
    char buf[5] = {};
    ImTextCharToUtf8(buf, c);
    pasted += buf;
  }
  ImGui::SetClipboardText(pasted.c_str());
  ASSERT_TRUE(pointer->click(kQueryHint));
  server->clear_recorded();

  test::QueueLoop loop([&] { h.fed_frame(*app); });
  loop.queue.key(kCtrl, true, KeyModifier::Ctrl);
  loop.queue.key(kV, true);
  loop.frame();
  loop.frame(1500ms);
  loop.queue.key(kV, false);
  loop.queue.key(kCtrl, false, KeyModifier::Ctrl);
  loop.frame();
  EXPECT_EQ(app->query.size(), pasted.size());
  loop.queue.key(kEnter, true);
  loop.frame();
  loop.frame(1500ms);
  loop.queue.key(kEnter, false);
  loop.frame();

  const std::string url = searched().value("url", "");
  EXPECT_TRUE(url == build_search_url(pasted, SortOrder::Relevance, UploadFilter::AnyTime))
      << "an address of " << url.size() << " bytes";
  EXPECT_EQ(count("POST", "/v1/search"), 1u);
  flush_config_saves();
  const AppConfig saved = load_config();
  ASSERT_EQ(saved.history.size(), 1u);
  EXPECT_TRUE(saved.history.front().query == pasted) << saved.history.front().query.size() << " bytes";
}

// Ctrl+A, and a Ctrl+click, sent as a script sends them, the four events within a
// millisecond: Ctrl+A in the query field, a new query and Enter search for the new query
// alone, and a Ctrl+click on the Scrolls slider lets a number be typed into it, whichever
// of the two keys comes up first and wherever the window's polls fall among the events.
TEST_F(SearchPress, ChordsWhoseEventsComeWithinAMillisecondActAsChords) {
  constexpr int kCtrl = 341, kA = test::Pointer::kA, kEnter = test::Pointer::kEnter;
  search("q8", "");
  test::QueueLoop loop([&] { h.fed_frame(*app); });
  auto send = [&](const std::string& text) {
    for (char c : text) {
      const int key = std::toupper(static_cast<unsigned char>(c));  // the window system's code
      loop.queue.key(key, true);
      loop.queue.character(static_cast<unsigned char>(c));
      loop.queue.key(key, false);
    }
    loop.queue.key(kEnter, true);
    loop.queue.key(kEnter, false);
  };
  // The chord's events: Ctrl down, then the other key's (or button's) down, then both ups in
  // either order; a poll right after Ctrl went down, or none.
  auto chord = [&](bool ctrl_up_first, bool poll_after_ctrl, const std::function<void(bool)>& other) {
    loop.queue.key(kCtrl, true, KeyModifier::Ctrl);
    if (poll_after_ctrl) loop.frame();
    other(true);
    if (ctrl_up_first) loop.queue.key(kCtrl, false, KeyModifier::Ctrl);
    other(false);
    if (!ctrl_up_first) loop.queue.key(kCtrl, false, KeyModifier::Ctrl);
  };
  int n = 9;
  for (bool ctrl_up_first : {false, true}) {
    for (bool poll_after_ctrl : {false, true}) {
      SCOPED_TRACE(testing::Message() << (ctrl_up_first ? "Ctrl up first" : "A up first")
                                      << (poll_after_ctrl ? ", a poll after Ctrl down" : ""));
      const std::string before = app->query, query = "q" + std::to_string(n++);
      ASSERT_TRUE(pointer->click(before));
      server->clear_recorded();
      chord(ctrl_up_first, poll_after_ctrl, [&](bool down) { loop.queue.key(kA, down); });
      send(query);
      loop.settle();
      EXPECT_EQ(app->query, query);
      EXPECT_EQ(searched().value("url", ""), build_search_url(query, SortOrder::Relevance, UploadFilter::AnyTime));
    }
  }
  flush_config_saves();
  EXPECT_EQ(load_config().history.size(), 5u);

  ASSERT_TRUE(pointer->pick("Fast Request", "Full Browser (JS)", Where{{}, "Mode:", 0, 0}));
  int number = 4;
  for (bool ctrl_up_first : {false, true}) {
    for (bool poll_after_ctrl : {false, true}) {
      SCOPED_TRACE(testing::Message() << (ctrl_up_first ? "Ctrl up first" : "the button up first")
                                      << (poll_after_ctrl ? ", a poll after Ctrl down" : ""));
      ASSERT_TRUE(pointer->hover_right_of("Scrolls:"));
      chord(ctrl_up_first, poll_after_ctrl, [&](bool down) { loop.queue.mouse_button(0, down); });
      send(std::to_string(number));
      loop.settle();
      EXPECT_EQ(int(app->config.scroll_count), number);
      flush_config_saves();
      EXPECT_EQ(int(load_config().scroll_count), number);
      ++number;
    }
  }
  EXPECT_EQ(app->query, "q12");  // the query field kept its text
}

TEST_F(SearchPress, TheTargetRowsChoicesAreSavedAndClearEmptiesIt) {
  struct Case {
    const char* shown;
    const char* entry;
    std::function<bool(const AppConfig&)> saved;
  } cases[] = {
      {"Auto Detect", "Video Title", [](auto& c) { return c.target_input_mode == TargetInputMode::Title; }},
      {"Smart Fuzzy", "Exact Title", [](auto& c) { return c.title_match_mode == TitleMatchMode::Exact; }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(pointer->pick(c.shown, c.entry)) << c.shown;
    flush_config_saves();
    EXPECT_TRUE(c.saved(load_config())) << c.shown;
  }
  const bool shorts = app->config.include_shorts;
  ASSERT_TRUE(pointer->toggle("Include Shorts"));
  flush_config_saves();
  EXPECT_EQ(load_config().include_shorts, !shorts);
  ASSERT_TRUE(pointer->toggle("Include Shorts"));
  flush_config_saves();
  EXPECT_EQ(load_config().include_shorts, shorts);

  EXPECT_TRUE(pointer->disabled("Clear"));
  ASSERT_TRUE(pointer->type(kTargetHint, "some video title"));
  EXPECT_EQ(app->target_input, "some video title");
  ASSERT_TRUE(pointer->click("Clear"));
  EXPECT_EQ(app->target_input, "");
}

TEST_F(SearchPress, TheBannerHeaderAndRowButtons) {
  const std::string id = server::fake_video_id("lofi beats", 4);
  search("lofi beats", id);
  ASSERT_GE(app->results.size(), 5u);
  const VideoResult first = app->results[0];
  const VideoResult found = app->results[4];
  ASSERT_EQ(found.video_id, id);
  test::FakeSaveDialog dialog(test::FakeSaveDialog::chosen(home.dir() / "out.csv"));

  // (control, where, what must follow)
  struct Case {
    const char* label;
    Where where;
    std::function<void()> check;
  } cases[] = {
      {"Open on YouTube", Where{}, [&] { EXPECT_EQ(last_opened(), found.url); }},
      {"Copy Video URL", Where{}, [&] { EXPECT_EQ(std::string(ImGui::GetClipboardText()), found.url); }},
      {"Open on YouTube", Where{{}, {}, 1, 0}, [&] { EXPECT_EQ(last_opened(), first.url); }},
      {"Copy Link", Where{}, [&] { EXPECT_EQ(std::string(ImGui::GetClipboardText()), first.url); }},
      {"Copy ID", Where{}, [&] { EXPECT_EQ(std::string(ImGui::GetClipboardText()), first.video_id); }},
      {"Copy Links", Where{}, [&] { EXPECT_EQ(std::string(ImGui::GetClipboardText()), links_text(app->results)); }},
      {"Export CSV", Where{},
       [&] {
         ASSERT_EQ(dialog.requests.size(), 1u);
         EXPECT_EQ(file_text(home.dir() / "out.csv"), results_csv(app->results, {found.video_id}))
             << app->error.value_or("");
       }},
      {"Export JSON", Where{}, [&] { EXPECT_EQ(dialog.requests.size(), 2u); }},
      {"Set as Target", Where{}, [&] { EXPECT_EQ(app->target_input, first.url); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(pointer->click(c.label, c.where));
    c.check();
  }

  // "Jump to Row" drops the filter that could hide the row (the jump itself is the rows'
  // matter, taken in the same frame).
  app->results_filter = found.title;
  ASSERT_TRUE(pointer->click("Jump to Row"));
  EXPECT_EQ(app->results_filter, "");

  // A row's title opens its video.
  ASSERT_TRUE(pointer->click_text(first.title, Where{{}, "Copy Links", 0, 0}));
  EXPECT_EQ(last_opened(), first.url);

  // The filter narrows the rows.
  ASSERT_TRUE(pointer->type("Filter results...", found.title));
  EXPECT_EQ(app->results_filter, found.title);
}

TEST_F(SearchPress, RunQaOfARowAsksForItsCheck) {
  search("lofi beats", "");
  const VideoResult first = app->results[0];
  server->clear_recorded();
  qa_checks_end_at_once();
  ASSERT_TRUE(pointer->click("Run QA"));
  const json sent = body(request("POST", "/v1/qa"));
  EXPECT_EQ(sent.value("video_id", ""), first.video_id);
  ASSERT_TRUE(qa_checks_done());
}

TEST_F(SearchPress, NotFoundOffersADeeperScan) {
  search("lofi beats", "zzzzzzzzzzz");
  app->config.scroll_count = 1;  // raised to the three the button names
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Scan Deeper (Browser + 3 Scrolls)"));
  const json sent = searched();
  EXPECT_EQ(sent.value("browser", false), true);
  EXPECT_EQ(sent.value("scrolls", 0), 3);
}

TEST_F(SearchPress, ThumbnailsAreFetchedAndDrawnOnlyWhileOn) {
  std::atomic<int> fetched{0};
  set_thumbnail_fetcher([&](const std::string&, ImageSize) -> std::optional<ColorImage> {
    ++fetched;
    return ColorImage{1, 1, {9, 9, 9, 255}};
  });
  // Off (as the fixture starts): a search fetches none.
  ASSERT_FALSE(app->config.load_thumbnails);
  search("lofi beats", "");
  EXPECT_EQ(fetched.load(), 0);
  EXPECT_TRUE(app->thumbnails.requested.empty());

  // Turned on in Settings: the next search fetches them and its rows draw them.
  app->active_tab = MainTab::Settings;
  ASSERT_TRUE(pointer->toggle("Load video thumbnails asynchronously from i.ytimg.com"));
  ASSERT_TRUE(app->config.load_thumbnails);
  app->active_tab = MainTab::Search;
  h.frame(*app);
  search("study music", "");
  const std::string first = app->results[0].video_id;
  ASSERT_TRUE(pump_until([&] { return app->thumbnails.texture(first) != nullptr; }));
  // Every thumbnail asked for has come (none may land after the switch below).
  ASSERT_TRUE(pump_until([&] { return fetched.load() == int(app->thumbnails.requested.size()); }));
  EXPECT_GT(fetched.load(), 0);
  h.frame(*app);
  const ImTextureID tex = app->thumbnails.slots.at(first).texture->id();
  bool drawn = false;
  ImDrawData* dd = ImGui::GetDrawData();
  for (int l = 0; l < dd->CmdListsCount; ++l)
    for (const ImDrawCmd& cmd : dd->CmdLists[l]->CmdBuffer) drawn |= cmd.TextureId == tex;
  EXPECT_TRUE(drawn);

  // Off again: the next search fetches nothing more.
  app->active_tab = MainTab::Settings;
  ASSERT_TRUE(pointer->toggle("Load video thumbnails asynchronously from i.ytimg.com"));
  ASSERT_FALSE(app->config.load_thumbnails);
  app->active_tab = MainTab::Search;
  const int before = fetched.load();
  search("jazz piano", "");
  EXPECT_EQ(fetched.load(), before);
}

}  // namespace
}  // namespace vm
