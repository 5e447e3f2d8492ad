// Both research kinds from the starter through the stand-in server and the pump to the App;
// the validation texts; failures and refusals; the history, stored reports opened by id,
// the admin's view of a client's run; what a report's rows start; sign-out.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../app_cloud/stand_in_app.h"
#include "app/hooks.h"
#include "app/session.h"
#include "app_cloud/app_cloud.h"
#include "app_cloud/sign_in.h"
#include "app_research/app_research.h"
#include "app_research/research.h"
#include "cloud/api.h"
#include "fake.h"

namespace vm {
namespace {

using nlohmann::json;

class ResearchFlow : public test::StandInApp {
 protected:
  void SetUp() override {
    StandInApp::SetUp();
    // Both modules are installed, so the research starters and the cloud sign-in and account hooks
    // are in place for every test.
    install_app_cloud();
    install_app_research();
  }

  void sign_in_client() { sign_in(kClient, client_password); }

  // Every request to the path (with its query), in arrival order.
  std::vector<server::RecordedRequest> requests_to(std::string_view path) {
    // The path is compared whole, query string included, so "/v1/research" matches neither
    // "/v1/research?limit=100" nor "/v1/research/keywords".
    std::vector<server::RecordedRequest> out;
    for (auto& r : server->recorded())
      if (r.path == path) out.push_back(r);
    return out;
  }

  void run_research(std::string query) {
    app->research_query = std::move(query);
    start_competitor_research(*app, *h.gui);
    ASSERT_TRUE(app->research_busy) << app->error.value_or("");
    ASSERT_TRUE(pump_until([&] { return !app->research_busy; }));
  }
  // With `ideas` true the seed is sent; with it false the keyword list is sent.
  void run_keywords(bool ideas) {
    start_keyword_research(*app, *h.gui, ideas);
    ASSERT_TRUE(app->keyword_research_busy) << app->error.value_or("");
    ASSERT_TRUE(pump_until([&] { return !app->keyword_research_busy; }));
  }
  // Waits for the account refreshes still on their way, so none lands after the test.
  void settle() {
    // A fixed 100 ms wait followed by one poll of worker messages; a refresh that lands later than
    // that is not caught here.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    poll_worker_messages(*app, *h.gui);
  }
  void TearDown() override {
    // Settling is skipped when the fixture made no app.
    if (app) settle();
    StandInApp::TearDown();
  }
};

TEST_F(ResearchFlow, CompetitorResearchFromTheStarterToTheReportOnScreen) {
  sign_in_client();
  const std::string target = server::fake_video_id("lawn care", 3);
  // The target is given as a short link with a time part. The request body below carries only the
  // bare id.
  app->research_target_input = "https://youtu.be/" + target + "?t=5";
  app->research_country_code = "GB";
  app->research_top_count = 40;
  app->research_deep = true;
  // The History view and an old error are set first, to show that a start switches the view and
  // clears the error.
  app->research_view = ResearchView::History;
  app->error = "an older error";
  server->clear_recorded();

  // The whitespace around the query is trimmed in the request body. The field itself is replaced
  // by the report's query only when the reply comes in.
  app->research_query = "  lawn care \t";
  start_competitor_research(*app, *h.gui);
  EXPECT_TRUE(app->research_busy);
  EXPECT_FALSE(app->error);
  EXPECT_EQ(app->research_view, ResearchView::CompetitorAnalysis);
  EXPECT_EQ(app->research_query, "  lawn care \t");  // the field stays as typed until the reply
  // The start sees research_busy and returns, so exactly one POST is recorded below.
  start_competitor_research(*app, *h.gui);  // a second press while it runs: nothing
  ASSERT_TRUE(pump_until([&] { return !app->research_busy; }));

  const auto sent = requests_to("/v1/research");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // The body's keys come out in alphabetical order, country first and target last.
  EXPECT_EQ(sent[0].body, fmt::format(R"({{"country":"GB","deep":true,"depth":40,"query":"lawn care","target":"{}"}})",
                                      target));

  ASSERT_TRUE(app->research_report) << app->error.value_or("");
  const ResearchReport& r = *app->research_report;
  EXPECT_EQ(r.query, "lawn care");
  EXPECT_EQ(r.videos.size(), 40u);
  EXPECT_EQ(r.user_email, kClient);
  EXPECT_EQ(r.target_video_id, target);
  EXPECT_GE(r.target_rank, 4);
  EXPECT_EQ(app->research_query, "lawn care");
  EXPECT_EQ(app->research_country_code, "GB");
  // A finished run is added to the history list, under the report's id.
  ASSERT_EQ(app->research_history.size(), 1u);
  EXPECT_EQ(app->research_history[0].id, r.id);
  ASSERT_TRUE(app->status);
  EXPECT_EQ(app->status->text,
            fmt::format("Velmora Research: {} ranking videos analyzed \u00b7 {}", r.stats.results, r.stats.verdict));
  // The usage line catches up with the run.
  ASSERT_TRUE(pump_until([&] { return app->account && app->account->usage.research_today == 1; }));
}

TEST_F(ResearchFlow, ATargetThatIsNoVideoIsSentEmptyAndAnEmptyCountryKeepsThePick) {
  sign_in_client();
  // Text that names no video is sent as an empty target and raises no error.
  app->research_target_input = "my great video";
  server->clear_recorded();
  run_research("cats");
  const auto sent = requests_to("/v1/research");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0].body)["target"], "");
  EXPECT_FALSE(app->error);

  // A stored report without a country leaves the picker as it is.
  app->research_country_code = "JP";
  {
    // Under the server state's lock, the stored report is rewritten with an empty country. It
    // keeps its id and its owner.
    auto& st = server->state();
    std::lock_guard lk(st.mu);
    const int64_t id = app->research_report->id;
    const std::string owner = st.research.find(id)->account_id;
    json report = json::parse(*st.research.find(id)->report);
    report["country"] = "";
    st.research.add(id, owner, report.dump());
  }
  // Reopening the report by id fetches the rewritten copy.
  open_research_report(*app, *h.gui, app->research_report->id);
  ASSERT_TRUE(pump_until([&] { return !app->research_busy; }));
  EXPECT_EQ(app->research_country_code, "JP");
  // The report is already in the history, so opening it does not add it again.
  EXPECT_EQ(app->research_history.size(), 1u);  // already listed: not added twice
}

