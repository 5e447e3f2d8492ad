/*
 * Tests the Search tab: how start_search checks its inputs, saves the config and hands a
 * SearchRequest to a worker, and how frames of the headless GUI draw each state of the tab. The
 * SearchTab fixture builds a signed-in Cloud app whose server address reaches nothing. The video
 * and videos helpers make results whose id, title and rank all come from one number. Most tests
 * set App fields directly and then read either the frame's text or refresh_results_view, which
 * checks that the cached ResultsView follows each change. A started search leaves a SearchFinished
 * message that must be applied before the next start, or that start is ignored as a press during a
 * running search.
 */
#include "app/search_tab.h"

#include <fmt/format.h>
#include <httplib.h>

#include <gtest/gtest.h>

#include <regex>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/results.h"
#include "app/session.h"
#include "harness.h"
#include "press.h"

namespace vm {
namespace {

using test::has;

using namespace std::chrono_literals;

// Result n has position and rank both n, so video(3) has rank 3, id "vid00000003" and title "Video
// number 3". Its URL ends with the id, which the tests rely on when a link given as target must
// match a row.
VideoResult video(int n) {
  VideoResult v;
  v.position = v.rank = uint64_t(n);
  // The {:08d} field pads n with zeros to eight digits, so 7 gives "vid00000007".
  v.video_id = fmt::format("vid{:08d}", n);  // 11 characters
  v.title = fmt::format("Video number {}", n);
  v.channel = "Some Channel";
  v.views_text = "1,234 views";
  v.published_text = "3 days ago";
  v.duration_text = "4:05";
  v.url = "https://www.youtube.com/watch?v=" + v.video_id;
  return v;
}

// Index i holds rank i + 1, because numbering starts at 1. A count of 0 gives an empty list.
std::vector<VideoResult> videos(int count) {
  std::vector<VideoResult> out;
  for (int i = 1; i <= count; ++i) out.push_back(video(i));
  return out;
}

// A signed-in App on the Search tab; nothing it starts can reach a server (a closed port).
class SearchTab : public ::testing::Test {
 protected:
  // The config is saved after the token, provider and thumbnail flag are set. Tests can then
  // compare load_config with this baseline to tell whether a start wrote anything.
  void SetUp() override {
    reset_app_hooks();
    app = create_app(*h.gui);
    app->config.api_url = "http://127.0.0.1:9";
    app->config.auth_token = "tok";
    app->config.load_thumbnails = false;
    app->config.provider = Provider::Cloud;
    Me me;
    me.user.email = "someone@example.com";
    app->account = me;
    (void)save_config(app->config);
    h.map_keys();
  }
  // Sets the results and the query they were for, as a finished search would, without running a
  // worker. The default query is what the "Results for" headings show.
  void show(std::vector<VideoResult> results, std::string query = "lofi beats") {
    app->results = std::move(results);
    app->last_query = std::move(query);
  }
  // The search worker's message, applied (the closed port answers at once).
  void finish_started_search() {
    // Applying the message is what ends the busy state. Without it, the next start_search in the
    // same test would be ignored.
    auto m = test::wait_message(*app);
    ASSERT_TRUE(m);
    ASSERT_TRUE(std::holds_alternative<SearchFinished>(*m));
    apply_message(*app, *h.gui, *m);
  }

