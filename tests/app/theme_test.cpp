/*
 * Checks the colour palette in both modes, the alpha scaling used for tints, and how applying a
 * theme sets the ImGui style and reports its palette. Fixed roles are compared against exact RGBA
 * values and every entry is checked to be opaque. apply_theme is run for each mode on a headless
 * GUI, and the style it leaves behind is read back and compared against the palette it returned.
 */
#include "app/theme.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace vm {
namespace {

// One palette index with the colour expected in dark mode and in light mode.
struct PaletteCase {
  size_t index;
  Rgba dark;
  Rgba light;
};

TEST(Palette, RolesHoldTheirColoursInBothModes) {
  const PaletteCase cases[] = {
      {0, {18, 14, 12, 255}, {250, 244, 238, 255}},    {1, {26, 20, 17, 255}, {244, 235, 226, 255}},
      {2, {35, 27, 23, 255}, {255, 255, 255, 255}},    {5, {66, 48, 39, 255}, {228, 208, 192, 255}},
      {7, {234, 88, 12, 255}, {194, 65, 12, 255}},     {10, {251, 146, 60, 255}, {194, 65, 12, 255}},
      {11, {246, 237, 228, 255}, {30, 34, 38, 255}},   {13, {142, 118, 104, 255}, {130, 110, 98, 255}},
      {20, {54, 20, 20, 255}, {254, 242, 242, 255}},   {21, {220, 38, 38, 255}, {220, 38, 38, 255}},
      {22, {248, 113, 113, 255}, {185, 28, 28, 255}},  {24, {185, 28, 28, 255}, {220, 38, 38, 255}},
  };
  const Palette dark = palette_for(true), light = palette_for(false);
  for (const auto& c : cases) {
    EXPECT_EQ(dark[c.index], c.dark) << "index " << c.index;
    EXPECT_EQ(light[c.index], c.light) << "index " << c.index;
  }
  for (size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(dark[i].a, 255);
    EXPECT_EQ(light[i].a, 255);
  }
  // Entries that share a value in the light mode stay separate roles.
  EXPECT_EQ(light[7], light[23]);
  EXPECT_NE(dark[7], dark[23]);
}

TEST(Palette, PercentScalesAlphaOnlyWithRounding) {
  // Only alpha changes: 255 * 35 / 100 = 89.25, which rounds to 89.
  EXPECT_EQ(at_percent({234, 88, 12, 255}, 35), (Rgba{234, 88, 12, 89}));
  EXPECT_EQ(at_percent({1, 2, 3, 255}, 100), (Rgba{1, 2, 3, 255}));
  EXPECT_EQ(at_percent({1, 2, 3, 255}, 0).a, 0);
  // Scaling applies to the existing alpha, not to 255: 100 at 50 percent gives 50.
  EXPECT_EQ(at_percent({1, 2, 3, 100}, 50).a, 50);
}

TEST(Theme, StyleFollowsTheModeAndKeepsItsSizes) {
  test::Headless h;
  for (bool dark : {true, false}) {
    const Palette p = apply_theme(*h.gui, dark);
    EXPECT_EQ(p, palette_for(dark));
    const ImGuiStyle& s = ImGui::GetStyle();
    // Each byte must equal the float channel divided by 255 exactly, so the style colours have to
    // come from that same conversion.
    auto same = [](ImVec4 a, Rgba b) {
      return a.x == b.r / 255.f && a.y == b.g / 255.f && a.z == b.b / 255.f && a.w == b.a / 255.f;
    };
    EXPECT_TRUE(same(s.Colors[ImGuiCol_WindowBg], p[1]));
    EXPECT_TRUE(same(s.Colors[ImGuiCol_Text], p[11]));
    EXPECT_TRUE(same(s.Colors[ImGuiCol_FrameBg], p[4]));
    EXPECT_TRUE(same(s.Colors[ImGuiCol_TableRowBgAlt], p[2]));
    EXPECT_TRUE(same(s.Colors[ImGuiCol_TextSelectedBg], at_percent(p[7], 35)));
    EXPECT_EQ(s.ItemSpacing.x, 8);
    EXPECT_EQ(s.ItemSpacing.y, 8);
    EXPECT_EQ(s.FramePadding.x, 12);
    // Interactive widgets are 30 points high with body text.
    EXPECT_EQ(kTextSizes.body + s.FramePadding.y * 2, 30);
    EXPECT_EQ(s.FrameRounding, 7);
  }
}

TEST(Theme, DisplayNamesTellTheMode) {
  EXPECT_TRUE(theme_display_name(true).ends_with("(Dark)"));
  EXPECT_TRUE(theme_display_name(false).ends_with("(Light)"));
}

}  // namespace
}  // namespace vm
