#pragma once
// A long list scrolled by the wheel from its top to its bottom, a notch a frame, held to one
// rule: every item of its scroll area keeps its place in the area's content (none moves as
// it enters or leaves the band of cards drawn near the view) and, once every card has been
// measured, the content keeps its height, so the scrollbar's thumb does not jump.
//
// The toolkit rounds each line's place to whole pixels by truncating toward zero, so a line
// above the screen's top edge (at a negative place) is rounded up, not down: at a fractional
// scale the content above the view comes out a pixel longer for each such line, and how many
// there are changes with the scroll. An item's place is therefore read from the content's end
// and only while the item is at or below the screen's top, where every line between it and the
// end is rounded the same way in every frame; the content's height is compared at the top of
// the list, where no line is above the screen.
#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "layout.h"

namespace vm::test {

inline testing::AssertionResult scrolls_steadily(Headless& h, App& app, std::string_view area, int notches = 4000);

// The same with the content at `scale` and the window at its opening size at that scale
// (the Headless sets the scale back when it ends).
inline testing::AssertionResult scrolls_steadily_at(Headless& h, App& app, std::string_view area, float scale) {
  h.gui->set_content_scale(scale);
  ImGui::GetIO().DisplaySize = ImVec2(kOpeningSize.x * scale, kOpeningSize.y * scale);
  return scrolls_steadily(h, app, area);
}

inline testing::AssertionResult scrolls_steadily(Headless& h, App& app, std::string_view area, int notches) {
  LayoutWatch watch(h, app);
  ImGuiIO& io = ImGui::GetIO();
  watch.settle();
  // Places are whole pixels apart at any scroll; half a pixel only absorbs a float's error.
  constexpr float kExact = 0.5f;
  std::map<std::pair<ImGuiID, int>, float> place;  // each item's distance from the content's end
  std::set<std::pair<ImGuiID, int>> told;
  std::vector<std::string> faults;
  int turned = 0;
  bool reached_bottom = true;
  char buf[200];
  auto wheel = [&](ImGuiWindow* w, float notch) {
    io.MousePos = ImVec2(w->InnerRect.Min.x + 2, w->InnerRect.GetCenter().y);
    io.MouseWheel = notch;
  };
  // The content's height at the list's top, read from the frame's own layout.
  float top_height = -1;
  auto check_height_at_top = [&](ImGuiWindow* w, const char* when) {
    const float height = w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y;
    if (top_height >= 0 && std::abs(height - top_height) > kExact) {
      std::snprintf(buf, sizeof buf, "the content's height changed from %.1f to %.1f %s", top_height, height, when);
      faults.push_back(buf);
    }
    top_height = height;
  };
  // Down three times: the first time cards not measured yet may take another height than the
  // one they are taken to have (the content's height changes below the view); the next times
  // every card is measured: each item keeps its place and, back at the top, the content's
  // height holds.
  for (int pass = 0; pass < 3; ++pass) {
    if (pass > 0) {
      for (int i = 0; i <= notches; ++i) {
        h.frame(app);
        ImGuiWindow* w = Headless::window_like(area);
        if (!w || w->Scroll.y <= 0) break;
        wheel(w, 1.f);
      }
      io.MouseWheel = 0;
      watch.settle();
      if (ImGuiWindow* w = Headless::window_like(area))
        check_height_at_top(w, pass == 1 ? "once every card was measured" : "after another scroll down and back");
    }
    int at_bottom = 0;
    for (int i = 0; i <= notches && at_bottom < 2; ++i, ++turned) {
      watch.mark();
      h.frame(app);
      ImGuiWindow* w = Headless::window_like(area);
      if (!w) return testing::AssertionFailure() << "no scroll area named like " << area;
      const float scroll = w->Scroll.y;
      const float end = w->DC.CursorMaxPos.y;
      const ImGuiID scrollbar = ImGui::GetWindowScrollbarID(w, ImGuiAxis_Y);
      // The first time down, the cards below the view are not measured yet: the end is not
      // where it will be.
      for (const auto& [key, item] : watch.last().items) {
        if (pass == 0) break;
        if (item.window_id != w->ID || key.second != 0 || key.first == scrollbar) continue;
        if (item.box.Min.y < 0 || item.box.Min.y < w->InnerRect.Min.y || item.box.Min.y > w->InnerRect.Max.y) continue;
        const float from_end = end - item.box.Min.y;
        auto [it, fresh] = place.emplace(key, from_end);
        if (fresh || std::abs(it->second - from_end) <= kExact || !told.insert(key).second) continue;
        std::snprintf(buf, sizeof buf, ": moved by %+.1f in the content at scroll %.0f (pass %d)",
                      it->second - from_end, scroll, pass + 1);
        faults.push_back(item.name() + buf);
      }
      if (w->ScrollMax.y > 0 && scroll >= w->ScrollMax.y) ++at_bottom;
      wheel(w, -1.f);
    }
    io.MouseWheel = 0;
    if (at_bottom < 2) reached_bottom = false;
  }
  io.MouseWheel = 0;
  h.frame(app);
  if (!reached_bottom) faults.push_back("the wheel never reached the list's bottom");
  if (place.size() < 2) faults.push_back("the list laid out no items to follow");
  if (faults.empty()) return testing::AssertionSuccess() << turned << " notches, " << place.size() << " items";
  auto r = testing::AssertionFailure();
  r << faults.size() << " fault(s) scrolling " << area << " over " << turned << " notches:";
  for (size_t i = 0; i < faults.size() && i < 24; ++i) r << "\n  " << faults[i];
  if (faults.size() > 24) r << "\n  ... and " << faults.size() - 24 << " more";
  return r;
}

}  // namespace vm::test