  // Members are built in declaration order and destroyed in reverse, so home is set up before the
  // harness and the app and outlives both.
  test::ConfigHome home;
  test::Headless h;
  std::unique_ptr<App> app;
};

// Each case expects the error of the first rule that fails. The first case has no session and an
// empty query but gets the sign-in error, so the session is checked before the query. The Direct
// case has no token but gets the query error, so only Cloud needs a session.
TEST_F(SearchTab, StartRefusesWithTheFirstFailingRuleAndSavesNothing) {
  struct Case {
    const char* name;
    Provider provider;
    const char* token;
    const char* query;
    const char* error;
  };
  const Case cases[] = {
      {"cloud without a session, empty query", Provider::Cloud, "", "", "Sign in to use Velmora Cloud."},
      {"cloud with a blank session", Provider::Cloud, "  ", "lofi", "Sign in to use Velmora Cloud."},
      {"empty query", Provider::Direct, "", "", "Please enter a YouTube search query."},
      {"query of blanks", Provider::Cloud, "tok", " \t ", "Please enter a YouTube search query."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->config.provider = c.provider;
    app->config.auth_token = c.token;
    app->query = c.query;
    app->config.include_shorts = false;  // an unsaved change: a refused start must not write it
    // A pending jump is set so the test can show that a refused start leaves it alone.
    app->jump_to_video = "vid00000001";
    start_search(*app, *h.gui);
    EXPECT_EQ(app->error, c.error);
    EXPECT_FALSE(app->search_busy);
    EXPECT_EQ(app->jump_to_video, "vid00000001");
    EXPECT_TRUE(load_config().include_shorts);
    // Puts the flag back so that the next case again starts with an unsaved change.
    app->config.include_shorts = true;
  }
  // No worker message arrives, so none of the refused starts launched a search.
  EXPECT_FALSE(test::wait_message(*app, 100ms));
}

// A successful start clears the old error and the pending jump, writes the unsaved include_shorts
// change, and records both the busy flag and a start time.
TEST_F(SearchTab, StartSavesMarksBusyAndTheWorkerReportsBack) {
  app->query = "  lofi beats";
  app->error = "older error";
  app->jump_to_video = "vid00000001";
  app->config.include_shorts = false;
  app->results = videos(2);
  start_search(*app, *h.gui);
  EXPECT_TRUE(app->search_busy);
  EXPECT_TRUE(app->search_started);
  EXPECT_FALSE(app->error);
  EXPECT_FALSE(app->jump_to_video);
  EXPECT_FALSE(load_config().include_shorts);

  // A second press while it runs does nothing.
  app->query = "";
  // If this press were checked, the empty query would set an error. The error stays empty, so a
  // press during a running search returns before any check.
  start_search(*app, *h.gui);
  EXPECT_FALSE(app->error);

  finish_started_search();
  EXPECT_FALSE(app->search_busy);
  EXPECT_FALSE(app->search_started);
  ASSERT_TRUE(app->error);
  // The error names the configured server address, which here is the unreachable local port.
  EXPECT_TRUE(app->error->starts_with("Can't reach the Velmora server at http://127.0.0.1:9")) << *app->error;
  EXPECT_EQ(app->results.size(), 2u);  // a failure keeps what was shown
}

TEST_F(SearchTab, RequestTakesTheQueryAsTypedAndTheTabsOrder) {
  app->query = "  lofi beats ";
  app->config.api_url = " http://127.0.0.1:9/// ";
  app->config.proxy_country = "Germany";
  app->config.request_mode = RequestMode::Browser;
  app->config.scroll_count = 7;
  app->config.include_shorts = false;
  app->sort_order = SortOrder::ViewCount;
  app->upload_filter = UploadFilter::ThisWeek;
  const SearchRequest r = build_search_request(*app);
  EXPECT_EQ(r.query, "  lofi beats ");
  EXPECT_EQ(r.api_url, "http://127.0.0.1:9");
  EXPECT_EQ(r.auth_token, "tok");
  EXPECT_EQ(r.proxy_country, "Germany");
  EXPECT_EQ(r.provider, Provider::Cloud);
  EXPECT_EQ(r.request_mode, RequestMode::Browser);
  EXPECT_EQ(r.scroll_count, 7);
  EXPECT_FALSE(r.include_shorts);
  EXPECT_EQ(r.sort, SortOrder::ViewCount);
  EXPECT_EQ(r.upload_filter, UploadFilter::ThisWeek);
}

TEST(SearchLabels, ProxyCountryAndTargetKind) {
  EXPECT_EQ(proxy_country_label("UnitedStates"), "United States");
  EXPECT_EQ(proxy_country_label("Auto"), "Auto (Any Proxy)");
  // Keys found in the table get a display name, while others are returned unchanged.
  EXPECT_EQ(proxy_country_label("DE"), "DE");  // not in the table: shown as stored
  EXPECT_EQ(proxy_countries().size(), 14u);
  // An id target shows its id in the label, while a title target shows only its kind.
  EXPECT_EQ(target_kind_label(Target::video_id("dQw4w9WgXcQ")), "VIDEO ID: dQw4w9WgXcQ");
  EXPECT_EQ(target_kind_label(Target::title("Some title")), "TITLE MATCH");
}

TEST_F(SearchTab, EnterInEitherFieldStartsASearchButNotWhileOneRuns) {
  // A server that holds every search until the test lets it answer.
  httplib::Server server;
  std::atomic<int> searches{0};
  std::mutex mu;
  std::condition_variable cv;
  bool answer = false;
  // The handler runs on a server thread and blocks until the test sets answer. This keeps the
  // search in flight for as long as the test needs. The counter is atomic because the two threads
  // share it.
  server.Post("/v1/search", [&](const httplib::Request&, httplib::Response& res) {
    ++searches;
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return answer; });
    res.status = 503;
    res.set_content(R"({"error":"Velmora Cloud is busy."})", "application/json");
  });
  // A free port is picked at bind time, so the app's address is rewritten to it. Listening runs on
  // its own thread because it blocks.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  app->config.api_url = "http://127.0.0.1:" + std::to_string(port);
  // Draws up to 1000 frames, 5 ms apart, until the condition holds, then returns it. The frames
  // give the app the chance to apply the worker's message.
  auto wait_for = [&](auto done) {
    for (int i = 0; i < 1000 && !done(); ++i) {
      h.frame(*app);
      std::this_thread::sleep_for(5ms);
    }
    return done();
  };

