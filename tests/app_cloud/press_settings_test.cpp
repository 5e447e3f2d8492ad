// The Settings tab pressed as a user does: every setting that switches something is pressed
// both ways and found saved both ways; the account card, the password change and the own-key
// cards send their requests.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "app/app.h"
#include "app/pump.h"
#include "app_cloud/app_cloud.h"
#include "config/app_config.h"
#include "../app/layout.h"
#include "stand_in_press.h"

namespace vm {
namespace {

using nlohmann::json;
using test::Where;

class SettingsPress : public test::StandInPress {
 protected:
  void SetUp() override {
    StandInPress::SetUp();
    install_app_cloud();
  }
  void settings_shown() {
    sign_in(kClient, client_password);
    app->active_tab = MainTab::Settings;
    h.frame(*app);
  }
  static AppConfig saved() {
    flush_config_saves();
    return load_config();
  }
};

TEST_F(SettingsPress, EverySwitchIsSavedBothWays) {
  settings_shown();
  // (what is pressed to turn it on, to turn it off, the saved value as a number)
  struct Case {
    const char* on;
    const char* off;
    std::function<int(const AppConfig&)> value;
  } cases[] = {
      {"Include YouTube Shorts in parsed results and rankings", nullptr, [](auto& c) { return int(c.include_shorts); }},
      {"Load video thumbnails asynchronously from i.ytimg.com", nullptr, [](auto& c) { return int(c.load_thumbnails); }},
      {"Run a QA check automatically when Search & Finder finds the target", nullptr,
       [](auto& c) { return int(c.auto_qa); }},
      {"Open the video by clicking it on the search results page (like a real viewer)", nullptr,
       [](auto& c) { return int(c.qa_click_through); }},
      {"Also run QA for every found target in Batch Tracker runs", nullptr, [](auto& c) { return int(c.qa_in_batch); }},
      {"Watch video", nullptr, [](auto& c) { return int(c.qa_watch); }},
      {"Full Browser (JS render + scrolling)", "Fast Request (lightweight HTML, ytInitialData)",
       [](auto& c) { return int(c.request_mode == RequestMode::Browser); }},
      {"Ember (Dark)", "Ember (Light)", [](auto& c) { return int(c.dark_mode); }},
      {"Velmora Cloud", "Direct (This Computer)", [](auto& c) { return int(c.provider == Provider::Cloud); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on);
    const int before = c.value(saved());
    // Pressed from where it stands, then back.
    const char* first = c.off && before ? c.off : c.on;
    const char* second = c.off && before ? c.on : c.off ? c.off : c.on;
    ASSERT_TRUE(pointer->click(first));
    EXPECT_EQ(c.value(app->config), 1 - before);
    EXPECT_EQ(c.value(saved()), 1 - before);
    ASSERT_TRUE(pointer->click(second));
    EXPECT_EQ(c.value(saved()), before);
  }
  // With watching on, the whole-video choice is there too.
  ASSERT_TRUE(pointer->click("Watch video"));
  ASSERT_TRUE(pointer->click("Whole video"));
  EXPECT_EQ(saved().qa_watch_full, !AppConfig().qa_watch_full);
}

TEST_F(SettingsPress, TheProxyCountryAndScrollDepthAreSaved) {
  settings_shown();
  ASSERT_TRUE(pointer->pick("United States", "Germany", Where{{}, "Default Proxy Country:", 0, 0}));
  EXPECT_EQ(saved().proxy_country, "Germany");
  ASSERT_TRUE(pointer->enter_number_right_of("Browser Scroll Depth:", "7"));
  EXPECT_EQ(saved().scroll_count, 7);
}

TEST_F(SettingsPress, TheAccountCardRefreshesChangesThePasswordAndSignsOut) {
  settings_shown();
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Refresh", Where{{}, "Account", 0, 0}));
  EXPECT_TRUE(request("GET", "/v1/me"));
  ASSERT_TRUE(pump_until([&] { return app->account.has_value(); }));

  const std::string fresh = test::random_secret();
  ASSERT_TRUE(pointer->type("current", client_password));
  ASSERT_TRUE(pointer->type("new (8+ characters)", fresh));
  server->clear_recorded();
  ASSERT_TRUE(pointer->click("Update"));
  const json sent = body(request("POST", "/v1/me/password"));
  EXPECT_EQ(sent.value("current", ""), client_password);
  EXPECT_EQ(sent.value("next", ""), fresh);
  ASSERT_TRUE(pump_until([&] { return !app->password_busy; }));

  ASSERT_TRUE(pointer->click("Sign Out", Where{{}, "Account", 0, 0}));
  EXPECT_TRUE(app->config.auth_token.empty());
  EXPECT_TRUE(saved().auth_token.empty());
}

// A working Refresh answers a failure to reach the server, whichever action met it; a
// failure the server itself gave stays for its own action to answer.
TEST_F(SettingsPress, AWorkingRefreshTakesAwayOnlyAFailureToReachTheServer) {
  settings_shown();
  const std::string unreachable =
      "Can't reach the Velmora server at http://127.0.0.1:9. Check your connection or the server address.";
  const struct {
    const char* what;
    std::function<AppMessage()> failure;
    std::string text;
    bool answered;
  } cases[] = {
      {"research, server unreachable",
       [&] { return ResearchFinished{Err{cloud_error_no_reply(unreachable)}, true}; }, unreachable, true},
      {"password change, server unreachable",
       [&] { return PasswordChanged{Err{cloud_error_no_reply(unreachable)}}; }, unreachable, true},
      {"keywords, a reply that could not be read",
       [] { return KeywordsFinished{Err{cloud_error_from_message("Unexpected server response: EOF at line 1 column 1")}}; },
       "Unexpected server response: EOF at line 1 column 1", false},
      {"research, refused by the server",
       [] { return ResearchFinished{Err{cloud_error_from_status(503, "Research is down for maintenance.")}, true}; },
       "Research is down for maintenance.", false},
      {"password change, wrong password",
       [] { return PasswordChanged{Err{cloud_error_from_status(400, "The current password is not right.")}}; },
       "The current password is not right.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app->error.reset();
    app->sender.send(c.failure());
    ASSERT_TRUE(pump_until([&] { return app->account_loads == 0 && !app->account_reload_wanted; }));
    ASSERT_TRUE(test::has(h.frame_text(*app), c.text));
    server->clear_recorded();
    ASSERT_TRUE(pointer->click("Refresh", Where{{}, "Account", 0, 0}));
    ASSERT_TRUE(request("GET", "/v1/me"));
    ASSERT_TRUE(pump_until([&] { return app->account_loads == 0; }));
    const std::string text = h.frame_text(*app);
    EXPECT_EQ(test::has(text, c.text), !c.answered) << text;
    EXPECT_EQ(app->error.has_value(), !c.answered);
    // Nothing else changed: still signed in, on the same tab, with the account shown.
    EXPECT_TRUE(signed_in(*app));
    EXPECT_EQ(app->active_tab, MainTab::Settings);
    EXPECT_TRUE(test::has(text, "Signed in as:"));
  }
}

// Sign Out takes the session's failures off the banner, so the sign-in screen does not show
// them; the settings file's failure is no session's and stays.
TEST_F(SettingsPress, SignOutTakesTheSessionsFailuresAndLeavesTheSettingsFiles) {
  const struct {
    const char* what;
    std::function<AppMessage()> failure;
    std::string text;
    bool kept;
  } cases[] = {
      {"a failed search", [] { return SearchFinished{fail("Direct YouTube request failed: timed out")}; },
       "Direct YouTube request failed: timed out", false},
      {"a failed research",
       [] { return ResearchFinished{Err{cloud_error_from_status(503, "Research is down for maintenance.")}, true}; },
       "Research is down for maintenance.", false},
      {"a settings file not saved", [] { return ConfigSaveFailed{"Could not save your settings: disk full", false}; },
       "Could not save your settings: disk full", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings_shown();
    app->sender.send(c.failure());
    ASSERT_TRUE(pump_until([&] { return app->account_loads == 0 && !app->account_reload_wanted; }));
    ASSERT_TRUE(test::has(h.frame_text(*app), c.text));
    ASSERT_TRUE(pointer->click("Sign Out", Where{{}, "Account", 0, 0}));
    const std::string text = h.frame_text(*app);
    ASSERT_TRUE(test::has(text, "Sign in to Velmora"));
    EXPECT_EQ(test::has(text, c.text), c.kept) << text;
    // The settings file's failure is the settings banner's, with its save still pending.
    EXPECT_FALSE(app->error.has_value());
    EXPECT_EQ(app->save_failure.has_value(), c.kept);
    app->save_failure.reset();
  }
}

// The account's figures follow the counted actions: a Cloud search shows in the card at
// once, and however many counted results arrive together, one load is on its way at a time.
TEST_F(SettingsPress, TheAccountsFiguresFollowEveryCountedActionOneLoadAtATime) {
  settings_shown();
  ASSERT_TRUE(pump_until([&] { return app->account_loads == 0; }));
  app->config.provider = Provider::Cloud;
  app->active_tab = MainTab::Search;
  h.frame(*app);
  ASSERT_TRUE(pointer->type("lofi hip hop radio, best budget phone 2025...", "lofi beats"));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pointer->click("Search & Find"));
    ASSERT_TRUE(pump_until([&] { return !app->search_busy; }));
  }
  ASSERT_TRUE(pump_until([&] { return app->account_loads == 0 && !app->account_reload_wanted; }));
  app->active_tab = MainTab::Settings;
  const Me& me = *app->account;
  EXPECT_EQ(me.usage.searches_today, 2);
  const std::string limit = me.limits.searches_per_day ? std::to_string(*me.limits.searches_per_day) : "unlimited";
  EXPECT_TRUE(test::has(h.frame_text(*app), fmt::format("Used today: 2 / {} cloud searches", limit)));

  // Three counted results in one drain: one load. One more while it is on its way: one more
  // load once it is back, and none after that.
  server->clear_recorded();
  const auto refused = [] { return KeywordsFinished{Err{cloud_error_from_status(429, "Today's research limit (8) is used up.")}}; };
  for (int i = 0; i < 3; ++i) app->sender.send(refused());
  poll_worker_messages(*app, *h.gui);
  EXPECT_EQ(app->account_loads, 1u);
  app->sender.send(refused());
  ASSERT_TRUE(pump_until([&] { return app->account_loads == 0 && !app->account_reload_wanted; }));
  for (int i = 0; i < 5; ++i) h.frame(*app);
  EXPECT_EQ(count("GET", "/v1/me"), 2u);
}

TEST_F(SettingsPress, OwnKeyCardsSaveSwitchTestAndRemove) {
  { std::lock_guard lk(server->state().mu); server->state().allow_own_keys = true; }
  settings_shown();
  ASSERT_TRUE(pump_until([&] { return app->account && app->account->own_keys_allowed; }));
  const std::string secret = "sk_" + test::random_secret();
  ASSERT_TRUE(pointer->type("paste it from Scrapeless: Dashboard > API Key", secret));
  const Where scrapeless{{}, "Your API Keys: Scrapeless", 0, 0};
  const Where dfs{{}, "Your API Keys: DataForSEO", 0, 0};
  const auto key = [&] { return app->account ? app->account->own_key : std::nullopt; };
  const auto login = [&] { return app->account ? app->account->own_dfs_key : std::nullopt; };
  // (control, request, the account as refreshed after it)
  struct Case {
    const char* label;
    Where where;
    const char* method;
    const char* path;
    json body;  // null: none looked at
    std::function<bool()> settled;
  };
  // Each press, with the card changing after it (its pill, its label, a row of controls
  // coming or going): neither the pressed control nor anything above it moves.
  auto run = [&](const Case& c) {
    SCOPED_TRACE(c.label);
    server->clear_recorded();
    ASSERT_TRUE(pointer->hover(c.label, c.where));
    const auto press = [&] {
      ASSERT_TRUE(pointer->click_here());
      const auto r = request(c.method, c.path);
      ASSERT_TRUE(r) << c.method << " " << c.path;
      if (!c.body.is_null()) {
        EXPECT_EQ(body(r), c.body);
      }
      ASSERT_TRUE(pump_until([&] { return !app->own_key_busy && !app->dfs_key_busy && c.settled(); }))
          << app->error.value_or("");
    };
    test::LayoutWatch watch(h, *app);
    EXPECT_TRUE(watch.holds(press, test::Allow::below_pressed(*pointer)));
    h.frame(*app);
  };
  const Case cases[] = {
      {"Test & Save", scrapeless, "PUT", "/v1/me/key", json{{"key", secret}}, [&] { return key() && key()->enabled; }},
      {"Use my key", scrapeless, "PATCH", "/v1/me/key", json{{"enabled", false}}, [&] { return key() && !key()->enabled; }},
      {"Use my key", scrapeless, "PATCH", "/v1/me/key", json{{"enabled", true}}, [&] { return key() && key()->enabled; }},
      {"Test Key", scrapeless, "POST", "/v1/me/key/test", nullptr, [] { return true; }},
      {"Remove Key", scrapeless, "DELETE", "/v1/me/key", nullptr, [&] { return !key() || !key()->set; }},
  };
  for (const Case& c : cases) run(c);

  const std::string password = test::random_secret();
  ASSERT_TRUE(pointer->type("you@company.com", "ops@agency.test"));
  ASSERT_TRUE(pointer->type_right_of("API password:", password));
  const Case dfs_cases[] = {
      {"Test & Save", dfs, "PUT", "/v1/me/keys/dataforseo", json{{"login", "ops@agency.test"}, {"password", password}},
       [&] { return login() && login()->enabled; }},
      {"Use my DataForSEO account", dfs, "PATCH", "/v1/me/keys/dataforseo", json{{"enabled", false}},
       [&] { return login() && !login()->enabled; }},
      {"Test / Show Balance", dfs, "POST", "/v1/me/keys/dataforseo/test", nullptr, [] { return true; }},
      {"Remove", dfs, "DELETE", "/v1/me/keys/dataforseo", nullptr, [&] { return !login() || !login()->set; }},
  };
  for (const Case& c : dfs_cases) run(c);
}

}  // namespace
}  // namespace vm
