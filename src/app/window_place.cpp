#include "app/window_place.h"

#include <algorithm>
#include <cmath>

namespace vm {

WindowPlace place_window(const WindowSizes& sizes, float scale, const ScreenRect& work, const FrameExtents& frame,
                         const ScreenRect& at) {
  auto px = [&](int points) { return std::max(1, int(std::lround(float(points) * scale))); };
  WindowPlace out{px(sizes.width), px(sizes.height), px(sizes.min_width), px(sizes.min_height), std::nullopt};
  if (work.width <= 0 || work.height <= 0) return out;
  // The inner area the work area holds with the frame around it.
  const int room_w = std::max(1, work.width - frame.left - frame.right);
  const int room_h = std::max(1, work.height - frame.top - frame.bottom);
  out.min_width = std::min(out.min_width, room_w);
  out.min_height = std::min(out.min_height, room_h);
  out.width = std::clamp(out.width, out.min_width, room_w);
  out.height = std::clamp(out.height, out.min_height, room_h);
  // Kept where the system put it when the whole frame lies in the work area; else moved
  // in by as little as it takes.
  const int left = work.x + frame.left, top = work.y + frame.top;
  const int x = std::clamp(at.x, left, work.x + work.width - frame.right - out.width);
  const int y = std::clamp(at.y, top, work.y + work.height - frame.bottom - out.height);
  if (x != at.x || y != at.y) out.position = WindowPlace::Point{x, y};
  return out;
}

}  // namespace vm