  // The query field sits in the card's second row, the target field below it.
  h.frame(*app);
  ImGuiWindow* page = test::Headless::window_like("youtube_results_scroll");
  ASSERT_TRUE(page);
  auto query = h.find_id(*app, page->GetID("##query"), ImVec2(300, 60), ImVec2(300, 260), ImVec2(6, 3));
  auto target = h.find_id(*app, page->GetID("##target"), ImVec2(300, 120), ImVec2(300, 360), ImVec2(6, 3));
  ASSERT_TRUE(query && target);

  // Typing without Enter starts nothing.
  h.click(*app, *query);
  // The false argument types without pressing Enter.
  h.type(*app, "lofi", false);
  EXPECT_EQ(app->query, "lofi");
  EXPECT_FALSE(app->search_busy);

  // Pressing Enter in the query field starts the search at once.
  h.type(*app, " beats", true);
  EXPECT_TRUE(app->search_busy);
  EXPECT_TRUE(wait_for([&] { return searches == 1; }));

  // Enter in the target field while that search runs: still the one search.
  h.click(*app, *target);
  h.type(*app, "dQw4w9WgXcQ", true);
  EXPECT_EQ(app->target_input, "dQw4w9WgXcQ");
  // Gives a second request time to reach the server if one had been sent, so a count of 1 means
  // none was.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(searches, 1);
  {
    // The flag is set under the lock before notifying, so the waiting handler cannot miss it.
    std::lock_guard lk(mu);
    answer = true;
  }
  cv.notify_all();
  EXPECT_TRUE(wait_for([&] { return !app->search_busy; }));
  // The error text in the 503 reply's JSON body becomes the app's error.
  EXPECT_EQ(app->error, "Velmora Cloud is busy.");

  // Now Enter in the target field starts the next one.
  h.click(*app, *target);
  // Typing nothing but Enter in the target field is enough to start a search.
  h.type(*app, "", true);
  EXPECT_TRUE(wait_for([&] { return searches == 2 && !app->search_busy; }));
  // Stopping the server makes listen_after_bind return, without which the join would block.
  server.stop();
  listener.join();
}

// ---- The tab in each state, read from what a frame shows ----

TEST_F(SearchTab, NoSearchYetShowsTheWelcomeCard) {
  const std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "YouTube Search Query"));
  EXPECT_TRUE(has(text, "Search & Find"));
  EXPECT_TRUE(has(text, "OPTIONAL"));
  EXPECT_TRUE(has(text, "Ready to Track YouTube Rankings"));
  EXPECT_TRUE(has(text, "3. Click Search & Find"));
  EXPECT_FALSE(has(text, "Results for"));
  // The Cloud options include the proxy country list, whose labels show here. The Scrolls control
  // appears only in Browser mode and never in Direct mode.
  EXPECT_TRUE(has(text, "United States"));  // the Cloud options
  EXPECT_FALSE(has(text, "Scrolls:"));
  app->config.request_mode = RequestMode::Browser;
  EXPECT_TRUE(has(h.frame_text(*app), "Scrolls:"));
  app->config.provider = Provider::Direct;
  const std::string direct = h.frame_text(*app);
  EXPECT_TRUE(has(direct, "Direct Mode (This Computer)"));
  EXPECT_FALSE(has(direct, "Proxy:"));
  EXPECT_FALSE(has(direct, "Scrolls:"));
}

