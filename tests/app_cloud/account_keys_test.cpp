// The Settings tab's account card, password change and own-key cards: the figures the card
// prints, every action against the stand-in server from its starter through the worker
// and the pump to the account refresh that follows, and headless frames of the cards in
// each state. Typed secrets never reach the screen, the configuration file, the status
// line, the banner or the stand-in's log.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>


#include "app/session.h"
#include "app_cloud/account_card.h"
#include "app_cloud/app_cloud.h"
#include "app_cloud/own_keys.h"
#include "app_cloud/sign_in.h"
#include "cloud/api.h"
#include "cloud/device.h"
#include "platform/files.h"
#include "platform/open_url.h"
#include "platform/utf8.h"
#include "stand_in_app.h"

namespace vm {
namespace {

using test::has;

// ---- The figures ----

TEST(AccountFigures, LimitsSetZeroOrAbsent) {
  Me me;
  me.user.plan = "Pro";
  me.user.role = "Admin";  // not exactly "admin"
  me.usage = MeUsage{3, 1, 0, 40, 7, 2, 1};
  auto rows = account_rows(me, "DESK-7", "https://api.velmora.test");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"Plan:", "Pro"}));
  EXPECT_EQ(rows[1].first, "Used today:");
  EXPECT_EQ(rows[1].second,
            "3 / unlimited cloud searches \u00b7 1 / unlimited QA checks \u00b7 0 / unlimited Velmora Research runs");
  EXPECT_EQ(rows[2].second,
            "40 / unlimited cloud searches \u00b7 7 / unlimited QA checks \u00b7 2 / unlimited Velmora Research runs");
  EXPECT_EQ(rows[3], (std::pair<std::string, std::string>{"Computers:", "1 of unlimited in use (this one: DESK-7)"}));
  EXPECT_EQ(rows[4], (std::pair<std::string, std::string>{"Server:", "https://api.velmora.test"}));

  me.user.role = "admin";
  me.user.paid_until = "2027-03-31";
  me.limits = MeLimits{500, 0, 20, 10000, 300, 100, 2};
  rows = account_rows(me, "", "https://ops:hunter2@api.velmora.test:8443");
  EXPECT_EQ(rows[4].second, "https://api.velmora.test:8443");
  EXPECT_EQ(rows[0].second, "Pro \u00b7 Admin \u00b7 paid through 2027-03-31");
  EXPECT_EQ(rows[1].second, "3 / 500 cloud searches \u00b7 1 / 0 QA checks \u00b7 0 / 20 Velmora Research runs");
  EXPECT_EQ(rows[2].second, "40 / 10000 cloud searches \u00b7 7 / 300 QA checks \u00b7 2 / 100 Velmora Research runs");
  EXPECT_EQ(rows[3].second, "1 of 2 in use (this one: )");
}

TEST(AccountFigures, PasswordLengthCountsCharactersNotBytes) {
  EXPECT_EQ(utf8_char_count(""), 0u);
  EXPECT_EQ(utf8_char_count("        "), 8u);
  EXPECT_EQ(utf8_char_count("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"), 7u);  // 14 bytes
  EXPECT_EQ(utf8_char_count("\U0001F511abc"), 4u);
}

TEST(KeyPills, FollowTheStateTheServerReports) {
  EXPECT_EQ(scrapeless_pill(std::nullopt), (KeyPill{"Using Velmora's key", 3, 12}));
  EXPECT_EQ(scrapeless_pill(OwnKey{}), (KeyPill{"Using Velmora's key", 3, 12}));
  EXPECT_EQ(scrapeless_pill(OwnKey{true, false, "9f3c", false}), (KeyPill{"Saved (off) \u00b7 ends in 9f3c", 3, 12}));
  EXPECT_EQ(scrapeless_pill(OwnKey{true, true, "9f3c", true}), (KeyPill{"In use \u00b7 ends in 9f3c", 14, 16}));
  EXPECT_EQ(dfs_pill(std::nullopt), (KeyPill{"Using Velmora's account", 3, 12}));
  EXPECT_EQ(dfs_pill(OwnDfsKey{true, true, "op\u2026", false}), (KeyPill{"Saved (off) \u00b7 op\u2026", 3, 12}));
  EXPECT_EQ(dfs_pill(OwnDfsKey{true, true, "op\u2026", true}), (KeyPill{"In use \u00b7 op\u2026", 14, 16}));
}

// ---- Against the stand-in ----