// Each case sets up the inputs and calls a starter. Each must leave exactly its message in the
// error, start nothing busy and send no request.
TEST_F(ResearchFlow, ValidationTextsAndNothingSent) {
  sign_in_client();
  server->clear_recorded();
  struct Case {
    std::function<void(App&)> set;
    std::function<void(App&, GuiContext&)> start;
    const char* text;
  };
  auto competitor = [](App& a, GuiContext& g) { start_competitor_research(a, g); };
  auto volume = [](App& a, GuiContext& g) { start_keyword_research(a, g, false); };
  auto ideas = [](App& a, GuiContext& g) { start_keyword_research(a, g, true); };
  std::string lines501;
  // There are 501 keywords, each followed by a blank line. Blank lines are not counted, so this is
  // 501, one over the limit.
  for (int i = 0; i < 501; ++i) lines501 += fmt::format("keyword {}\n\n", i);
  const Case cases[] = {
      {[](App& a) { a.research_query = " \t "; }, competitor, "Enter a YouTube search to research."},
      {[](App& a) {
         a.research_query = "cats";
         a.account->research_ready = false;
       },
       competitor, "Velmora Research isn't set up on the server yet."},
      {[](App& a) { a.keyword_list_text = "\n \r\n\t\n"; }, volume, "Enter keywords, one per line."},
      {[](App& a) { a.keyword_seed = "   "; }, ideas, "Enter a seed keyword to get ideas."},
      {[&](App& a) { a.keyword_list_text = lines501; }, volume, "Up to 500 keywords at a time."},
      {[&](App& a) {
         // A seed does not lift the list limit. The ideas mode still checks the 501 keywords in
         // the list.
         a.keyword_list_text = lines501;
         a.keyword_seed = "lawn";
       },
       ideas, "Up to 500 keywords at a time."},
  };
  // Every field that some case sets is reset before the next case, and research_ready is set back
  // to true, so no case inherits another's input.
  for (const Case& c : cases) {
    app->research_query.clear();
    app->keyword_list_text.clear();
    app->keyword_seed.clear();
    app->account->research_ready = true;
    app->error.reset();
    c.set(*app);
    c.start(*app, *h.gui);
    EXPECT_EQ(app->error.value_or(""), c.text);
    EXPECT_FALSE(app->research_busy);
    EXPECT_FALSE(app->keyword_research_busy);
  }
  // After settling, not a single request has reached either research path.
  settle();
  EXPECT_TRUE(requests_to("/v1/research").empty());
  EXPECT_TRUE(requests_to("/v1/research/keywords").empty());
}