TEST_F(SearchTab, RunningShowsProgressAndNothingBelowTheCard) {
  app->search_busy = true;
  // The start time is set 2.5 s in the past so the elapsed time shown is non-zero.
  app->search_started = SteadyClock::now() - 2500ms;
  const auto before = SteadyClock::now();
  const std::string text = h.frame_text(*app);
  const auto after = SteadyClock::now();
  EXPECT_TRUE(has(text, "Searching..."));
  EXPECT_FALSE(has(text, "Search & Find"));
  // The time shown is one the frame could have read: between the clock before and after it,
  // however slow the frame (a loaded sanitizer build).
  std::smatch m;
  const std::regex shown_time("SearchingYouTube\\.\\.\\.([0-9]+\\.[0-9])s");
  std::string squeezed = text;
  // Removing bars and spaces makes the heading and the timer read as one run, such as
  // "SearchingYouTube...2.5s", whatever separators the frame text puts between items.
  std::erase_if(squeezed, [](char c) { return c == '|' || c == ' '; });
  ASSERT_TRUE(std::regex_search(squeezed, m, shown_time)) << text;
  const double secs = std::stod(m[1].str());
  const auto since = [&](SteadyClock::time_point t) { return std::chrono::duration<double>(t - *app->search_started).count(); };
  // The bounds round to tenths with 0.05 slack, so rounding either way passes. For example, 2.53 s
  // before the frame gives a lower bound of 2.45.
  EXPECT_GE(secs, std::floor(since(before) * 10) / 10 - 0.05) << text;
  EXPECT_LE(secs, std::ceil(since(after) * 10) / 10 + 0.05) << text;
  EXPECT_FALSE(has(text, "Ready to Track"));
  // A running search asks for another repaint, so the timer keeps moving without input.
  EXPECT_TRUE(h.repainter->next_repaint());

  // With results from before, they stay on screen while the new search runs.
  show(videos(3));
  const std::string with_results = h.frame_text(*app);
  EXPECT_TRUE(has(with_results, "Results for \"lofi beats\""));
  EXPECT_TRUE(has(with_results, "Video number 1"));
}

TEST_F(SearchTab, FoundTargetShowsTheBannerAndMarksItsRows) {
  show(videos(20));
  app->results[2].is_verified = true;
  // A youtu.be link is read as the id vid00000003, the row at index 2, so the banner shows rank
  // #3.
  app->target_input = "https://youtu.be/vid00000003";
  const std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "TARGET VIDEO FOUND"));
  EXPECT_TRUE(has(text, "TARGET RANK"));
  EXPECT_TRUE(has(text, "#3"));
  EXPECT_TRUE(has(text, "of 20 results"));
  EXPECT_TRUE(has(text, "Exact Video ID"));
  EXPECT_TRUE(has(text, "VIDEO ID: vid00000003"));
  // The banner's line adds the duration and the id, which the row's line leaves out.
  EXPECT_TRUE(has(text, "Some Channel  \u00b7  1,234 views  \u00b7  4:05  \u00b7  3 days ago  \u00b7  ID: vid00000003"));
  EXPECT_FALSE(has(text, "more match(es)"));
  EXPECT_TRUE(has(text, "20 total"));
  EXPECT_TRUE(has(text, "20 videos"));
  EXPECT_FALSE(has(text, "shorts"));

  // Holds one entry for each result, and only the target's row has a reason.
  const ResultsView& view = refresh_results_view(*app);
  ASSERT_EQ(view.reasons.size(), 20u);
  EXPECT_EQ(view.reasons[2], "Exact Video ID");
  EXPECT_EQ(std::count_if(view.reasons.begin(), view.reasons.end(), [](auto& r) { return r.has_value(); }), 1);
}

TEST_F(SearchTab, ATitleMatchingTwoResultsCountsTheSecondAndMarksBoth) {
  auto list = videos(10);
  list[3].title = "Deep focus music for studying";
  list[7].title = "Deep focus music for studying (live)";
  show(list);
  // Contains mode ignores case here, since the lowercase target matches both titles. The earlier
  // one, rank 4, is the best match, and the other is counted as "+1 more".
  app->config.title_match_mode = TitleMatchMode::Contains;
  app->target_input = "deep focus music for studying";
  const std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "TARGET VIDEO FOUND"));
  EXPECT_TRUE(has(text, "+1 more match(es)"));
  const ResultsView& view = refresh_results_view(*app);
  EXPECT_TRUE(view.reasons[3] && view.reasons[7]);
  ASSERT_TRUE(view.search && view.search->best);
  EXPECT_EQ(view.search->best->rank, 4u);
}