class AccountKeys : public test::StandInApp {
 protected:
  void SetUp() override {
    StandInApp::SetUp();
    install_app_cloud();
    {
      std::lock_guard lk(server->state().mu);
      server->state().log = [this](const std::string& line) {
        std::lock_guard l(log_mu);
        log += line + "\n";
      };
    }
    app->sign_in_email = kClient;
    app->sign_in_password = client_password;
    start_sign_in(*app, *h.gui);
    ASSERT_TRUE(pump_until([&] { return !app->sign_in_busy; }));
    ASSERT_TRUE(app->account) << app->sign_in_error.value_or("");
    app->active_tab = MainTab::Settings;
  }
  void allow_own_keys(bool allow = true) {
    std::lock_guard lk(server->state().mu);
    server->state().allow_own_keys = allow;
  }
  void service_answers(std::optional<std::string> refuse, std::string balance_form = "number") {
    std::lock_guard lk(server->state().mu);
    server->state().refuse_own_keys = std::move(refuse);
    server->state().dfs_balance_form = std::move(balance_form);
  }
  // Drops the account so that the refresh after an action is seen arriving.
  void forget_account() { app->account.reset(); }
  bool pump_account() { return pump_until([&] { return app->account.has_value(); }); }
  // The last request to the path, as the server received it.
  std::optional<server::RecordedRequest> last_to(std::string_view method, std::string_view path) {
    std::optional<server::RecordedRequest> found;
    for (auto& r : server->recorded())
      if (r.method == method && r.path == path) found = r;
    return found;
  }
  // Every place a secret must never reach.
  void expect_nowhere(const std::string& secret) {
    flush_config_saves();
    EXPECT_EQ(read_file(home.file()).value().find(secret), std::string::npos);
    if (app->status) {
      EXPECT_EQ(app->status->text.find(secret), std::string::npos);
    }
    if (app->error) {
      EXPECT_EQ(app->error->find(secret), std::string::npos);
    }
    EXPECT_FALSE(has(h.frame_text(*app), secret));
    std::lock_guard l(log_mu);
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
  }

  std::mutex log_mu;
  std::string log;
};

TEST_F(AccountKeys, PasswordChangeTakesTheNewTokenAndEmptiesTheFields) {
  const std::string old_token = app->config.auth_token;
  const std::string next = test::random_secret();
  app->current_password = client_password;
  app->new_password = next;
  start_change_password(*app, *h.gui);
  EXPECT_TRUE(app->password_busy);
  start_change_password(*app, *h.gui);  // a second press while it runs sends nothing more
  ASSERT_TRUE(pump_until([&] { return !app->password_busy; }));
  EXPECT_EQ(app->status->text, "Password changed. Other devices were signed out.");
  EXPECT_FALSE(app->error);
  EXPECT_TRUE(app->current_password.empty());
  EXPECT_TRUE(app->new_password.empty());
  ASSERT_FALSE(app->config.auth_token.empty());
  EXPECT_NE(app->config.auth_token, old_token);
  EXPECT_EQ(load_config().auth_token, app->config.auth_token);
  // The old session is over, the new one works, and the new password signs in.
  EXPECT_TRUE(api_me(CloudConn{server->base_url(), old_token}).error().unauthorized);
  EXPECT_TRUE(api_me(cloud_client_from_config(app->config)).ok());
  EXPECT_TRUE(api_sign_in(CloudConn{server->base_url(), ""}, kClient, next).ok());
  size_t sent = 0;
  for (auto& r : server->recorded()) sent += r.path == "/v1/me/password";
  EXPECT_EQ(sent, 1u);
  expect_nowhere(next);
  expect_nowhere(client_password);
}

TEST_F(AccountKeys, PasswordChangeRefusedOrFailedKeepsTheFields) {
  struct Case {
    const char* name;
    std::string current;
    std::string next;
    bool sent;
    const char* error;
  };
  const Case cases[] = {
      {"too short", client_password, "1234567", false, "New password needs at least 8 characters."},
      {"seven characters of two bytes", client_password, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", false,
       "New password needs at least 8 characters."},
      {"wrong current password", "not-the-password", "long-enough-1", true, "The current password is not right."},
      {"empty current password", "", "long-enough-2", true, "The current password is not right."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->clear_recorded();
    app->error.reset();
    app->current_password = c.current;
    app->new_password = c.next;
    start_change_password(*app, *h.gui);
    EXPECT_EQ(app->password_busy, c.sent);
    ASSERT_TRUE(pump_until([&] { return !app->password_busy; }));
    EXPECT_EQ(app->error, c.error);
    EXPECT_EQ(app->current_password, c.current);
    EXPECT_EQ(app->new_password, c.next);
    EXPECT_FALSE(app->config.auth_token.empty());
    auto wire = last_to("POST", "/v1/me/password");
    ASSERT_EQ(wire.has_value(), c.sent);
    if (wire) {
      EXPECT_EQ(wire->body, nlohmann::json({{"current", c.current}, {"next", c.next}}).dump());
    }
  }
  // Eight blanks are eight characters: sent as typed.
  app->current_password = client_password;
  app->new_password = "        ";
  start_change_password(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return !app->password_busy; }));
  EXPECT_EQ(app->status->text, "Password changed. Other devices were signed out.");
}