TEST_F(ResearchFlow, ResearchGoesAheadWhileNoAccountIsLoaded) {
  sign_in_client();
  // With no account loaded, the research_ready check has nothing to refuse on, and the run goes
  // ahead.
  app->account.reset();  // the account refresh not answered yet
  run_research("dogs");
  EXPECT_TRUE(app->research_report);
}

TEST_F(ResearchFlow, KeywordVolumesThenIdeas) {
  sign_in_client();
  server->clear_recorded();
  // 500 lines are allowed; blank lines do not count, repeats are kept.
  std::string text;
  // There are 499 lines with leading spaces, CRLF endings and blank lines between them, plus a
  // repeat of "keyword 0". That makes 500 non-blank lines, each trimmed, with the repeat kept.
  for (int i = 0; i < 499; ++i) text += fmt::format("  keyword {}\r\n\n", i);
  text += "keyword 0";
  app->keyword_list_text = text;
  app->keyword_seed = "ignored in volume mode";
  run_keywords(false);
  auto sent = requests_to("/v1/research/keywords");
  ASSERT_EQ(sent.size(), 1u);
  json body = json::parse(sent[0].body);
  EXPECT_EQ(body["keywords"].size(), 500u);
  EXPECT_EQ(body["keywords"][0], "keyword 0");
  EXPECT_EQ(body["keywords"][499], "keyword 0");
  // In volume mode the seed is sent empty even though the field holds text. The limit 100 and the
  // country US are sent as well.
  EXPECT_EQ(body["seed"], "");
  EXPECT_EQ(body["limit"], 100);
  EXPECT_EQ(body["country"], "US");
  ASSERT_TRUE(app->keywords_result) << app->error.value_or("");
  EXPECT_EQ(app->keywords_result->volumes.size(), 500u);
  EXPECT_TRUE(app->keywords_result->ideas.empty());
  EXPECT_EQ(app->status->text, "Keyword data loaded for 500 keywords");
  // Among a few hundred rows some come without figures, as real data does.
  size_t without = 0;
  // This counts the rows that have neither a search volume nor monthly figures.
  for (const KeywordVolume& k : app->keywords_result->volumes) without += k.search_volume == 0 && k.monthly.empty();
  EXPECT_GT(without, 0u);

  server->clear_recorded();
  app->research_view = ResearchView::KeywordVolumeIdeas;
  // In ideas mode the list is ignored and sent as an empty array, and the seed is trimmed.
  app->keyword_list_text = "a\nb";
  app->keyword_seed = "  lawn care ";
  run_keywords(true);
  sent = requests_to("/v1/research/keywords");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"country":"US","keywords":[],"limit":100,"seed":"lawn care"})");
  ASSERT_TRUE(app->keywords_result);
  EXPECT_TRUE(app->keywords_result->volumes.empty());
  EXPECT_EQ(app->keywords_result->ideas.size(), 100u);
  EXPECT_EQ(app->status->text, "Keyword data loaded for 100 keywords");
  // The ideas view stays as it was, unlike a competitor run, which switches to its own view.
  EXPECT_EQ(app->research_view, ResearchView::KeywordVolumeIdeas);  // the view is not switched
}

