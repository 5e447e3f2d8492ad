#include "app_cloud/sign_in.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "app/session.h"
#include "app_cloud/app_cloud.h"
#include "cloud/api.h"
#include "cloud/device.h"
#include "../app/layout.h"
#include "../app/press.h"
#include "platform/utf8.h"
#include "stand_in_app.h"

namespace vm {
namespace {

using test::has;

using namespace std::chrono_literals;

class SignIn : public test::StandInApp {
 protected:
  void SetUp() override {
    StandInApp::SetUp();
    install_app_cloud();
    h.map_keys();
  }
  // Signs in through the action, as the card's button does, and waits for the reply.
  void sign_in_with(std::string email, std::string password) {
    app->sign_in_email = std::move(email);
    app->sign_in_password = std::move(password);
    start_sign_in(*app, *h.gui);
    ASSERT_TRUE(app->sign_in_busy || app->sign_in_error);
    ASSERT_TRUE(pump_until([&] { return !app->sign_in_busy; }));
  }
  size_t requests_to(std::string_view path) {
    size_t n = 0;
    for (const auto& r : server->recorded())
      if (r.path == path) ++n;
    return n;
  }
};

TEST_F(SignIn, TheRightPasswordStoresTheSessionAndOpensTheTabs) {
  app->config.last_email = "someone.else@example.test";
  app->config.qa_reports.push_back(QaReport{});
  sign_in_with("  Client@Example.test ", client_password);
  EXPECT_FALSE(app->sign_in_error);
  ASSERT_FALSE(app->config.auth_token.empty());
  EXPECT_EQ(load_config().auth_token, app->config.auth_token);
  EXPECT_EQ(app->config.last_email, kClient);  // as the server wrote it
  EXPECT_TRUE(app->config.qa_reports.empty());  // another account's reports go
  EXPECT_TRUE(app->sign_in_password.empty());
  ASSERT_TRUE(app->account);
  EXPECT_EQ(app->account->user.email, kClient);
  EXPECT_EQ(app->status->text, "Signed in as client@example.test");
  EXPECT_TRUE(has(h.frame_text(*app), "YouTube Search Query"));
  EXPECT_TRUE(test::Headless::window_drawn("velmora_header"));

  // The stored token is one the server accepts.
  auto me = api_me(cloud_client_from_config(app->config));
  ASSERT_TRUE(me.ok()) << me.error().message;
  EXPECT_EQ(me->user.email, kClient);
}

TEST_F(SignIn, RefusalsStayOnTheCardWithTheServersText) {
  struct Case {
    const char* name;
    std::function<void(server::Account&)> standing;
    bool wrong_password;
    const char* error;
  };
  const Case cases[] = {
      {"wrong password", [](server::Account&) {}, true, "Wrong e-mail or password."},
      {"suspended account", [](server::Account& a) { a.status = "suspended"; }, false,
       "Your account is suspended. Contact your administrator."},
      {"subscription ended",
       [](server::Account& a) {
         a.status = "active";
         a.paid_until = "2020-01-31";
       },
       false, "Your subscription ended on 2020-01-31. Renew it to keep using Velmora."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    change_account(kClient, c.standing);
    sign_in_with(kClient, c.wrong_password ? client_password + "x" : client_password);
    EXPECT_EQ(app->sign_in_error, c.error);
    EXPECT_TRUE(app->config.auth_token.empty());
    EXPECT_FALSE(app->account);
    EXPECT_FALSE(app->sign_in_password.empty());  // kept for another try
    const std::string text = h.frame_text(*app);
    EXPECT_TRUE(has(text, c.error));
    EXPECT_FALSE(test::Headless::window_drawn("velmora_header"));
  }
}

TEST_F(SignIn, BlankFieldsAreRefusedBeforeAnythingIsSent) {
  app->sign_in_notice = "an older notice";
  for (auto [email, password] : {std::pair{" \t", "pw"}, std::pair{kClient, ""}}) {
    app->sign_in_email = email;
    app->sign_in_password = password;
    start_sign_in(*app, *h.gui);
    EXPECT_EQ(app->sign_in_error, "Enter your email and password.");
    EXPECT_FALSE(app->sign_in_busy);
    EXPECT_FALSE(app->sign_in_notice);
  }
  EXPECT_EQ(requests_to("/v1/auth/login"), 0u);

  // A password of blanks is a password: sent as typed.
  sign_in_with(kClient, "   ");
  EXPECT_EQ(app->sign_in_error, "Wrong e-mail or password.");
  auto all = server->recorded();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(nlohmann::json::parse(all.back().body)["password"], "   ");
}

TEST_F(SignIn, TheServerAddressIsSettledBySignInOnly) {
  const std::string base = server->base_url();
  app->config.api_url = "  " + base + "///  ";
  sign_in_with(kClient, client_password);
  EXPECT_EQ(app->config.api_url, base);
  EXPECT_FALSE(app->config.auth_token.empty());

  // A blank field takes the default address, which then shows in the field.
  sign_out(*app, *h.gui);
  const char* old = ::getenv("VELMORA_API_URL");
  const std::string saved = old ? old : "";
  ::setenv("VELMORA_API_URL", (base + "/").c_str(), 1);
  app->config.api_url = "   ";
  sign_in_with(kClient, client_password);
  if (old) {
    ::setenv("VELMORA_API_URL", saved.c_str(), 1);
  } else {
    ::unsetenv("VELMORA_API_URL");
  }
  EXPECT_EQ(app->config.api_url, base);
  EXPECT_FALSE(app->config.auth_token.empty());
}

TEST_F(SignIn, ForgotPasswordNeedsAnAddressAndLeavesTheServerFieldAlone) {
  app->sign_in_email = "no address here";
  app->sign_in_notice = "kept";
  start_forgot_password(*app, *h.gui);
  EXPECT_EQ(app->sign_in_error, "Type your email above, then press \"Forgot password?\" again.");
  EXPECT_EQ(app->sign_in_notice, "kept");
  EXPECT_FALSE(app->sign_in_busy);

  const std::string typed = "  " + server->base_url() + "/  ";
  app->config.api_url = typed;
  app->sign_in_email = " client@example.test ";
  start_forgot_password(*app, *h.gui);
  EXPECT_TRUE(app->sign_in_busy);
  EXPECT_FALSE(app->sign_in_error);
  EXPECT_FALSE(app->sign_in_notice);
  ASSERT_TRUE(pump_until([&] { return !app->sign_in_busy; }));
  EXPECT_EQ(app->sign_in_notice,
            "If that email has an account, a reset link is on its way. Check your inbox (and spam), then come back "
            "and sign in.");
  EXPECT_EQ(app->config.api_url, typed);
  auto all = server->recorded();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().path, "/v1/auth/password/forgot");
  EXPECT_EQ(nlohmann::json::parse(all.back().body), (nlohmann::json{{"email", "client@example.test"}}));
}

TEST_F(SignIn, ForgotPasswordFailureGoesToTheCard) {
  server::Fault f;
  f.path = "/v1/auth/password/forgot";
  f.status = 503;
  f.error = "Mail is not set up on this server.";
  server->push_fault(f);
  app->sign_in_email = kClient;
  start_forgot_password(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return !app->sign_in_busy; }));
  EXPECT_EQ(app->sign_in_error, "Mail is not set up on this server.");
  EXPECT_FALSE(app->sign_in_notice);
}