TEST_F(SearchTab, TheNotFoundTipSuggestsSmartFuzzyOnlyWhereItCanHelp) {
  show(videos(20));
  constexpr const char* kFuzzy = "switch Title Match to Smart Fuzzy";
  const struct {
    const char* target;
    TitleMatchMode mode;
    bool suggested;
  } cases[] = {
      {"Completely unrelated words", TitleMatchMode::Exact, true},
      {"Completely unrelated words", TitleMatchMode::Contains, true},
      {"Completely unrelated words", TitleMatchMode::SmartFuzzy, false},  // already on
      {"https://youtu.be/zzzzzzzzzzz", TitleMatchMode::Exact, false},      // an ID: no title to match
      {"dQw4w9WgXcQ", TitleMatchMode::Contains, false},
  };
  // The Smart Fuzzy tip appears only for a title target while another title mode is on. Targets
  // read as ids, whether a link or a bare id, never get it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    app->target_input = c.target;
    app->config.title_match_mode = c.mode;
    const std::string text = h.frame_text(*app);
    ASSERT_TRUE(has(text, "TARGET NOT FOUND in top 20 results"));
    EXPECT_TRUE(has(text, "check your proxy country"));
    EXPECT_EQ(has(text, kFuzzy), c.suggested) << int(c.mode);
  }

  // Switched to Smart Fuzzy as a user does: the suggestion goes, the panel stays where it was.
  app->target_input = "Completely unrelated words";
  app->config.title_match_mode = TitleMatchMode::Exact;
  test::Pointer pointer(h, *app);
  EXPECT_TRUE(has(h.frame_text(*app), kFuzzy));
  // The heading's position is recorded so the test can check that the panel does not move when the
  // mode changes.
  const auto head = test::Headless::text_top("TARGETNOTFOUND");
  // Opens the combo showing "Exact Title" and picks "Smart Fuzzy" with the pointer, as a user
  // would.
  ASSERT_TRUE(pointer.pick("Exact Title", "Smart Fuzzy"));
  EXPECT_EQ(app->config.title_match_mode, TitleMatchMode::SmartFuzzy);
  const std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "TARGET NOT FOUND in top 20 results"));
  EXPECT_FALSE(has(text, kFuzzy));
  EXPECT_EQ(test::Headless::text_top("TARGETNOTFOUND"), head);
  EXPECT_EQ(app->target_input, "Completely unrelated words");
}

TEST_F(SearchTab, NotFoundOffersTheDeeperScanOnlyWhereItHelps) {
  show(videos(20));
  // The near miss makes the panel list the closest titles, where the row at rank 7 appears.
  app->target_input = "Video numbr 7";  // a near miss, not a match
  app->config.title_match_mode = TitleMatchMode::Exact;
  app->config.request_mode = RequestMode::Request;
  app->config.scroll_count = 4;
  std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "TARGET NOT FOUND in top 20 results"));
  EXPECT_TRUE(has(text, "TITLE MATCH"));
  EXPECT_TRUE(has(text, "Tip: Try Full Browser mode"));
  EXPECT_TRUE(has(text, "Closest title candidates found:"));
  EXPECT_TRUE(has(text, "#7 ("));
  EXPECT_TRUE(has(text, "Scan Deeper (Browser + 3 Scrolls)"));
  EXPECT_FALSE(has(text, "TARGET VIDEO FOUND"));

  // Scan Deeper is offered in Request mode, or in Browser mode with fewer than 3 scrolls, and not
  // in Direct mode.
  app->config.request_mode = RequestMode::Browser;
  app->config.scroll_count = 3;
  EXPECT_FALSE(has(h.frame_text(*app), "Scan Deeper"));
  app->config.scroll_count = 2;
  EXPECT_TRUE(has(h.frame_text(*app), "Scan Deeper"));
  app->config.provider = Provider::Direct;
  EXPECT_FALSE(has(h.frame_text(*app), "Scan Deeper"));
}