TEST_F(AccountKeys, AReplyWithoutATokenKeepsTheStoredOne) {
  const std::string token = app->config.auth_token;
  server::Fault f;
  f.path = "/v1/me/password";
  f.status = 200;
  f.body = R"({"ok":true})";
  server->push_fault(f);
  app->current_password = client_password;
  app->new_password = "long-enough-3";
  start_change_password(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return !app->password_busy; }));
  EXPECT_EQ(app->config.auth_token, token);
  EXPECT_TRUE(app->current_password.empty());
  EXPECT_TRUE(app->new_password.empty());
  EXPECT_EQ(app->status->text, "Password changed. Other devices were signed out.");
}

TEST_F(AccountKeys, ARefusedPasswordChangeSignsOut) {
  change_account(kClient, [](server::Account& a) { a.status = "suspended"; });
  app->current_password = client_password;
  app->new_password = "long-enough-4";
  start_change_password(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return !app->password_busy; }));
  EXPECT_TRUE(app->config.auth_token.empty());
  EXPECT_EQ(app->sign_in_error, "Your account is suspended. Contact your administrator.");
  EXPECT_TRUE(app->new_password.empty());  // not left for the next account
}

TEST_F(AccountKeys, APasswordReplyAfterItsSessionEndedChangesNothing) {
  app->current_password = client_password;
  app->new_password = "long-enough-5";
  start_change_password(*app, *h.gui);
  sign_out(*app, *h.gui);
  EXPECT_FALSE(app->password_busy);  // the wait ended with the session
  // The late reply, taken from the channel as it comes, is then applied as the pump would.
  std::vector<Posted<AppMessage>> came;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (std::chrono::steady_clock::now() < end &&
         (came.empty() || !std::holds_alternative<PasswordChanged>(came.back().message))) {
    if (auto m = app->receiver.try_recv()) {
      came.push_back(std::move(*m));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_TRUE(!came.empty() && std::holds_alternative<PasswordChanged>(came.back().message));
  for (auto& m : came) app->sender.send(std::move(m));
  poll_worker_messages(*app, *h.gui);
  EXPECT_FALSE(app->password_busy);
  EXPECT_TRUE(app->config.auth_token.empty());
  EXPECT_TRUE(load_config().auth_token.empty());
  EXPECT_FALSE(app->status && app->status->text == "Password changed. Other devices were signed out.");
  EXPECT_FALSE(app->error);
  EXPECT_FALSE(app->sign_in_error);
}

// A password change ends the old token at the server: work still in flight with it comes
// back refused, and that must not sign out the user who just changed the password.
TEST_F(AccountKeys, ARefusalOfTheTokenAPasswordChangeReplacedKeepsTheUserSignedIn) {
  const CloudConn old_conn = cloud_client_from_config(app->config);
  const WorkerLink<AppMessage> old_link = app->link(*h.gui);  // as a QA check or key save started
  app->own_key_busy = true;
  app->current_password = client_password;
  app->new_password = "long-enough-7";
  start_change_password(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return !app->password_busy; }));
  ASSERT_EQ(app->status->text, "Password changed. Other devices were signed out.");

  CloudResult<Me> late = api_me(old_conn);
  ASSERT_FALSE(late.ok());
  ASSERT_TRUE(late.error().unauthorized);
  old_link.post(OwnKeyResult{Err{late.error()}});
  old_link.post(AccountLoaded{std::move(late)});
  poll_worker_messages(*app, *h.gui);
  EXPECT_FALSE(app->config.auth_token.empty());
  EXPECT_TRUE(app->account);
  EXPECT_FALSE(app->sign_in_error);
  EXPECT_FALSE(app->error);
  EXPECT_FALSE(app->own_key_busy);  // its work is over all the same
  // The new token goes on working.
  refresh_account(*app, *h.gui);
  forget_account();
  ASSERT_TRUE(pump_account());
  EXPECT_FALSE(app->config.auth_token.empty());
}