TEST_F(SignIn, SignOutEndsTheServersSessionToo) {
  sign_in_with(kClient, client_password);
  const CloudConn old = cloud_client_from_config(app->config);
  ASSERT_FALSE(old.token.empty());
  sign_out(*app, *h.gui);
  // Locally at once.
  EXPECT_TRUE(app->config.auth_token.empty());
  EXPECT_FALSE(app->account);
  EXPECT_TRUE(has(h.frame_text(*app), "Sign in to Velmora"));
  // And the server forgets the token.
  for (int i = 0; i < 300 && requests_to("/v1/auth/logout") == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(requests_to("/v1/auth/logout"), 1u);
  auto me = api_me(old);
  ASSERT_FALSE(me.ok());
  EXPECT_TRUE(me.error().unauthorized);
}

TEST_F(SignIn, SignOutWithTheServerGoneStillSignsOut) {
  sign_in_with(kClient, client_password);
  server->stop();
  sign_out(*app, *h.gui);
  EXPECT_TRUE(app->config.auth_token.empty());
  EXPECT_FALSE(app->sign_in_error);
}

TEST_F(SignIn, AnAccountRefreshRefusedSignsOutWithTheReason) {
  sign_in_with(kClient, client_password);
  change_account(kClient, [](server::Account& a) { a.status = "suspended"; });
  refresh_account(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return app->config.auth_token.empty(); }));
  EXPECT_EQ(app->sign_in_error, "Your account is suspended. Contact your administrator.");
  EXPECT_TRUE(has(h.frame_text(*app), "Your account is suspended. Contact your administrator."));
}

// A refusal on start with a text of megabytes: the card shows the text held to an error's
// length and keeps "Sign In" in view and working at the smallest window.
TEST_F(SignIn, AHugeRefusalTextLeavesSignInInReach) {
  sign_in_with(kClient, client_password);
  ImGui::GetIO().DisplaySize = ImVec2(920, 620);
  server::Fault f;
  f.path = "/v1/me";
  f.status = 401;
  f.error = std::string(4u << 20, 'z');
  server->push_fault(f);
  refresh_account(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return app->config.auth_token.empty(); }));
  ASSERT_TRUE(app->sign_in_error);
  EXPECT_EQ(*app->sign_in_error, std::string(kMaxMessageChars - 1, 'z') + "\u2026");

  test::Pointer pointer(h, *app);
  h.frame(*app);
  app->sign_in_password = client_password;
  server->clear_recorded();
  ASSERT_TRUE(pointer.click("Sign In"));
  ASSERT_TRUE(pump_until([&] { return !app->config.auth_token.empty(); }));
  EXPECT_EQ(requests_to("/v1/auth/login"), 1u);
  EXPECT_FALSE(app->sign_in_error);
}