TEST_F(SearchTab, ScanDeeperSwitchesToBrowserKeepsMorePassesSavesAndSearches) {
  struct Case {
    uint8_t before, after;
  };
  // The scroll count is raised to at least 3 and never lowered: 4 stays 4, while 2 and 0 become 3.
  for (Case c : {Case{4, 4}, Case{2, 3}, Case{0, 3}}) {
    SCOPED_TRACE(int(c.before));
    app->config.request_mode = RequestMode::Request;
    app->config.scroll_count = c.before;
    app->query = "lofi";
    EXPECT_TRUE(scan_deeper_offered(app->config));
    scan_deeper(*app, *h.gui);
    EXPECT_EQ(app->config.request_mode, RequestMode::Browser);
    EXPECT_EQ(app->config.scroll_count, c.after);
    EXPECT_EQ(load_config().scroll_count, c.after);
    EXPECT_TRUE(app->search_busy);
    EXPECT_FALSE(scan_deeper_offered(app->config));
    // Each pass must apply its worker message, or the next scan_deeper would be ignored as busy.
    finish_started_search();
  }
}

TEST_F(SearchTab, AFailedSearchShowsTheBannerAndKeepsTheOldResults) {
  show(videos(5));
  app->search_busy = true;
  // The failure is sent straight into the app's channel. Drawing the frame applies it, as the
  // shown error proves.
  app->sender.send(SearchFinished{fail("YouTube returned HTTP 429 in Direct mode.")});
  const std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "Error:"));
  EXPECT_TRUE(has(text, "YouTube returned HTTP 429 in Direct mode."));
  EXPECT_TRUE(has(text, "Results for \"lofi beats\""));
  EXPECT_TRUE(has(text, "Video number 1"));
  // Once the search has ended, the card offers Search & Find again.
  EXPECT_TRUE(has(text, "Search & Find"));
}

TEST_F(SearchTab, AFilterHidesRowsOnlyAndMatchesInFullLowerCase) {
  auto list = videos(6);
  list[4].description = "Lessons for l'\u00e9cole, part two";
  list[5].is_short = true;
  show(list);
  // Both the filter and the row texts are trimmed and lowercased, accented letters included, so "
  // L'ÉCOLE " matches "l'école" in the description of index 4.
  app->results_filter = "  L'\u00c9COLE ";
  EXPECT_EQ(refresh_results_view(*app).shown, std::vector<size_t>{4});
  std::string text = h.frame_text(*app);
  // The counts cover all results, while the filter hides rows only.
  EXPECT_TRUE(has(text, "6 total"));
  EXPECT_TRUE(has(text, "5 videos"));
  EXPECT_TRUE(has(text, "1 shorts"));
  EXPECT_TRUE(has(text, "Video number 5"));
  EXPECT_FALSE(has(text, "Video number 1"));

  app->results_filter = "no such words";
  text = h.frame_text(*app);
  EXPECT_TRUE(refresh_results_view(*app).shown.empty());
  EXPECT_TRUE(has(text, "6 total"));
  EXPECT_FALSE(has(text, "Copy ID"));  // no row at all
  EXPECT_FALSE(has(text, "Ready to Track"));

  // The filter also searches the video id, ignoring case.
  app->results_filter = "VID00000002";  // the id is part of what is searched
  EXPECT_EQ(refresh_results_view(*app).shown, std::vector<size_t>{1});
  // A blank filter shows every row.
  app->results_filter = " ";
  EXPECT_EQ(refresh_results_view(*app).shown.size(), 6u);
}