TEST_F(ResearchFlow, AKeywordWarningGoesToTheBannerAndTheResultIsKept) {
  sign_in_client();
  // The list holds one short keyword and one of 90 characters. The result keeps a single volume
  // row and carries a warning.
  app->keyword_list_text = "short one\n" + std::string(90, 'k');
  run_keywords(false);
  ASSERT_TRUE(app->keywords_result);
  EXPECT_EQ(app->keywords_result->volumes.size(), 1u);
  ASSERT_TRUE(app->keywords_result->warning);
  EXPECT_EQ(app->error.value_or(""), *app->keywords_result->warning);
  // With one keyword the status uses the singular "keyword".
  EXPECT_EQ(app->status->text, "Keyword data loaded for 1 keyword");
}

TEST_F(ResearchFlow, FailuresKeepWhatIsShownAndRefusalsSignOut) {
  sign_in_client();
  run_research("first");
  const ResearchReport shown = *app->research_report;

  // A server error: the banner, the old report stays.
  server->push_fault({"/v1/research", 500, json("Research is down for a moment."), {}, "application/json", {}});
  run_research("second");
  EXPECT_EQ(app->error.value_or(""), "Research is down for a moment.");
  // The failed run leaves the report from the first run untouched.
  EXPECT_EQ(*app->research_report, shown);

  // An unreadable reply.
  server::Fault unreadable;
  unreadable.path = "/v1/research/keywords";
  unreadable.status = 200;
  // A null keyword cannot be read into the result. The error starts with "Unexpected server
  // response: ", and no result is stored.
  unreadable.body = R"({"volumes": [{"keyword": null}]})";
  server->push_fault(unreadable);
  app->keyword_list_text = "x";
  run_keywords(false);
  EXPECT_EQ(app->error.value_or("").rfind("Unexpected server response: ", 0), 0u) << app->error.value_or("");
  EXPECT_FALSE(app->keywords_result);

  // A refusal signs out with the server's words.
  server->push_fault({"/v1/research", 402, json("Your subscription ended."), {}, "application/json", {}});
  run_research("third");
  EXPECT_TRUE(app->config.auth_token.empty());
  EXPECT_EQ(app->sign_in_error.value_or(""), "Your subscription ended.");
}

TEST_F(ResearchFlow, TheHistoryLoadsOnceThenOnRefreshAndOpensStoredReports) {
  sign_in_client();
  run_research("alpha");
  run_research("beta");
  // The history is listed newest first, so the last entry is the alpha run.
  const int64_t alpha_id = app->research_history.back().id;
  // The history is cleared so that the next History frame loads it from the server.
  app->research_history.clear();
  server->clear_recorded();

  app->active_tab = MainTab::Research;
  app->research_view = ResearchView::History;
  h.frame(*app);
  // The first frame in the History view sets the requested flag. That flag is what keeps the later
  // frames from asking again.
  EXPECT_TRUE(app->research_history_requested);
  ASSERT_TRUE(pump_until([&] { return app->research_history.size() == 2; }));
  for (int i = 0; i < 3; ++i) h.frame(*app);
  EXPECT_EQ(requests_to("/v1/research?limit=100").size(), 1u);  // later frames ask nothing
  EXPECT_EQ(app->research_history[0].query, "beta");  // newest first

  // An explicit reload ignores the flag and asks once more.
  load_research_history(*app, *h.gui);  // the Refresh button
  EXPECT_TRUE(pump_until([&] { return requests_to("/v1/research?limit=100").size() == 2; }));
  settle();

  // A failed reload keeps the list.
  server->push_fault({"/v1/research", 503, json("Try later."), {}, "application/json", {}});
  load_research_history(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return app->error.has_value(); }));
  EXPECT_EQ(*app->error, "Try later.");
  EXPECT_EQ(app->research_history.size(), 2u);

  // Opening a stored report shows it; a second open while it is on its way does nothing.
  app->error.reset();
  server->clear_recorded();
  open_research_report(*app, *h.gui, alpha_id);
  EXPECT_TRUE(app->research_busy);
  // A second open and a competitor start, both while the open is busy, send nothing. So there is
  // one GET by id and no POST.
  open_research_report(*app, *h.gui, alpha_id);
  start_competitor_research(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return !app->research_busy; }));
  EXPECT_EQ(requests_to("/v1/research/" + std::to_string(alpha_id)).size(), 1u);
  EXPECT_TRUE(requests_to("/v1/research").empty());
  ASSERT_TRUE(app->research_report);
  EXPECT_EQ(app->research_report->query, "alpha");
  // Opening copies the stored report's query into the field. The history keeps its two entries.
  EXPECT_EQ(app->research_query, "alpha");
  EXPECT_EQ(app->research_history.size(), 2u);
}