// A failure's banner goes when the same action then succeeds, and with the session it
// belonged to; a failure of something else stays.
TEST_F(AccountKeys, ASuccessClearsTheFailureItAnswers) {
  struct Case {
    const char* name;
    std::string current, next;  // an empty current: the right one
    const char* failure;
  };
  const Case cases[] = {
      {"wrong current password", "not-the-password", "long-enough-8", "The current password is not right."},
      {"too short", "", "short", "New password needs at least 8 characters."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->current_password = c.current.empty() ? client_password : c.current;
    app->new_password = c.next;
    start_change_password(*app, *h.gui);
    ASSERT_TRUE(pump_until([&] { return !app->password_busy; }));
    ASSERT_EQ(app->error, c.failure);
    const std::string next = test::random_secret();
    app->current_password = client_password;
    app->new_password = next;
    start_change_password(*app, *h.gui);
    ASSERT_TRUE(pump_until([&] { return !app->password_busy; }));
    EXPECT_EQ(app->status->text, "Password changed. Other devices were signed out.");
    EXPECT_FALSE(app->error);
    client_password = next;
  }

  // A later failure of another kind is not the password's to clear.
  app->current_password = "not-the-password";
  app->new_password = "long-enough-9";
  start_change_password(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return !app->password_busy; }));
  app->error = "Research failed: the server took too long.";
  app->current_password = client_password;
  app->new_password = client_password = test::random_secret();
  start_change_password(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return !app->password_busy; }));
  EXPECT_EQ(app->error, "Research failed: the server took too long.");

  // Signing out takes the session's banner with it, and signing in again starts without one.
  sign_out(*app, *h.gui);
  EXPECT_FALSE(app->error);
  app->sign_in_email = kClient;
  app->sign_in_password = client_password;
  start_sign_in(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return !app->sign_in_busy; }));
  ASSERT_FALSE(app->config.auth_token.empty()) << app->sign_in_error.value_or("");
  EXPECT_FALSE(app->error);
}

TEST_F(AccountKeys, ScrapelessKeyIsSavedSwitchedTestedAndRemoved) {
  allow_own_keys();
  refresh_account(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return app->account && app->account->own_keys_allowed; }));
  const std::string key = "sk_" + test::random_secret();
  const std::string last4 = key.substr(key.size() - 4);

  struct Step {
    const char* name;
    std::string typed;
    KeyCardRequests asked;
    const char* method;
    const char* path;
    std::string body;
    const char* status;
    KeyPill pill;
  };
  const Step steps[] = {
      {"save", "  " + key + "\t", {true, std::nullopt, false, false}, "PUT", "/v1/me/key",
       nlohmann::json{{"key", key}}.dump(), "Your API key works and is saved.",
       KeyPill{"In use \u00b7 ends in " + last4, 14, 16}},
      {"switch off", "", {false, false, false, false}, "PATCH", "/v1/me/key", R"({"enabled":false})",
       "Using Velmora's key", KeyPill{"Saved (off) \u00b7 ends in " + last4, 3, 12}},
      {"switch on", "", {false, true, false, false}, "PATCH", "/v1/me/key", R"({"enabled":true})",
       "Using your API key", KeyPill{"In use \u00b7 ends in " + last4, 14, 16}},
      // The field is emptied after a test too, though the test does not send it.
      {"test", "half-typed", {false, std::nullopt, true, false}, "POST", "/v1/me/key/test", "{}",
       "Your API key works.", KeyPill{"In use \u00b7 ends in " + last4, 14, 16}},
      {"remove", "", {false, std::nullopt, false, true}, "DELETE", "/v1/me/key", "", "Your API key was removed.",
       KeyPill{"Using Velmora's key", 3, 12}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    app->own_key_input = s.typed;
    forget_account();
    start_own_key_action(*app, *h.gui, s.asked);
    EXPECT_TRUE(app->own_key_busy);
    ASSERT_TRUE(pump_until([&] { return !app->own_key_busy; }));
    EXPECT_EQ(app->status->text, s.status);
    EXPECT_FALSE(app->error);
    EXPECT_TRUE(app->own_key_input.empty());
    auto wire = last_to(s.method, s.path);
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->body, s.body);
    ASSERT_TRUE(pump_account());  // every result refreshes the account
    EXPECT_EQ(scrapeless_pill(app->account->own_key), s.pill);
  }
  expect_nowhere(key);
}

