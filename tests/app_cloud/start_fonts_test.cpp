// The fonts baked before the first frame serve every screen a start can show: the sign-in
// screen, and the Search tab signed in (before and after the account arrives, in Direct
// mode, under an error banner), at the window's usual and smallest sizes. A frame that
// asked for a rebake would be followed by one that looks different.
#include <gtest/gtest.h>

#include "app/fonts.h"
#include "app/session.h"
#include "app_cloud/app_cloud.h"
#include "app_cloud/sign_in.h"
#include "stand_in_app.h"

namespace vm {
namespace {

class StartFonts : public test::StandInApp {
 protected:
  void SetUp() override {
    StandInApp::SetUp();
    install_app_cloud();
  }
  // One frame at each window size; whether any of them asked for a rebake.
  void expect_no_rebake(const char* screen) {
    SCOPED_TRACE(screen);
    for (ImVec2 size : {ImVec2(1240, 820), ImVec2(920, 620)}) {
      ImGui::GetIO().DisplaySize = size;
      h.frame(*app);
      EXPECT_FALSE(h.gui->fonts().rebuild_pending()) << size.x << " x " << size.y;
    }
  }
};

TEST_F(StartFonts, TheScreensAStartShowsNeedNoRebake) {
  if (!h.gui->fonts().has_system_font()) GTEST_SKIP() << "no system font installed";
  ASSERT_FALSE(h.gui->fonts().rebuild_pending());  // baked, nothing drawn yet
  expect_no_rebake("signed out: the sign-in screen");

  app->sign_in_email = kClient;
  app->sign_in_password = client_password;
  start_sign_in(*app, *h.gui);
  ASSERT_TRUE(pump_until([&] { return !app->sign_in_busy; }));
  ASSERT_FALSE(app->config.auth_token.empty());
  ASSERT_TRUE(app->account);
  app->status.reset();
  expect_no_rebake("signed in: the Search tab");

  app->account.reset();
  expect_no_rebake("signed in, the account not loaded yet");

  app->config.provider = Provider::Direct;
  expect_no_rebake("Direct mode");

  app->error = "Your settings file could not be read, so Velmora started with its default settings.";
  expect_no_rebake("under an error banner");
}

}  // namespace
}  // namespace vm