TEST_F(ResearchFlow, AClientsReportOpenedByAnAdminStaysOutOfTheAdminsHistory) {
  // The client runs a research of their own.
  CloudConn client{server->base_url(), ""};
  auto me = api_sign_in(client, kClient, client_password);
  ASSERT_TRUE(me.ok()) << me.error().message;
  client.token = *me->token;
  auto theirs = api_research(client, ResearchRequest{"client topic", "US", 20, false, ""});
  ASSERT_TRUE(theirs.ok()) << theirs.error().message;

  sign_in(kAdmin, admin_password);
  // This id holds a space and "&". The admin request encodes them as "a%20b%26c" in the user
  // parameter.
  app->selected_client_id = "a b&c";
  server->clear_recorded();
  load_admin_research(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return requests_to("/v1/admin/research?limit=150&user=a%20b%26c").size() == 1; }));
  app->selected_client_id.reset();
  // With no client selected, the request carries only the limit of 150.
  load_admin_research(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return !app->admin_research_reports.empty(); }));
  EXPECT_EQ(requests_to("/v1/admin/research?limit=150").size(), 1u);

  app->active_tab = MainTab::Research;
  open_research_report(*app, *h.gui, theirs->id);
  ASSERT_TRUE(pump_until([&] { return !app->research_busy; }));
  ASSERT_TRUE(app->research_report);
  EXPECT_EQ(app->research_report->user_email, kClient);
  EXPECT_EQ(app->research_query, "client topic");
  // Opening a client's report leaves the admin's own history empty.
  EXPECT_TRUE(app->research_history.empty());

  // The admin's own run does enter it.
  run_research("admin topic");
  ASSERT_EQ(app->research_history.size(), 1u);
  EXPECT_EQ(app->research_history[0].query, "admin topic");
}

TEST_F(ResearchFlow, SignOutClearsTheAccountsResearch) {
  sign_in_client();
  run_research("private topic");
  app->keyword_list_text = "a";
  run_keywords(false);
  // The flag is set by hand so that its reset at sign-out can be seen.
  app->research_history_requested = true;
  ASSERT_TRUE(app->research_report && app->keywords_result && !app->research_history.empty());

  sign_out(*app, *h.gui);
  EXPECT_FALSE(app->research_report);
  EXPECT_FALSE(app->keywords_result);
  EXPECT_TRUE(app->research_history.empty());
  EXPECT_FALSE(app->research_history_requested);

  // The next account's first visit to the History view loads its own list.
  sign_in(kAdmin, admin_password);
  app->active_tab = MainTab::Research;
  app->research_view = ResearchView::History;
  server->clear_recorded();
  h.frame(*app);
  EXPECT_TRUE(app->research_history_requested);
  ASSERT_TRUE(pump_until([&] { return requests_to("/v1/research?limit=100").size() == 1; }));
}

