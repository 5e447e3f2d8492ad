#pragma once
// Where the window opens and how small it may get, on the screen it opens on: its size in
// points at the screen's content scale while that fits the screen's work area (the screen
// less the task bar and docks), else as much as fits; the smallest size never more than
// the work area; and moved into the work area when it would run past an edge. All in the
// window system's pixels.
#include <optional>

namespace vm {

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The window system's frame around the window's inner area (title bar, borders).
struct FrameExtents {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct WindowPlace {
  int width = 0, height = 0;          // inner size
  int min_width = 0, min_height = 0;  // smallest inner size
  struct Point {
    int x = 0, y = 0;
  };
  std::optional<Point> position;  // the inner area's new top left, when the window must move
};

struct WindowSizes {
  int width = 0, height = 0;          // points
  int min_width = 0, min_height = 0;  // points
};

// `work`: the work area of the screen the window is on (empty when unknown: the sizes are
// then the points at the scale); `at`: the window's inner area as it was created.
WindowPlace place_window(const WindowSizes& sizes, float scale, const ScreenRect& work, const FrameExtents& frame,
                         const ScreenRect& at);

}  // namespace vm
