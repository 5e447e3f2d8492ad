// The watch options row: the time follows a drag of its slider at once, but the change is
// reported (and so saved by its callers) once, when the slider is let go.
#include <gtest/gtest.h>

#include "../app/harness.h"
#include "app_cloud/qa_view.h"

namespace vm {
namespace {

TEST(WatchOptionRow, ADragOfTheSliderCountsOnceWhenLetGo) {
  reset_app_hooks();
  test::ConfigHome home;
  test::Headless h;
  auto app = create_app(*h.gui);
  app->config.auth_token = "a-token";
  bool watch = true, whole = false;
  uint32_t seconds = 60;
  int reported = 0;
  set_tab_body(MainTab::Search, [&](App&, GuiContext&, const Palette& p) {
    if (watch_option_row(p, watch, seconds, whole)) ++reported;
  });
  h.frame(*app);
  const auto at = h.find(*app, "velmora_central", "##watch_seconds", ImVec2(100, 60), ImVec2(700, 140), 8);
  ASSERT_TRUE(at);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = *at;
  io.MouseDown[0] = true;
  for (int i = 1; i <= 6; ++i) {
    io.MousePos = ImVec2(at->x + 12.f * i, at->y);
    h.frame(*app);
  }
  const uint32_t dragged = seconds;
  EXPECT_NE(dragged, 60u);  // the value moved with the mouse
  EXPECT_EQ(reported, 0);
  io.MouseDown[0] = false;
  h.frame(*app);
  h.frame(*app);
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(seconds, dragged);

  // The check boxes report at once.
  const auto box = h.find(*app, "velmora_central", "Whole video", ImVec2(100, 60), ImVec2(900, 140), 8);
  ASSERT_TRUE(box);
  h.click(*app, *box);
  EXPECT_TRUE(whole);
  EXPECT_EQ(reported, 2);
  reset_app_hooks();
}

}  // namespace
}  // namespace vm