TEST_F(ResearchFlow, AReportsRowsStartChecksOnlyForRealVideoIds) {
  std::vector<QaCheckStart> started;
  // The QA hook is replaced to record each start instead of running a check.
  app_hooks().start_qa_check = [&](App&, GuiContext&, const QaCheckStart& s) { started.push_back(s); };
  ResearchVideo v;
  v.rank = 7;
  v.type = "video";
  v.video_id = "dQw4w9WgXcQ";
  v.title = "A title";
  v.url = "https://www.youtube.com/shorts/dQw4w9WgXcQ";
  app->active_tab = MainTab::Research;
  // The Search tab's view-count order is set here, yet the start below uses Relevance.
  app->sort_order = SortOrder::ViewCount;  // a report's check ignores the Search tab's order

  run_qa_from_report(*app, *h.gui, v, "lawn care");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].video_id, "dQw4w9WgXcQ");
  EXPECT_EQ(started[0].rank, 7u);
  EXPECT_EQ(started[0].title, "A title");
  EXPECT_EQ(started[0].keyword, "lawn care");
  EXPECT_EQ(started[0].sort, SortOrder::Relevance);
  EXPECT_EQ(started[0].upload_filter, UploadFilter::AnyTime);
  EXPECT_FALSE(started[0].batch_row);
  EXPECT_EQ(started[0].source, QaSource::Youtube);

  // Tracking sets the target, the query, the Search tab and the status, and it starts no search.
  track_from_report(*app, v, "lawn care");
  EXPECT_EQ(app->target_input, v.url);
  EXPECT_EQ(app->query, "lawn care");
  EXPECT_EQ(app->active_tab, MainTab::Search);
  EXPECT_EQ(app->status->text, "Target set \u2014 press Search to track its rank.");
  EXPECT_FALSE(app->search_busy);  // no search starts

  // An address that names another video is not taken: the video's own watch address is.
  v.url = "https://www.youtube.com/watch?v=AAAAAAAAAAA";
  track_from_report(*app, v, "q");
  EXPECT_EQ(app->target_input, "https://www.youtube.com/watch?v=dQw4w9WgXcQ");

  // The ids here are empty, too short, with a bad character, one character too long, and a path.
  // None starts a check or changes the target; each sets the same error.
  for (const char* bad : {"", "short", "dQw4w9WgXc!", "dQw4w9WgXcQQ", "../../x/y/z"}) {
    app->target_input = "kept";
    app->error.reset();
    v.video_id = bad;
    run_qa_from_report(*app, *h.gui, v, "q");
    track_from_report(*app, v, "q");
    EXPECT_EQ(started.size(), 1u) << bad;
    EXPECT_EQ(app->target_input, "kept") << bad;
    EXPECT_EQ(app->error.value_or(""), "This video has no valid YouTube video ID.") << bad;
  }
}

TEST_F(ResearchFlow, ResearchingAKeywordTakesItIntoTheSearchField) {
  sign_in_client();
  app->research_view = ResearchView::KeywordVolumeIdeas;
  // Researching a keyword puts it into the field, starts a run and switches to the competitor
  // view.
  research_keyword(*app, *h.gui, "best lawn mower");
  EXPECT_EQ(app->research_query, "best lawn mower");
  EXPECT_TRUE(app->research_busy);
  EXPECT_EQ(app->research_view, ResearchView::CompetitorAnalysis);
  ASSERT_TRUE(pump_until([&] { return !app->research_busy; }));

  // While a research runs, the keyword only goes into the field.
  app->research_busy = true;
  app->research_view = ResearchView::KeywordVolumeIdeas;
  research_keyword(*app, *h.gui, "lawn edging");
  EXPECT_EQ(app->research_query, "lawn edging");
  EXPECT_EQ(app->research_view, ResearchView::KeywordVolumeIdeas);
  app->research_busy = false;
}

}  // namespace
}  // namespace vm