TEST_F(AccountKeys, AKeyTheServiceRejectsStaysTypedWithTheServersText) {
  allow_own_keys();
  const std::string key = "sk_" + test::random_secret();
  service_answers("Scrapeless did not accept this key.");
  app->own_key_input = key;
  forget_account();
  start_own_key_action(*app, *h.gui, KeyCardRequests{true, std::nullopt, false, false});
  ASSERT_TRUE(pump_until([&] { return !app->own_key_busy; }));
  EXPECT_EQ(app->error, "Scrapeless did not accept this key.");
  EXPECT_EQ(app->own_key_input, key);
  EXPECT_FALSE(app->config.auth_token.empty());
  ASSERT_TRUE(pump_account());  // refreshed on a failure too
  EXPECT_FALSE(app->account->own_key);

  // A blank key is never sent.
  server->clear_recorded();
  app->own_key_input = "  \t ";
  start_own_key_action(*app, *h.gui, KeyCardRequests{true, std::nullopt, false, false});
  EXPECT_FALSE(app->own_key_busy);
  EXPECT_FALSE(last_to("PUT", "/v1/me/key"));

  // Refused by the account's right to own keys: the banner, no sign-out.
  allow_own_keys(false);
  app->error.reset();
  start_own_key_action(*app, *h.gui, KeyCardRequests{false, std::nullopt, true, false});
  ASSERT_TRUE(pump_until([&] { return !app->own_key_busy; }));
  EXPECT_EQ(app->error, "Your account can't use its own API keys. Ask your administrator.");
  EXPECT_FALSE(app->config.auth_token.empty());

  // A session the server no longer knows signs out.
  {
    std::lock_guard lk(server->state().mu);
    server->state().sessions.clear();
  }
  start_remove_own_api_key(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return !app->own_key_busy; }));
  EXPECT_TRUE(app->config.auth_token.empty());
  EXPECT_TRUE(app->sign_in_error);
  EXPECT_TRUE(app->own_key_input.empty());  // not left for the next account
  expect_nowhere(key);
}

TEST_F(AccountKeys, DataForSeoLoginWithItsBalanceInEachForm) {
  allow_own_keys();
  const std::string password = test::random_secret();
  app->dfs_login_input = "  ops@agency.test ";
  app->dfs_password_input = " " + password + " ";
  forget_account();
  start_dfs_key_action(*app, *h.gui, KeyCardRequests{true, std::nullopt, false, false});
  EXPECT_TRUE(app->dfs_key_busy);
  ASSERT_TRUE(pump_until([&] { return !app->dfs_key_busy; }));
  ASSERT_TRUE(app->status);
  EXPECT_TRUE(app->status->text.starts_with("DataForSEO login works and is saved (balance $")) << app->status->text;
  EXPECT_TRUE(app->status->text.ends_with(").")) << app->status->text;
  EXPECT_TRUE(app->dfs_password_input.empty());
  EXPECT_EQ(app->dfs_login_input, "  ops@agency.test ");  // the login stays typed
  auto wire = last_to("PUT", "/v1/me/keys/dataforseo");
  ASSERT_TRUE(wire);
  EXPECT_EQ(wire->body, nlohmann::json({{"login", "ops@agency.test"}, {"password", password}}).dump());
  ASSERT_TRUE(pump_account());
  EXPECT_EQ(dfs_pill(app->account->own_dfs_key), (KeyPill{"In use \u00b7 op\u2026", 14, 16}));

  // The balance as the test route's forms send it: a fraction, an integer, a text, none.
  const std::string saved = app->status->text;
  const std::string cents = saved.substr(saved.find('$'), saved.size() - saved.find('$') - 2);
  struct Form {
    const char* form;
    std::string status;
  };
  const std::string whole = cents.substr(0, cents.find('.')) + ".00";
  const Form forms[] = {{"number", "DataForSEO login works \u2014 balance " + cents},
                        {"integer", "DataForSEO login works \u2014 balance " + whole},
                        {"text", "DataForSEO login works \u2014 balance $0.00"},
                        {"none", "DataForSEO login works \u2014 balance $0.00"}};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.form);
    service_answers(std::nullopt, f.form);
    forget_account();
    start_dfs_key_action(*app, *h.gui, KeyCardRequests{false, std::nullopt, true, false});
    ASSERT_TRUE(pump_until([&] { return !app->dfs_key_busy; }));
    EXPECT_EQ(app->status->text, f.status);
    ASSERT_TRUE(pump_account());
  }

  struct Step {
    KeyCardRequests asked;
    const char* method;
    std::string body;
    const char* status;
    KeyPill pill;
  };
  const Step steps[] = {
      {{false, false, false, false}, "PATCH", R"({"enabled":false})", "Using Velmora's research account",
       KeyPill{"Saved (off) \u00b7 op\u2026", 3, 12}},
      {{false, true, false, false}, "PATCH", R"({"enabled":true})", "Using your DataForSEO account",
       KeyPill{"In use \u00b7 op\u2026", 14, 16}},
      {{false, std::nullopt, false, true}, "DELETE", "", "DataForSEO login removed.",
       KeyPill{"Using Velmora's account", 3, 12}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.status);
    app->dfs_password_input = "typed again";
    forget_account();
    start_dfs_key_action(*app, *h.gui, s.asked);
    ASSERT_TRUE(pump_until([&] { return !app->dfs_key_busy; }));
    EXPECT_EQ(app->status->text, s.status);
    EXPECT_TRUE(app->dfs_password_input.empty());
    auto w = last_to(s.method, "/v1/me/keys/dataforseo");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->body, s.body);
    ASSERT_TRUE(pump_account());
    EXPECT_EQ(dfs_pill(app->account->own_dfs_key), s.pill);
  }

  // A login the service refuses: the banner, both fields kept.
  service_answers("DataForSEO did not accept this login.");
  app->dfs_password_input = password;
  start_dfs_key_action(*app, *h.gui, KeyCardRequests{true, std::nullopt, false, false});
  ASSERT_TRUE(pump_until([&] { return !app->dfs_key_busy; }));
  EXPECT_EQ(app->error, "DataForSEO did not accept this login.");
  EXPECT_EQ(app->dfs_password_input, password);
  app->dfs_password_input.clear();
  expect_nowhere(password);
}

