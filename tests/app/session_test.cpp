#include "app/session.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/batch.h"
#include "app/pump.h"
#include "harness.h"

namespace vm {
namespace {

CloudError refused(uint16_t status, std::string message) {
  return CloudError{std::move(message), status, status == 401};
}

Me account(std::string email, std::string token) {
  Me me;
  me.token = std::move(token);
  me.user.email = std::move(email);
  me.cloud_ready = true;
  return me;
}

// A signed-in App; a user sign-out tells a closed loopback port.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_app_hooks();
    app = create_app(*h.gui);
    app->config.api_url = "http://127.0.0.1:9";
    app->config.auth_token = "tok";
    app->config.last_email = "first@example.com";
    app->account = account("first@example.com", "");
  }
  void pump() { poll_worker_messages(*app, *h.gui); }
  bool signed_in() const { return !app->config.auth_token.empty(); }

  test::ConfigHome home;
  test::Headless h;
  std::unique_ptr<App> app;
};

// The refusal rule, applied through the App: what signs out and what goes to the banner.
TEST_F(Session, ServerFailuresSignOutOnlyOnARefusal) {
  struct Case {
    CloudError error;
    bool signs_out;
  };
  const Case cases[] = {
      {refused(401, "Your session has ended. Please sign in again."), true},
      {refused(401, "anything at all"), true},
      {refused(402, "Your subscription ended on 2024-01-31."), true},
      {refused(403, "Your account is suspended. Contact your administrator."), true},
      {refused(403, "Account Suspended"), false},  // the word is matched as written
      {refused(403, "This needs an administrator account."), false},
      {refused(429, "Today's search limit (500) is used up."), false},
      {refused(500, "suspended"), false},
      {refused(0, "The Velmora server took too long to respond. Try again."), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.message + " / " + std::to_string(c.error.status));
    app->config.auth_token = "tok";
    app->error.reset();
    app->sign_in_error.reset();
    handle_cloud_error(*app, *h.gui, c.error);
    EXPECT_EQ(!signed_in(), c.signs_out);
    if (c.signs_out) {
      EXPECT_EQ(app->sign_in_error, c.error.message);  // shown on the sign-in card
      EXPECT_FALSE(app->error);
    } else {
      EXPECT_EQ(app->error, c.error.message);
      EXPECT_FALSE(app->sign_in_error);
    }
  }
}

TEST_F(Session, FailedSearchTextsSignOutOnTheirPhrases) {
  const std::pair<const char*, bool> cases[] = {
      {"Please sign in to use Velmora Cloud.", true},
      {"please sign in to use Velmora Cloud.", false},
      {"please sign in: your subscription ended on 2024-01-31.", true},
      {"Your session has ended. Please sign in again.", true},
      {"Your account is suspended. Contact your administrator.", true},
      {"Your Account Is Suspended.", false},
      {"YouTube returned HTTP 429 in Direct mode.", false},
      {"", false},
  };
  for (const auto& [text, signs_out] : cases) {
    SCOPED_TRACE(text);
    app->config.auth_token = "tok";
    app->error.reset();
    app->search_busy = true;
    app->sender.send(SearchFinished{fail(text)});
    pump();
    EXPECT_FALSE(app->search_busy);
    EXPECT_EQ(!signed_in(), signs_out);
    EXPECT_EQ(app->error.has_value(), !signs_out);
  }
}

TEST_F(Session, SignOutEndsTheSessionAndKeepsWhatTheUserOwns) {
  app->sign_in_email = "first@example.com";
  app->sign_in_password = "typed";
  app->sign_in_notice = "notice";
  app->error = "banner";
  app->active_tab = MainTab::Settings;
  app->results.resize(3);
  const uint64_t before = app->session;
  sign_out(*app, *h.gui);
  EXPECT_FALSE(signed_in());
  EXPECT_GT(app->session, before);
  EXPECT_TRUE(load_config().auth_token.empty());
  EXPECT_FALSE(app->account);
  EXPECT_TRUE(app->sign_in_password.empty());
  EXPECT_FALSE(app->sign_in_error);  // a user sign-out has no reason
  EXPECT_EQ(app->sign_in_email, "first@example.com");
  EXPECT_EQ(app->sign_in_notice, "notice");
  EXPECT_FALSE(app->error);  // the session's failure went with it
  EXPECT_EQ(app->results.size(), 3u);
  EXPECT_EQ(app->active_tab, MainTab::Search);

  // The settings file's failure is no session's: it stays.
  app->config.auth_token = "tok";
  show_action_error(*app, kSettingsFileAction, "file banner");
  sign_out(*app, *h.gui);
  EXPECT_EQ(app->error, "file banner");
}