// ---- The card itself ----

// A wrong password, the forgot-password notice, both at once, a long message and an error
// of the window itself come and go without moving "Sign In" or anything else on the
// screen, at the opening and the smallest size.
TEST_F(SignIn, MessagesComeAndGoWithoutMovingTheCard) {
  test::LayoutWatch watch(h, *app);
  test::Pointer press(h, *app);
  const std::string long_text = "The server refused the request: " + std::string(400, 'x');
  for (ImVec2 size : test::kWindowSizes) {
    SCOPED_TRACE(test::size_name(size));
    test::LayoutWatch::set_size(size);
    app->sign_in_email = kClient;
    app->sign_in_password = "wrong password";
    EXPECT_TRUE(watch.holds([&] {
      EXPECT_TRUE(press.click("Sign In"));
      ASSERT_TRUE(pump_until([&] { return !app->sign_in_busy; }));
    }));
    ASSERT_TRUE(app->sign_in_error);
    EXPECT_TRUE(watch.holds([&] { app->sign_in_notice = "A reset link is on its way. Check your inbox (and spam), then come back and sign in."; }));
    EXPECT_TRUE(watch.holds([&] { app->sign_in_error = long_text; }));
    EXPECT_TRUE(has(h.frame_text(*app), "\u2026"));  // cut to its lines, whole on hover
    EXPECT_TRUE(watch.holds([&] {
      app->sign_in_error.reset();
      app->sign_in_notice.reset();
    }));
    EXPECT_TRUE(watch.holds([&] { app->error = long_text; }));
    EXPECT_TRUE(watch.holds([&] { EXPECT_TRUE(press.click("Dismiss")); }));
    // The server toggle opens the field below it; it keeps its own place and size as its
    // label changes, and so does "Forgot password?" beside it.
    EXPECT_TRUE(watch.holds([&] { EXPECT_TRUE(press.click("Server...")); }, test::Allow::below_pressed(press)));
    EXPECT_TRUE(app->show_server_field);
    EXPECT_TRUE(watch.holds([&] { EXPECT_TRUE(press.click("Hide server")); }, test::Allow::below_pressed(press)));
    EXPECT_FALSE(app->show_server_field);
  }
  test::LayoutWatch::set_size(test::kOpeningSize);
}

TEST_F(SignIn, TheCardShowsItsPartsAndTheThemeButtonNamesTheOtherTheme) {
  app->config.dark_mode = true;
  std::string text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "Sign in to Velmora"));
  EXPECT_TRUE(has(text, "Use the email and password from your Velmora administrator."));
  EXPECT_TRUE(has(text, "Email"));
  EXPECT_TRUE(has(text, "Password"));
  EXPECT_TRUE(has(text, "Sign In"));
  EXPECT_TRUE(has(text, "Forgot password?"));
  EXPECT_TRUE(has(text, "Server..."));
  EXPECT_FALSE(has(text, "Velmora server"));
  EXPECT_TRUE(has(text, "Light Theme"));
  app->config.dark_mode = false;
  text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "Dark Theme"));
  EXPECT_EQ(theme_button_label(false), "Dark Theme");

  app->show_server_field = true;
  app->sign_in_busy = true;
  app->sign_in_notice = "Check your inbox.";
  text = h.frame_text(*app);
  EXPECT_TRUE(has(text, "Velmora server"));
  EXPECT_TRUE(has(text, "Hide server"));
  EXPECT_TRUE(has(text, "Signing in..."));
  EXPECT_TRUE(has(text, "Check your inbox."));
}

TEST_F(SignIn, EnterInThePasswordFieldSignsInButNotInTheEmailField) {
  h.frame(*app);
  ImGuiWindow* panel = ImGui::FindWindowByName("velmora_sign_in");
  ASSERT_TRUE(panel);
  auto email = h.find_id(*app, panel->GetID("##sign_in_email"), ImVec2(620, 100), ImVec2(620, 500), ImVec2(6, 3));
  ASSERT_TRUE(email);
  h.click(*app, *email);
  h.type(*app, kClient, true);
  EXPECT_EQ(app->sign_in_email, kClient);
  EXPECT_FALSE(app->sign_in_busy);
  EXPECT_FALSE(app->sign_in_error);

  auto password =
      h.find_id(*app, panel->GetID("##sign_in_password"), ImVec2(620, email->y), ImVec2(620, 560), ImVec2(6, 3));
  ASSERT_TRUE(password);
  h.click(*app, *password);
  h.type(*app, client_password.c_str(), true);
  ASSERT_TRUE(pump_until([&] { return !app->config.auth_token.empty(); }));
  EXPECT_TRUE(app->sign_in_password.empty());
}

}  // namespace
}  // namespace vm