TEST_F(AccountKeys, TheTwoServicesRunSideBySideAndEachStartsOnce) {
  allow_own_keys();
  app->own_key_input = "sk_" + test::random_secret();
  app->dfs_login_input = "ops@agency.test";
  app->dfs_password_input = test::random_secret();
  start_own_key_action(*app, *h.gui, KeyCardRequests{true, std::nullopt, false, false});
  start_own_key_action(*app, *h.gui, KeyCardRequests{false, std::nullopt, true, false});  // refused: busy
  start_dfs_key_action(*app, *h.gui, KeyCardRequests{true, std::nullopt, false, false});
  start_dfs_key_action(*app, *h.gui, KeyCardRequests{false, std::nullopt, false, true});  // refused: busy
  EXPECT_TRUE(app->own_key_busy);
  EXPECT_TRUE(app->dfs_key_busy);
  ASSERT_TRUE(pump_until([&] { return !app->own_key_busy && !app->dfs_key_busy; }));
  EXPECT_FALSE(last_to("POST", "/v1/me/key/test"));
  EXPECT_FALSE(last_to("DELETE", "/v1/me/keys/dataforseo"));
  ASSERT_TRUE(pump_until([&] { return app->account && app->account->own_key && app->account->own_dfs_key; }));
}

// ---- Headless frames ----

class AccountFrames : public AccountKeys {
 protected:
  void SetUp() override {
    AccountKeys::SetUp();
    ImGui::GetIO().DisplaySize = ImVec2(1240, 1400);  // every card in view
    set_url_launcher([this](const std::string& url) -> Status<> {
      opened.push_back(url);
      return Unit{};
    });
  }
  void TearDown() override {
    set_url_launcher({});
    AccountKeys::TearDown();
  }
  ImGuiWindow* scroll() { return test::Headless::window_like("settings_scroll"); }
  // The widget's place, looked for between the two x positions (each probe is a frame).
  std::optional<ImVec2> find(const char* id, float x0, float x1) {
    h.frame(*app);
    ImGuiWindow* w = scroll();
    if (!w) return std::nullopt;
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    h.frame(*app);
    return h.find_id(*app, w->GetID(id), ImVec2(x0, 40), ImVec2(x1, 800), ImVec2(16, 6));
  }
  void click(const char* id, float x0, float x1) {
    auto at = find(id, x0, x1);
    ASSERT_TRUE(at) << id;
    h.click(*app, *at);
  }
  void type_into(const char* id, float x0, float x1, const std::string& text) {
    click(id, x0, x1);
    h.type(*app, text.c_str(), false);
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    ImGui::GetIO().MouseDown[0] = true;  // a click elsewhere leaves the field
    h.frame(*app);
    ImGui::GetIO().MouseDown[0] = false;
    h.frame(*app);
  }
  std::vector<std::string> opened;
};