// Replies that outlive their session change nothing but the end of their work.
TEST_F(Session, ALatePasswordChangeDoesNotSignBackIn) {
  const WorkerLink<AppMessage> link = app->link(*h.gui);
  app->password_busy = true;
  sign_out(*app, *h.gui, std::string("Your session has ended. Please sign in again."));
  link.post(PasswordChanged{std::string("fresh-token")});
  pump();
  EXPECT_FALSE(signed_in());
  EXPECT_TRUE(load_config().auth_token.empty());
  EXPECT_FALSE(app->password_busy);
  EXPECT_FALSE(app->status);
}

TEST_F(Session, ALateRefusalDoesNotSignOutTheNextUser) {
  const WorkerLink<AppMessage> first = app->link(*h.gui);
  app->search_busy = true;
  app->qa_in_flight.insert("vid00000001");
  app->running_schedule_id = "sched_1";
  sign_out(*app, *h.gui, std::string("signed out"));
  app->sender.send(SignInFinished{account("second@example.com", "second-token")});
  pump();
  ASSERT_TRUE(signed_in());

  first.post(AccountLoaded{Err{refused(401, "Your session has ended. Please sign in again.")}});
  first.post(SearchFinished{fail("Your session has ended. Please sign in again.")});
  first.post(QaCheckFinished{"vid00000001", std::nullopt, Err{refused(401, "Please sign in again.")}});
  first.post(ScheduleRunEnded{"sched_1", "Schedule stopped"});
  pump();
  EXPECT_EQ(app->config.auth_token, "second-token");
  EXPECT_EQ(app->account->user.email, "second@example.com");
  EXPECT_FALSE(app->error);
  // The work of the old session is over: nothing stays busy or spinning.
  EXPECT_FALSE(app->search_busy);
  EXPECT_TRUE(app->qa_in_flight.empty());
  EXPECT_FALSE(app->running_schedule_id);
  EXPECT_EQ(app->status->text, "Signed in as second@example.com");

  // The same refusal from the current session does sign out.
  app->link(*h.gui).post(AccountLoaded{Err{refused(401, "Your session has ended. Please sign in again.")}});
  pump();
  EXPECT_FALSE(signed_in());
}

