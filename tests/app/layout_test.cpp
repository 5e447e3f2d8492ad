// The layout watch itself, on a small tab body of its own whose controls move as a flag
// says: what it reports, how it names an item, and what a change asked for may move.
#include "layout.h"

#include <gtest/gtest.h>

#include "app/session.h"

namespace vm {
namespace {

using test::Allow;
using test::LayoutWatch;

struct Toy {
  float push = 0;           // room above everything, as a banner takes
  float wide = 0;           // extra width of the second button
  bool open = false;        // an editor below "Edit"
  bool clicked_edit = false;
};

Toy g_toy;

void toy_body(App&, GuiContext&, const Palette&) {
  if (g_toy.push > 0) ImGui::Dummy(ImVec2(10, g_toy.push));
  if (ImGui::Button("First")) {
  }
  ImGui::SameLine();
  ImGui::Button("Second##wide", ImVec2(80 + g_toy.wide, 0));
  if (ImGui::Button("Edit")) g_toy.open = !g_toy.open;
  if (g_toy.open) ImGui::Dummy(ImVec2(10, 40));
  ImGui::InvisibleButton("##area", ImVec2(100, 20));
  ImGui::Button("Last");
}

class LayoutWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_toy = Toy{};
    reset_app_hooks();
    set_tab_body(MainTab::Search, toy_body);
    app = create_app(*h.gui);
    app->config.auth_token = "tok";
    app->config.api_url = "http://127.0.0.1:9";
  }
  void TearDown() override { reset_app_hooks(); }

  test::ConfigHome home;
  test::Headless h;
  std::unique_ptr<App> app;
};

TEST_F(LayoutWatchTest, AStillLayoutHoldsAndEveryItemIsRecordedWithItsLabel) {
  LayoutWatch watch(h, *app);
  EXPECT_TRUE(watch.holds([] {}));
  const test::Layout& l = watch.last();
  for (const char* label : {"First", "Second", "Edit", "Last"}) EXPECT_TRUE(l.find(label)) << label;
  // The shell's tab buttons are items too.
  EXPECT_TRUE(l.find("Search###tab_search"));
}

TEST_F(LayoutWatchTest, AMoveOrAResizeFailsNamingTheItemAndByHowMuch) {
  LayoutWatch watch(h, *app);
  // 62 points of room and the spacing after it.
  auto moved = watch.holds([] { g_toy.push = 62; });
  ASSERT_FALSE(moved);
  const std::string m = moved.message();
  EXPECT_NE(m.find("\"First\" in velmora_central: moved by (+0.0, +70.0)"), std::string::npos) << m;
  EXPECT_NE(m.find("\"Last\""), std::string::npos) << m;
  // An item without a label is named by the one before it.
  EXPECT_NE(m.find("after \"Edit\""), std::string::npos) << m;
  EXPECT_EQ(m.find("tab_search"), std::string::npos) << "the header did not move:\n" << m;

  auto resized = watch.holds([] { g_toy.wide = 30; });
  ASSERT_FALSE(resized);
  EXPECT_NE(std::string(resized.message()).find("\"Second##wide\" in velmora_central: changed size by (+30.0, +0.0)"),
            std::string::npos)
      << resized.message();
  EXPECT_EQ(std::string(resized.message()).find("\"First\""), std::string::npos) << resized.message();

  // A change that lasts one frame only is caught as well.
  auto flicker = watch.holds([&] {
    g_toy.push = 0;
    h.frame(*app);
    g_toy.push = 62;
  }, {}, 1);
  EXPECT_FALSE(flicker);
}

TEST_F(LayoutWatchTest, WhatThePressedControlOpensMayMoveWhatFollowsItOnly) {
  LayoutWatch watch(h, *app);
  test::Pointer press(h, *app);
  // "Edit" opens room below itself: what follows it moves, which the user asked for.
  EXPECT_TRUE(watch.holds([&] { EXPECT_TRUE(press.click("Edit")); }, Allow::below_pressed(press)));
  EXPECT_TRUE(g_toy.open);
  // Without the allowance the same change fails.
  EXPECT_FALSE(watch.holds([&] { EXPECT_TRUE(press.click("Edit")); }));
  // Room opened above the pressed control is never allowed.
  auto above = watch.holds([&] {
    EXPECT_TRUE(press.click("Edit"));
    g_toy.push = 40;
  }, Allow::below_pressed(press));
  ASSERT_FALSE(above);
  EXPECT_NE(std::string(above.message()).find("\"Edit\""), std::string::npos) << above.message();
  EXPECT_NE(std::string(above.message()).find("\"First\""), std::string::npos) << above.message();
  // A label allowed to change lets that item change size, and nothing else.
  g_toy.push = 0;
  Allow resized;
  resized.resized = {"Second##wide"};
  EXPECT_TRUE(watch.holds([] { g_toy.wide = 50; }, resized));
}

TEST_F(LayoutWatchTest, BothWindowSizesAreSet) {
  LayoutWatch watch(h, *app);
  for (ImVec2 size : test::kWindowSizes) {
    LayoutWatch::set_size(size);
    const test::Layout& l = watch.frame();
    const test::LaidItem* settings = l.find("Settings###tab_settings");
    ASSERT_TRUE(settings || l.find("More \u00bb###tab_more")) << test::size_name(size);
    EXPECT_LE(l.find("Sign Out")->box.Max.x, size.x) << test::size_name(size);
  }
}

}  // namespace
}  // namespace vm