TEST_F(AccountFrames, TheAccountCardLoadingLoadedAndItsButtons) {
  app->account.reset();
  std::string text = h.frame_text(*app);
  for (const char* part : {"Account", "Refresh", "Sign Out", "Loading account\u2026", "Change password:", "current",
                           "new (8+ characters)", "Update"})
    EXPECT_TRUE(has(text, part)) << part;
  EXPECT_FALSE(has(text, "Signed in as:"));
  EXPECT_FALSE(has(text, "Your API Keys"));  // no account, no key cards

  click("Refresh##account_refresh", 1000, 1120);
  ASSERT_TRUE(pump_account());
  h.frame(*app);  // the grid measures its label column in its first frame
  text = h.frame_text(*app);
  const DeviceIdentity* device = device_identity();
  for (std::string part :
       {std::string("Signed in as:"), std::string(kClient), std::string("Plan:"), std::string("standard"),
        std::string("Used today:"), std::string("0 / 500 cloud searches"), std::string("This month:"),
        std::string("0 / 10000 cloud searches"), std::string("Computers:"),
        fmt::format("1 of 3 in use (this one: {})", device ? device->device_name : ""), std::string("Server:"),
        server->base_url()})
    EXPECT_TRUE(has(text, part)) << part;
  EXPECT_TRUE(has(text, "Search Provider"));

  // A short new password typed and "Update": the banner, nothing sent.
  type_into("##new_password", 310, 450, "short");
  EXPECT_EQ(app->new_password, "short");
  EXPECT_FALSE(has(h.frame_text(*app), "short"));  // masked
  click("Update##password_update", 440, 560);
  EXPECT_EQ(app->error, "New password needs at least 8 characters.");
  EXPECT_TRUE(has(h.frame_text(*app), "New password needs at least 8 characters."));
  EXPECT_FALSE(last_to("POST", "/v1/me/password"));

  // While a change runs, "Update" does nothing.
  auto update = find("Update##password_update", 440, 560);
  ASSERT_TRUE(update);
  app->password_busy = true;
  app->new_password = "long-enough-6";
  h.click(*app, *update);
  EXPECT_FALSE(last_to("POST", "/v1/me/password"));
  app->password_busy = false;

  click("Sign Out##account_sign_out", 1110, 1210);
  EXPECT_TRUE(app->config.auth_token.empty());
  EXPECT_FALSE(app->sign_in_error);
  EXPECT_TRUE(has(h.frame_text(*app), "Sign in to Velmora"));
}

// The first account load fails (the server cannot be reached): the card says why instead of
// loading for ever, and "Refresh" shows the load again and then the account.
TEST_F(AccountFrames, AFailedFirstLoadIsShownAndRefreshTriesAgain) {
  app->account.reset();
  const std::string address = app->config.api_url;
  app->config.api_url = "http://127.0.0.1:9";  // nothing answers there
  refresh_account(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return app->account_error.has_value(); }));
  std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "Couldn't load the account: Can't reach the Velmora server at http://127.0.0.1:9.")) << text;
  EXPECT_FALSE(has(text, "Loading account"));
  EXPECT_FALSE(app->error);  // told in the card, not the banner
  EXPECT_FALSE(app->config.auth_token.empty());

  app->config.api_url = address;  // the server is back
  click("Refresh##account_refresh", 1000, 1120);
  text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "Loading account\u2026") || app->account) << text;
  EXPECT_FALSE(has(text, "Couldn't load the account"));
  ASSERT_TRUE(pump_account());
  h.frame(*app);
  EXPECT_TRUE(has(h.frame_text(*app), "Signed in as:"));
}

// While a password change runs a spinner turns beside "Update"; nothing below the card moves.
TEST_F(AccountFrames, NothingBelowTheAccountCardMovesWhileThePasswordChanges) {
  allow_own_keys();
  refresh_account(*app, *h.gui);
  forget_account();
  ASSERT_TRUE(pump_account());
  for (float width : {1240.f, 920.f}) {
    SCOPED_TRACE(width);
    ImGui::GetIO().DisplaySize = ImVec2(width, 1400);
    auto tops = [&] {
      h.frame(*app);
      h.frame(*app);
      return std::pair{test::Headless::text_top("YourAPIKeys:Scrapeless"), test::Headless::text_top("SearchProvider")};
    };
    app->password_busy = false;
    const auto idle = tops();
    ASSERT_TRUE(idle.first && idle.second);
    app->password_busy = true;
    EXPECT_EQ(tops(), idle);
    app->password_busy = false;
  }
}

