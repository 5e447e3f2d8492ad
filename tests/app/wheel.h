#pragma once
// The mouse wheel of a user's hands: turned over a scroll area, a notch a frame, until a
// text shows whole in it.
#include <imgui.h>
#include <imgui_internal.h>

#include <string_view>

#include "harness.h"
#include "press.h"

namespace vm::test {

// Turns the wheel over the scroll area whose name holds `area` (down, or up when `up`) until
// the text is drawn whole inside it, clear of its top and bottom edges; false when it never
// is. The mouse is left over the area's left margin, where it hovers nothing.
inline bool wheel_until_shown(Headless& h, App& app, std::string_view area, std::string_view text, bool up = false,
                              int notches = 400) {
  ImGuiIO& io = ImGui::GetIO();
  Pointer eyes(h, app);
  for (int i = 0; i <= notches; ++i) {
    h.frame(app);
    ImGuiWindow* w = Headless::window_like(area);
    if (!w) return false;
    const ImRect view = w->InnerRect;
    for (const ImRect& b : eyes.text_boxes(text, Where{area, {}, 0, 0}))
      if (b.Min.y >= view.Min.y + 4 && b.Max.y <= view.Max.y - 4) {
        io.MouseWheel = 0;
        return true;
      }
    io.MousePos = ImVec2(view.Min.x + 2, view.GetCenter().y);
    io.MouseWheel = up ? 1.f : -1.f;
  }
  io.MouseWheel = 0;
  h.frame(app);
  return false;
}

}  // namespace vm::test
