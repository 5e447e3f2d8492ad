#pragma once
// The layout watch held to one tab's body: the central panel's items only (the header's
// tab strip and its pills are the shell's, held by the shell's own tests), and the id of a
// control that tells no label (a combo box) for what may move below it.
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <vector>

#include "layout.h"

namespace vm::test {

class TabLayout {
 public:
  TabLayout(Headless& h, App& app) : h_(h), watch_(h, app), app_(&app) {}

  LayoutWatch& watch() { return watch_; }

  // As LayoutWatch::holds, for the items of the central panel.
  testing::AssertionResult holds(const std::function<void()>& change, Allow allow = {}, int after = 6) {
    const Layout before = settle();
    watch_.mark();
    change();
    for (int i = 0; i < after; ++i) h_.frame(app());
    return held_since(before, allow);
  }
  // The tab's layout once it settles, taken before a change whose frames the caller draws.
  Layout settle() {
    const Layout l = in_tab(watch_.settle());
    watch_.mark();
    return l;
  }
  // Every frame since settle() (or the last mark) held to the layout before.
  testing::AssertionResult held_since(const Layout& before, const Allow& allow = {}) const {
    std::vector<Layout> frames;
    for (const Layout& f : watch_.frames()) frames.push_back(in_tab(f));
    return LayoutWatch::compare(before, frames, allow);
  }

  // What follows the bottom edge of the control with that id (in the window whose name
  // holds `window`) in the layout before a change may move.
  static Allow below_id(const Layout& before, const char* window, const char* id) {
    ImGuiWindow* w = Headless::window_like(window);
    const LaidItem* item = w ? before.find(w->GetID(id)) : nullptr;
    EXPECT_TRUE(item) << id << " in " << window;
    return Allow::below_line(item ? item->box.Max.y : 0);
  }

  static Layout in_tab(Layout l) {
    std::erase_if(l.items, [](const auto& kv) { return kv.second.window.rfind("velmora_central", 0) != 0; });
    return l;
  }

 private:
  App& app() { return *app_; }
  Headless& h_;
  LayoutWatch watch_;
  App* app_;
};

}  // namespace vm::test