TEST_F(SearchTab, TheMatchFollowsEveryChangeOfWhatItDependsOn) {
  show(videos(10));
  app->target_input = "vid00000004";
  // Each step below changes the state left by the previous one.
  EXPECT_EQ(refresh_results_view(*app).search->best->rank, 4u);

  struct Step {
    const char* name;
    std::function<void(App&)> change;
    std::optional<uint64_t> best_rank;  // nothing: no target at all; 0: no match
  };
  const Step steps[] = {
      {"another target", [](App& a) { a.target_input = "vid00000006"; }, 6},
      {"results replaced, same size",
       [](App& a) {
         // Swapping ids moves vid00000006 to index 1, so rank 2 is expected. The list keeps its
         // size, so a cache that only checked the size would miss the change.
         a.results = videos(10);
         std::swap(a.results[5].video_id, a.results[1].video_id);
       },
       2},
      {"read as a title", [](App& a) { a.config.target_input_mode = TargetInputMode::Title; }, 0},
      {"an exact title",
       [](App& a) {
         a.config.title_match_mode = TitleMatchMode::Exact;
         a.target_input = "video NUMBER 9";
       },
       9},
      {"exact needs the whole title", [](App& a) { a.target_input = "number 9"; }, 0},
      {"contains mode", [](App& a) { a.config.title_match_mode = TitleMatchMode::Contains; }, 9},
      {"smart fuzzy, misspelt, low threshold",
       [](App& a) {
         a.config.title_match_mode = TitleMatchMode::SmartFuzzy;
         a.config.fuzzy_threshold = 0.5f;
         a.target_input = "Video numbr 9";
       },
       9},
      {"a higher threshold", [](App& a) { a.config.fuzzy_threshold = 0.99f; }, 0},
      {"blank target", [](App& a) { a.target_input = "  "; }, std::nullopt},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.change(*app);
    const ResultsView& view = refresh_results_view(*app);
    if (!s.best_rank) {
      EXPECT_FALSE(view.search);
      continue;
    }
    ASSERT_TRUE(view.search);
    if (*s.best_rank == 0) {
      EXPECT_FALSE(view.search->best);
    } else {
      ASSERT_TRUE(view.search->best);
      EXPECT_EQ(view.search->best->rank, *s.best_rank);
    }
    // The cached view agrees with a fresh search.
    const auto fresh = find_target_in_results(*app);
    EXPECT_EQ(fresh->matches, view.search->matches);
  }
}

TEST_F(SearchTab, JumpToRowEmptiesTheFilterAndScrollsTheCardIntoView) {
  show(videos(40));
  app->target_input = "vid00000035";
  // The filter hides the target's row, so the jump must clear it before the row can show.
  app->results_filter = "Video number 1";  // hides the target's row
  h.frame(*app);
  ImGuiWindow* page = test::Headless::window_like("youtube_results_scroll");
  ASSERT_TRUE(page);
  auto jump = h.find_id(*app, page->GetID("Jump to Row##banner_jump"), ImVec2(150, 250), ImVec2(700, 520),
                        ImVec2(10, 6));
  ASSERT_TRUE(jump);
  h.click(*app, *jump);
  EXPECT_TRUE(app->results_filter.empty());
  EXPECT_FALSE(app->jump_to_video);
  const std::string text = h.frame_text(*app);
  // After the jump, row 35 is in view and row 2 has scrolled out.
  EXPECT_TRUE(has(text, "ID: vid00000035")) << text;
  EXPECT_FALSE(has(text, "ID: vid00000002"));
}

TEST_F(SearchTab, SetAsTargetFromARowReplacesTheTarget) {
  show(videos(3));
  test::Pointer press(h, *app);
  ASSERT_TRUE(press.click("Set as Target", {"youtube_results_scroll", "ID: vid00000001"}));
  // The row's full URL becomes the target.
  EXPECT_EQ(app->target_input, "https://www.youtube.com/watch?v=vid00000001");
  EXPECT_EQ(app->status->text, "Target Video updated!");
  // Now a target row: it no longer offers the button.
  EXPECT_TRUE(refresh_results_view(*app).reasons[0]);
}