TEST_F(AccountFrames, KeyCardsInEachState) {
  // Not allowed: no key card, even with a key stored.
  app->account->own_keys_allowed = false;
  app->account->own_key = OwnKey{true, true, "9f3c", true};
  EXPECT_FALSE(has(h.frame_text(*app), "Your API Keys"));

  // Allowed, nothing stored.
  app->account->own_keys_allowed = true;
  app->account->own_key.reset();
  std::string text = h.frame_text(*app);
  for (const char* part :
       {"Your API Keys: Scrapeless (searches + QA)", "Using Velmora's key",
        "Optional: run cloud searches and QA checks on your own Scrapeless account.", "never shown again.",
        "Scrapeless API key:", "Test & Save", "Get a key", "Your API Keys: DataForSEO (Velmora Research)",
        "Using Velmora's account", "Saved encrypted on the Velmora server.", "API login:", "API password:",
        "Where to find these"})
    EXPECT_TRUE(has(text, part)) << part;
  for (const char* part : {"Replace key:", "Use my key", "Test Key", "Remove Key", "Use my DataForSEO account",
                           "Test / Show Balance"})
    EXPECT_FALSE(has(text, part)) << part;

  // Stored, on and off.
  app->account->own_key = OwnKey{true, true, "9f3c", true};
  app->account->own_dfs_key = OwnDfsKey{true, false, "op\u2026", false};
  text = h.frame_text(*app);
  for (const char* part : {"In use \u00b7 ends in 9f3c", "Replace key:", "Use my key", "Test Key", "Remove Key",
                           "Saved (off) \u00b7 op\u2026", "Use my DataForSEO account", "Test / Show Balance", "Remove"})
    EXPECT_TRUE(has(text, part)) << part;
  app->account->own_key->active = false;
  EXPECT_TRUE(has(h.frame_text(*app), "Saved (off) \u00b7 ends in 9f3c"));

  // Busy: the buttons ask for nothing.
  auto test = find("Test Key", 150, 220);
  auto use = find("Use my key", 30, 130);
  ASSERT_TRUE(test && use);
  app->own_key_busy = true;
  server->clear_recorded();
  h.click(*app, *test);
  h.click(*app, *use);
  EXPECT_TRUE(app->own_key_busy);
  app->own_key_busy = false;
  h.frame(*app);
  EXPECT_TRUE(server->recorded().empty());

  // The links open their pages.
  click("Get a key", 540, 660);
  click("Where to find these", 690, 800);
  EXPECT_EQ(opened, (std::vector<std::string>{kScrapelessSite, kDataForSeoApiAccess}));
}

TEST_F(AccountFrames, AKeyTypedIntoTheCardIsSavedAndNeverShown) {
  allow_own_keys();
  refresh_account(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return app->account && app->account->own_keys_allowed; }));
  const std::string key = "sk_" + test::random_secret();

  type_into("##own_key_input", 130, 300, key);
  EXPECT_EQ(app->own_key_input, key);
  EXPECT_FALSE(has(h.frame_text(*app), key));  // masked
  auto save = find("Test & Save##own_key_save", 440, 570);
  ASSERT_TRUE(save);

  // "Test & Save" asks for nothing while the field holds blanks only.
  app->own_key_input = "   ";
  h.click(*app, *save);
  EXPECT_FALSE(app->own_key_busy);
  app->own_key_input = key;
  h.click(*app, *save);
  ASSERT_TRUE(pump_until([&] { return app->account && app->account->own_key && app->account->own_key->set; }));
  const std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "In use \u00b7 ends in " + key.substr(key.size() - 4)));
  EXPECT_TRUE(has(text, "Your API key works and is saved."));
  EXPECT_TRUE(has(text, "Replace key:"));
  EXPECT_TRUE(app->own_key_input.empty());

  // Switched off from its check box; the card shows the server's state once refreshed.
  click("Use my key", 30, 130);
  ASSERT_TRUE(pump_until([&] { return !app->own_key_busy && app->account->own_key && !app->account->own_key->active; }));
  EXPECT_TRUE(has(h.frame_text(*app), "Saved (off)"));
  expect_nowhere(key);
}

}  // namespace
}  // namespace vm
