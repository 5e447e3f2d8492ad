#include "app/window_place.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

constexpr WindowSizes kSizes{1240, 820, 920, 620};
constexpr FrameExtents kFrame{8, 31, 8, 8};  // a title bar and thin borders

// The window's inner area as placed, and its frame, lie within the work area, and the
// smallest size never exceeds it.
void expect_within(const WindowPlace& p, const ScreenRect& work, const ScreenRect& at) {
  const int x = p.position ? p.position->x : at.x, y = p.position ? p.position->y : at.y;
  EXPECT_GE(x - kFrame.left, work.x);
  EXPECT_GE(y - kFrame.top, work.y);
  EXPECT_LE(x + p.width + kFrame.right, work.x + work.width);
  EXPECT_LE(y + p.height + kFrame.bottom, work.y + work.height);
  EXPECT_LE(p.min_width, p.width);
  EXPECT_LE(p.min_height, p.height);
}

TEST(PlaceWindow, OpensWithinTheWorkAreaOfItsScreen) {
  struct Case {
    const char* name;
    float scale;
    ScreenRect work, at;
    WindowPlace want;
  };
  using P = WindowPlace::Point;
  const Case cases[] = {
      // 150 % on 1920 x 1080 with a task bar: the system asked for 1860 x 1230.
      {"150% on 1920x1080", 1.5f, {0, 0, 1920, 1032}, {26, 57, 1860, 1230}, {1860, 993, 1380, 930, P{26, 31}}},
      // 100 % on a screen of the window's own size: it ran off the right and bottom edges.
      {"100% on 1240x820", 1.f, {0, 0, 1240, 780}, {100, 100, 1240, 820}, {1224, 741, 920, 620, P{8, 31}}},
      // Room enough: left where the system put it, at its size.
      {"100% on 1920x1080", 1.f, {0, 0, 1920, 1040}, {50, 80, 1240, 820}, {1240, 820, 920, 620, std::nullopt}},
      // A screen smaller than the smallest size: that too gives way.
      {"100% on 800x600", 1.f, {0, 0, 800, 570}, {0, 0, 1240, 820}, {784, 531, 784, 531, P{8, 31}}},
      // A second screen right of the first, at 200 %, its task bar on top.
      {"200% on a second screen", 2.f, {1920, 60, 2560, 1380}, {1950, 70, 2480, 1640}, {2480, 1341, 1840, 1240, P{1950, 91}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowPlace p = place_window(kSizes, c.scale, c.work, kFrame, c.at);
    EXPECT_EQ(p.width, c.want.width);
    EXPECT_EQ(p.height, c.want.height);
    EXPECT_EQ(p.min_width, c.want.min_width);
    EXPECT_EQ(p.min_height, c.want.min_height);
    ASSERT_EQ(p.position.has_value(), c.want.position.has_value());
    if (p.position) {
      EXPECT_EQ(p.position->x, c.want.position->x);
      EXPECT_EQ(p.position->y, c.want.position->y);
    }
    expect_within(p, c.work, c.at);
  }
}

TEST(PlaceWindow, WithoutAKnownWorkAreaTheSizesAreThePointsAtTheScale) {
  const WindowPlace p = place_window(kSizes, 1.5f, ScreenRect{}, kFrame, ScreenRect{0, 0, 1860, 1230});
  EXPECT_EQ(p.width, 1860);
  EXPECT_EQ(p.height, 1230);
  EXPECT_EQ(p.min_width, 1380);
  EXPECT_EQ(p.min_height, 930);
  EXPECT_FALSE(p.position);
}

}  // namespace
}  // namespace vm
