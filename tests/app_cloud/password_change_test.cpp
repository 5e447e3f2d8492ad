// Work in flight while the user changes the password: the server refuses the token the change
// replaced, and the work is sent once more with the new one, so it ends as it would have
// (a search with its results and History entry, a QA check with its report from the same
// job). Only a refusal of the current token ends it, with its message.
#include <gtest/gtest.h>

#include <functional>

#include "app_cloud/app_cloud.h"
#include "stand_in_press.h"

namespace vm {
namespace {

class PasswordChange : public test::StandInPress {
 protected:
  void SetUp() override {
    StandInPress::SetUp();
    sign_in_to_cloud();
    QaReport r;
    r.video_id = "abcdefghijk";
    r.title = "Checked before";
    r.passed = true;
    app->config.qa_reports = {r};
  }
  int held() {
    std::lock_guard lk(server->state().mu);
    return server->state().held_now;
  }
  // The Settings tab's password change, as typed and pressed; waits for its reply.
  testing::AssertionResult change_password() {
    if (auto r = pointer->click("Settings"); !r) return r;
    const std::string fresh = test::random_secret();
    if (auto r = pointer->type("current", client_password); !r) return r;
    if (auto r = pointer->type("new (8+ characters)", fresh); !r) return r;
    if (auto r = pointer->click("Update"); !r) return r;
    if (!pump_until([&] { return !app->password_busy; })) return testing::AssertionFailure() << "no reply";
    if (!app->status || app->status->text != "Password changed. Other devices were signed out.")
      return testing::AssertionFailure() << app->error.value_or("no status");
    client_password = fresh;
    return testing::AssertionSuccess();
  }
  // The bearer tokens of the requests of that method and path, in the order received.
  std::vector<std::string> tokens_of(std::string_view method, std::string_view path) {
    std::vector<std::string> out;
    for (const auto& r : server->recorded()) {
      if (r.method != method || r.path != path) continue;
      const auto auth = r.headers.find("Authorization");
      out.push_back(auth == r.headers.end() ? std::string() : auth->second);
    }
    return out;
  }
  std::string bearer() const { return "Bearer " + app->config.auth_token; }
};

// A search held at the server while the password changes ends with its results and its
// History entry; when the server then refuses the new token too, that refusal ends it.
TEST_F(PasswordChange, ASearchRunningMeanwhileIsSentAgainWithTheNewToken) {
  struct Case {
    const char* name;
    bool refuse_new_token;
  };
  for (const Case c : {Case{"the new token is taken", false}, Case{"the new token is refused too", true}}) {
    SCOPED_TRACE(c.name);
    server->set_holds(3'600'000, 0);  // searches wait until released
    server->clear_recorded();
    app->config.history.clear();
    app->active_tab = MainTab::Search;
    h.frame(*app);
    ASSERT_TRUE(pointer->type(app->query.empty() ? "lofi hip hop radio, best budget phone 2025..." : app->query,
                              "lofi beats"));
    ASSERT_TRUE(pointer->click("Search & Find"));
    ASSERT_TRUE(pump_until([&] { return held() == 1; }));
    const std::string before = bearer();
    ASSERT_TRUE(change_password());
    EXPECT_TRUE(app->search_busy);
    if (c.refuse_new_token) change_account(kClient, [](server::Account& a) { a.status = "suspended"; });
    server->set_holds(0, 0);
    server->release_holds();
    ASSERT_TRUE(pump_until([&] { return !app->search_busy; }));

    const std::vector<std::string> sent = tokens_of("POST", "/v1/search");
    if (!c.refuse_new_token) {
      EXPECT_EQ(sent, (std::vector<std::string>{before, bearer()}));  // once more, with the new token
      EXPECT_FALSE(app->error) << *app->error;
      EXPECT_EQ(app->last_query, "lofi beats");
      EXPECT_FALSE(app->results.empty());
      ASSERT_EQ(app->config.history.size(), 1u);
      EXPECT_EQ(app->config.history.front().query, "lofi beats");
      EXPECT_FALSE(app->config.auth_token.empty());
    } else {
      EXPECT_EQ(sent.size(), 2u);
      EXPECT_TRUE(app->config.auth_token.empty());  // signed out, saying why
      EXPECT_EQ(app->sign_in_error.value_or(""), "Your account is suspended. Contact your administrator.");
      EXPECT_TRUE(app->config.history.empty());
    }
  }
}

// A QA check whose job runs while the password changes: its next poll is refused, and the
// check goes on polling the same job with the new token (no second check is started).
TEST_F(PasswordChange, AQaCheckRunningMeanwhileGoesOnPollingItsJob) {
  server->set_holds(0, 3'600'000);  // jobs run until released
  app->active_tab = MainTab::QaChecks;
  h.frame(*app);
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Re-run QA"));
  ASSERT_TRUE(pump_until([&] { return app->config.pending_qa_jobs.size() == 1; }));
  const std::string job = app->config.pending_qa_jobs[0].job_id;
  ASSERT_TRUE(change_password());
  // The poll with the replaced token is refused; the check polls on with the new one.
  ASSERT_TRUE(pump_until([&] {
    const std::vector<std::string> polls = tokens_of("GET", "/v1/qa-jobs/" + job);
    return !polls.empty() && polls.back() == bearer();
  }));
  EXPECT_EQ(app->qa_in_flight.count("abcdefghijk"), 1u);  // still running
  server->set_holds(0, 0);
  server->release_holds();
  ASSERT_TRUE(qa_checks_done());

  EXPECT_FALSE(app->error) << *app->error;
  EXPECT_EQ(tokens_of("POST", "/v1/qa").size(), 1u);
  ASSERT_EQ(app->config.qa_reports.size(), 2u);
  EXPECT_EQ(app->config.qa_reports.front().video_id, "abcdefghijk");
  EXPECT_NE(app->config.qa_reports.front().id, 0);  // the server's report, not the one stored before
  EXPECT_TRUE(app->config.pending_qa_jobs.empty());
  EXPECT_FALSE(app->config.auth_token.empty());
}

}  // namespace
}  // namespace vm
