#pragma once
// A long list scrolled by the wheel from its top to its bottom, a notch a frame, held to one
// rule: every item of its scroll area keeps its place in the area's content (none moves as
// it enters or leaves the band of cards drawn near the view) and, once every card has been
// measured, the content keeps its height, so the scrollbar's thumb does not jump.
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

inline testing::AssertionResult scrolls_steadily(Headless& h, App& app, std::string_view area, int notches = 4000) {
  LayoutWatch watch(h, app);
  ImGuiIO& io = ImGui::GetIO();
  watch.settle();
  // A pixel either way is the toolkit's rounding of a place to whole pixels at a fractional
  // scale; a card that moved as it entered the drawn band moved by a gap's worth.
  constexpr float kRounding = 1.f;
  std::map<std::pair<ImGuiID, int>, float> place;  // where each item first stood in the content
  std::set<std::pair<ImGuiID, int>> told;
  std::vector<std::string> faults;
  int turned = 0;
  bool reached_bottom = true;
  // Down twice: the first time cards not measured yet may take another height than the one
  // they are taken to have (the content's height changes below the view); the second time
  // every card is measured and the content's height must hold too.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      for (int i = 0; i <= notches; ++i) {
        h.frame(app);
        ImGuiWindow* w = Headless::window_like(area);
        if (!w || w->Scroll.y <= 0) break;
        io.MousePos = ImVec2(w->InnerRect.Min.x + 2, w->InnerRect.GetCenter().y);
        io.MouseWheel = 1.f;
      }
      io.MouseWheel = 0;
      watch.settle();
    }
    float height = -1;
    int at_bottom = 0;
    for (int i = 0; i <= notches && at_bottom < 2; ++i, ++turned) {
      watch.mark();
      h.frame(app);
      ImGuiWindow* w = Headless::window_like(area);
      if (!w) return testing::AssertionFailure() << "no scroll area named like " << area;
      char buf[160];
      const float scroll = w->Scroll.y;
      if (pass == 1 && height < 0) {
        height = w->ContentSize.y;
      } else if (pass == 1 && std::abs(w->ContentSize.y - height) > kRounding) {
        std::snprintf(buf, sizeof buf, "the content's height changed from %.1f to %.1f at scroll %.2f", height,
                      w->ContentSize.y, scroll);
        faults.push_back(buf);
        height = w->ContentSize.y;
      }
      const ImGuiID scrollbar = ImGui::GetWindowScrollbarID(w, ImGuiAxis_Y);
      for (const auto& [key, item] : watch.last().items) {
        if (item.window_id != w->ID || key.second != 0 || key.first == scrollbar) continue;
        const float y = item.box.Min.y - w->DC.CursorStartPos.y;
        auto [it, fresh] = place.emplace(key, y);
        if (fresh || std::abs(it->second - y) <= kRounding || !told.insert(key).second) continue;
        std::snprintf(buf, sizeof buf, ": moved by %+.1f in the content (from %.1f) at scroll %.2f", y - it->second,
                      it->second, scroll);
        faults.push_back(item.name() + buf);
      }
      if (w->ScrollMax.y > 0 && scroll >= w->ScrollMax.y) ++at_bottom;
      io.MousePos = ImVec2(w->InnerRect.Min.x + 2, w->InnerRect.GetCenter().y);
      io.MouseWheel = -1.f;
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