// A password change replaces the token within the session; work still running with the
// old one is refused by the server, and that refusal must not sign the user out.
TEST_F(Session, ARefusalOfTheReplacedTokenEndsOnlyItsWork) {
  const std::string ended = "Your session has ended. Please sign in again.";
  struct Case {
    const char* name;
    std::function<AppMessage()> message;
    std::function<void(App&)> start;  // what the work set going
    std::function<bool(const App&)> over;
  };
  const Case cases[] = {
      {"account refresh", [&] { return AccountLoaded{Err{refused(401, ended)}}; }, [](App&) {},
       [](const App& a) { return a.account.has_value(); }},
      {"automatic QA check", [&] { return QaCheckFinished{"vid00000001", std::nullopt, Err{refused(401, ended)}}; },
       [](App& a) { a.qa_in_flight.insert("vid00000001"); }, [](const App& a) { return a.qa_in_flight.empty(); }},
      {"key save", [&] { return OwnKeyResult{Err{refused(401, ended)}}; }, [](App& a) { a.own_key_busy = true; },
       [](const App& a) { return !a.own_key_busy; }},
      {"DataForSEO save", [&] { return DataForSeoKeyResult{Err{refused(402, "Your subscription ended.")}}; },
       [](App& a) { a.dfs_key_busy = true; }, [](const App& a) { return !a.dfs_key_busy; }},
      {"research", [&] { return ResearchFinished{Err{refused(403, "Your account is suspended.")}}; },
       [](App& a) { a.research_busy = true; }, [](const App& a) { return !a.research_busy; }},
      {"cloud search", [&] { return SearchFinished{fail(ended)}; }, [](App& a) { a.search_busy = true; },
       [](const App& a) { return !a.search_busy; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->config.auth_token = "old-token";
    app->error.reset();
    app->sign_in_error.reset();
    const WorkerLink<AppMessage> before = app->link(*h.gui);  // the work starts with the old token
    c.start(*app);
    app->password_busy = true;
    before.post(PasswordChanged{std::string("new-token")});
    before.post(c.message());
    pump();
    EXPECT_EQ(app->config.auth_token, "new-token");
    EXPECT_FALSE(app->sign_in_error);
    EXPECT_FALSE(app->error);
    EXPECT_TRUE(c.over(*app));

    // Refused with the current token, the same reply signs out.
    c.start(*app);
    app->link(*h.gui).post(c.message());
    pump();
    EXPECT_FALSE(signed_in());
    EXPECT_EQ(app->sign_in_error.has_value(), true);
    app->account = account("first@example.com", "");
  }
}

// Sign-out ends every wait of the session at once, not when its reply comes (research can
// take minutes); the late replies then leave the next session's own waits alone.
TEST_F(Session, SignOutEndsEveryWaitAndTheLateRepliesLeaveTheNextSessionAlone) {
  struct Case {
    const char* name;
    std::function<void(App&)> start;  // what the work set going
    std::function<bool(const App&)> waiting;
    std::function<AppMessage()> late;
  };
  const CloudError ended = refused(401, "Your session has ended. Please sign in again.");
  QaReport report;
  report.id = 5;
  report.video_id = "vid00000001";
  const Case cases[] = {
      {"search", [](App& a) { a.search_busy = true; }, [](const App& a) { return a.search_busy; },
       [] { return SearchFinished{fail("Network error")}; }},
      {"research", [](App& a) { a.research_busy = true; }, [](const App& a) { return a.research_busy; },
       [&] { return ResearchFinished{Err{ended}}; }},
      {"keyword research", [](App& a) { a.keyword_research_busy = true; },
       [](const App& a) { return a.keyword_research_busy; }, [&] { return KeywordsFinished{Err{ended}}; }},
      {"key save", [](App& a) { a.own_key_busy = true; }, [](const App& a) { return a.own_key_busy; },
       [&] { return OwnKeyResult{Err{ended}}; }},
      {"DataForSEO save", [](App& a) { a.dfs_key_busy = true; }, [](const App& a) { return a.dfs_key_busy; },
       [&] { return DataForSeoKeyResult{Err{ended}}; }},
      {"password change", [](App& a) { a.password_busy = true; }, [](const App& a) { return a.password_busy; },
       [&] { return PasswordChanged{Err{ended}}; }},
      {"report download", [](App& a) { a.qa_report_loading = true; },
       [](const App& a) { return a.qa_report_loading; }, [&] { return QaReportLoaded{Err{ended}}; }},
      {"admin action", [](App& a) { a.admin_busy = true; }, [](const App& a) { return a.admin_busy; },
       [&] { return AdminActionFinished{Err{ended}}; }},
      {"admin reports", [](App& a) { a.admin_qa_loading = true; }, [](const App& a) { return a.admin_qa_loading; },
       [&] { return AdminQaReportsLoaded{Err{ended}}; }},
      {"QA check", [](App& a) { a.qa_in_flight.insert("vid00000001"); },
       [](const App& a) { return a.qa_in_flight.count("vid00000001") == 1; },
       [&] { return QaCheckFinished{"vid00000001", std::nullopt, report}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->config.auth_token = "tok";
    const WorkerLink<AppMessage> old = app->link(*h.gui);
    c.start(*app);
    sign_out(*app, *h.gui, std::string("signed out"));
    EXPECT_FALSE(c.waiting(*app));  // at once

    // The next account signs in and sets the same work going; the old reply changes none of it.
    SignInFinished in{account("first@example.com", "tok2")};
    apply_sign_in_finished(*app, *h.gui, in);
    c.start(*app);
    old.post(c.late());
    pump();
    EXPECT_TRUE(c.waiting(*app));
    EXPECT_TRUE(signed_in());
    EXPECT_FALSE(app->error);
  }
  // The QA report that came late is the user's record all the same.
  ASSERT_EQ(app->config.qa_reports.size(), 1u);
  EXPECT_EQ(app->config.qa_reports[0].id, 5);
}

// A QA report is the user's record whoever is signed in when it comes: a single check's is
// kept as a batch check's is; only a refusal of the ended session is dropped.
TEST_F(Session, QaReportsThatArriveAfterASignOutAreKept) {
  const WorkerLink<AppMessage> first = app->link(*h.gui);
  app->qa_in_flight = {"vid00000001", "vid00000002", "vid00000003"};
  app->batch_qa_rows = {BatchQaRow{"vid00000004", "", BatchQaRunning{}}};
  sign_out(*app, *h.gui, std::string("signed out"));
  auto report = [](int64_t id, std::string video_id) {
    QaReport r;
    r.id = id;
    r.video_id = std::move(video_id);
    r.passed = true;
    return r;
  };
  first.post(QaCheckFinished{"vid00000001", std::nullopt, report(11, "vid00000001")});
  first.post(BatchQaResult{0, report(14, "vid00000004")});
  first.post(QaCheckFinished{"vid00000002", std::nullopt, Err{CloudError{"The check timed out.", 504, false}}});
  first.post(QaCheckFinished{"vid00000003", std::nullopt, Err{refused(401, "Please sign in again.")}});
  pump();
  std::vector<int64_t> ids;
  for (const QaReport& r : app->config.qa_reports) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<int64_t>{14, 11}));
  EXPECT_EQ(load_config().qa_reports.size(), 2u);  // saved
  EXPECT_EQ(app->status->text, "vid00000001: QA passed \u00b7 0 checks ok");
  // The failures of the ended session tell nothing: not the next user's to read.
  EXPECT_FALSE(app->error);
  EXPECT_TRUE(app->qa_in_flight.empty());
  EXPECT_EQ(app->sign_in_error, "signed out");
}

// A QA report belongs to the account that asked for it, whichever worker brings it. One that
// comes once that account signed out is stored only when it is signed in again; until then
// it waits as that account's pending job, and the account signed in meanwhile is shown
// nothing of it.
TEST_F(Session, AQaReportIsFiledForTheAccountThatAskedForIt) {
  const std::string first = "first@example.com", job = "job-21", video = "vid00000021";
  using Make = std::function<AppMessage(QaReport, QaReportOwner)>;
  struct Kind {
    const char* name;
    Make message;
    bool of_no_session;  // a pending job's look posts as a record of no session
  };
  const Kind kinds[] = {
      {"single check",
       [](QaReport r, QaReportOwner o) {
         std::string v = r.video_id;
         return QaCheckFinished{v, std::nullopt, std::move(r), 0, std::move(o)};
       },
       false},
      {"batch QA", [](QaReport r, QaReportOwner o) { return BatchQaResult{0, std::move(r), {}, std::move(o)}; }, false},
      {"schedule run", [](QaReport r, QaReportOwner o) { return ScheduledQaReport{std::move(r), std::move(o)}; },
       false},
      {"pending job looked at",
       [](QaReport r, QaReportOwner o) {
         std::string v = r.video_id;
         return QaJobLooked{o.job_id, v, std::move(r), false, o.email};
       },
       true},
  };
  struct When {
    const char* name;
    const char* signed_in_as;  // nullptr: nobody
    bool stored;
  };
  const When whens[] = {
      {"another account is signed in", "second@example.com", false},
      {"nobody is signed in", nullptr, false},
      {"its account is signed in again", "first@example.com", true},
  };
  QaReport report;
  report.id = 21;
  report.video_id = video;
  report.passed = true;
  report.user_email = first;
  for (const Kind& k : kinds) {
    for (const When& w : whens) {
      SCOPED_TRACE(std::string(k.name) + ", " + w.name);
      SignInFinished back{account(first, "tok")};
      apply_sign_in_finished(*app, *h.gui, back);
      app->config.qa_reports.clear();
      app->status.reset();
      app->batch_qa_rows = {BatchQaRow{video, "", BatchQaRunning{}}};
      // As the worker's QaJobTaken left it.
      app->config.pending_qa_jobs = {{job, video, first}};
      app->qa_jobs_watched = {job};
      const WorkerLink<AppMessage> link = k.of_no_session ? app->unbound_link(*h.gui) : app->link(*h.gui);
      sign_out(*app, *h.gui, std::string("signed out"));
      if (w.signed_in_as) {
        SignInFinished in{account(w.signed_in_as, "tok2")};
        apply_sign_in_finished(*app, *h.gui, in);
      }
      auto status_text = [&] { return app->status ? app->status->text : std::string(); };
      const std::string status = status_text();
      link.post(k.message(report, QaReportOwner{first, job}));
      pump();
      flush_config_saves();
      EXPECT_TRUE(app->qa_jobs_watched.empty());
      EXPECT_FALSE(app->error);
      const bool batch = std::string_view(k.name) == "batch QA";
      if (w.stored) {
        ASSERT_EQ(app->config.qa_reports.size(), 1u);
        EXPECT_EQ(app->config.qa_reports[0].id, 21);
        EXPECT_TRUE(app->config.pending_qa_jobs.empty());
        EXPECT_TRUE(load_config().pending_qa_jobs.empty());
        if (batch) {
          EXPECT_TRUE(std::holds_alternative<BatchQaDone>(app->batch_qa_rows[0].state));
        }
      } else {
        EXPECT_TRUE(app->config.qa_reports.empty());
        const std::vector<PendingQaJob> kept = {{job, video, first}};
        EXPECT_EQ(app->config.pending_qa_jobs, kept);
        EXPECT_EQ(load_config().pending_qa_jobs, kept);
        EXPECT_EQ(status_text(), status);  // nothing of it on the status line
        if (batch) {
          EXPECT_EQ(app->batch_qa_rows[0].state, BatchQaState{BatchQaFailed{std::string(kQaReportAfterSignInText)}});
          EXPECT_EQ(app->batch_qa_rows[0].open_job, job);
        }
      }
    }
  }
}

TEST_F(Session, MessagesOfNoSessionAreAlwaysApplied) {
  const WorkerLink<AppMessage> pictures = app->unbound_link(*h.gui);
  sign_out(*app, *h.gui, std::string("signed out"));
  ColorImage img;
  img.width = img.height = 1;
  img.rgba = {1, 2, 3, 255};
  pictures.post(ThumbnailLoaded{"vid00000001", img});
  pump();
  EXPECT_EQ(app->thumbnails.slots.count("vid00000001"), 1u);
}

TEST_F(Session, SignInStartsANewSessionOnlyWithAToken) {
  sign_out(*app, *h.gui, std::string("signed out"));
  const uint64_t out = app->session;
  app->sender.send(SignInFinished{account("first@example.com", "")});
  pump();
  EXPECT_EQ(app->session, out);
  EXPECT_EQ(app->sign_in_error, "The server didn't return a session. Try again.");
  app->sender.send(SignInFinished{account("first@example.com", "t")});
  pump();
  EXPECT_GT(app->session, out);
}

TEST(CloudGuard, CloudNeedsAStoredToken) {
  AppConfig c = app_config_default();
  c.provider = Provider::Cloud;
  c.auth_token = "";
  EXPECT_EQ(cloud_sign_in_required(c), "Sign in to use Velmora Cloud.");
  c.auth_token = " \t";
  EXPECT_EQ(cloud_sign_in_required(c), "Sign in to use Velmora Cloud.");
  c.auth_token = "tok";
  EXPECT_FALSE(cloud_sign_in_required(c));
  c.provider = Provider::Direct;
  c.auth_token = "";
  EXPECT_FALSE(cloud_sign_in_required(c));
}

}  // namespace
}  // namespace vm