// A long list: only the rows in view are laid out and drawn, the scroll bar spans the whole
// list, and scrolling (by the wheel or by a jump) brings the far rows in.
TEST_F(SearchTab, ALongListDrawsOnlyTheRowsInViewAndScrollingBringsTheRestIn) {
  // drawn_from and drawn_to act as a half-open range of result indices. At the end of the list,
  // drawn_to equals the count, and row 300 at index 299 lies inside the range.
  constexpr size_t kCount = 880;
  show(videos(int(kCount)));
  for (ImVec2 size : {ImVec2(1240, 820), ImVec2(920, 620)}) {
    SCOPED_TRACE(size.x);
    // Two window sizes check that the drawn range follows the visible height.
    ImGui::GetIO().DisplaySize = size;
    h.frame(*app);
    const std::string text = h.frame_text(*app);
    EXPECT_TRUE(has(text, "ID: vid00000001")) << text;
    EXPECT_FALSE(has(text, "ID: vid00000040"));
    const ResultsView& view = app->results_view;
    EXPECT_EQ(view.drawn_from, 0u);
    EXPECT_GT(view.drawn_to, 1u);
    EXPECT_LT(view.drawn_to, 16u);  // the view and its margin, not the list
    ImGuiWindow* list = test::Headless::window_like("youtube_results_scroll");
    ASSERT_TRUE(list);
    // Every row takes its place: the rows not drawn yet at the height one is estimated at.
    EXPECT_GT(list->ContentSize.y, float(kCount) * 100.f);
  }

  // The wheel over the list, down to its end.
  ImGuiWindow* list = test::Headless::window_like("youtube_results_scroll");
  ASSERT_TRUE(list);
  ImGui::GetIO().MousePos = ImVec2(list->Pos.x + 300, list->Pos.y + list->Size.y / 2);
  // Scrolls the wheel over the list, one frame at a time for at most 400 frames, until the scroll
  // reaches its maximum.
  for (int i = 0; i < 400 && list->Scroll.y < list->ScrollMax.y; ++i) {
    ImGui::GetIO().MouseWheel = -30;
    h.frame(*app);
  }
  h.frame(*app);
  std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "ID: vid00000880")) << text;
  EXPECT_FALSE(has(text, "ID: vid00000001"));
  EXPECT_EQ(app->results_view.drawn_to, kCount);
  EXPECT_GT(app->results_view.drawn_from, kCount - 16);

  // A jump far up the list draws that row where it lies and centres it.
  app->jump_to_video = "vid00000300";
  h.frame(*app);
  h.frame(*app);
  text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "ID: vid00000300")) << text;
  EXPECT_FALSE(has(text, "ID: vid00000880"));
  EXPECT_LE(app->results_view.drawn_from, 299u);
  EXPECT_GT(app->results_view.drawn_to, 299u);
  EXPECT_LT(app->results_view.drawn_to - app->results_view.drawn_from, 16u);
}

// An edit in place deep in a long list reaches what the view works out (here the filter)
// within a few frames, though the list is no longer compared whole every frame.
TEST_F(SearchTab, AnEditInPlaceOfALongListIsSeen) {
  show(videos(880));
  app->results_filter = "rare words";
  EXPECT_TRUE(refresh_results_view(*app).shown.empty());
  app->results[700].title = "Some rare words here";
  bool seen = false;
  // Allows up to 20 refreshes for the change at index 700 to be seen.
  for (int frame = 0; frame < 20 && !seen; ++frame) seen = refresh_results_view(*app).shown == std::vector<size_t>{700};
  EXPECT_TRUE(seen);
}

TEST(ResultTexts, DescriptionsAreCutAtCharacters) {
  const std::string ascii150(150, 'a');
  // A preview keeps up to 150 characters and otherwise cuts and adds "...".
  EXPECT_EQ(description_preview(ascii150), ascii150);
  EXPECT_EQ(description_preview(ascii150 + "b"), ascii150 + "...");
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "\u00e9";
  // Counting is by UTF-8 character, not by byte. 150 "é" take 300 bytes yet are kept whole, while
  // 152 are cut.
  EXPECT_EQ(description_preview(accents), accents);
  EXPECT_EQ(description_preview(accents + "\u00e9\u00e9"), accents + "...");
  EXPECT_EQ(description_preview(""), "");
}

TEST(ResultTexts, MetaLinesSkipEmptyParts) {
  VideoResult v = video(1);
  v.is_verified = true;
  // The row line shows the channel with a verified mark, the views and the age, but not the
  // duration.
  EXPECT_EQ(row_meta_line(v), "Some Channel [Verified]  \u00b7  1,234 views  \u00b7  3 days ago");
  v.views_text.clear();
  v.channel.clear();
  // Empty parts drop out with their separators.
  EXPECT_EQ(row_meta_line(v), "3 days ago");
  v.duration_text.clear();
  // The banner line ends with the id.
  EXPECT_EQ(banner_meta_line(v), "3 days ago  \u00b7  ID: vid00000001");
}

TEST(ResultTexts, CopyLinksListsEveryResultWithoutATrailingLineFeed) {
  auto list = videos(2);
  // Each line is "#rank title - url", and lines are joined by line feeds with none after the last.
  EXPECT_EQ(links_text(list),
            "#1 Video number 1 - https://www.youtube.com/watch?v=vid00000001\n"
            "#2 Video number 2 - https://www.youtube.com/watch?v=vid00000002");
  EXPECT_EQ(links_text({}), "");
}

}  // namespace
}  // namespace vm
