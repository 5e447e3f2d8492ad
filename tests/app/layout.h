#pragma once
// Holds a window to a layout that stays put under the pointer: records where every item
// with an id stands in each frame (every control, every row or cell that takes the
// pointer, every scroll area with controls, through the item hooks compiled into the
// toolkit), lets a state change happen, draws the next frames and reports each item that
// is in the frame before and in a frame after but moved or changed size, by its label (or
// the label before it in its window) and by how much.
//
//   LayoutWatch watch(h, *app);
//   EXPECT_TRUE(watch.holds([&] { app->error = "Search failed"; }));
//   EXPECT_TRUE(watch.holds([&] { EXPECT_TRUE(press.click("Edit")); }, Allow::below_pressed(press)));
//
// A change the user asked for may move what follows the control they pressed (an editor
// that opens, a new list); never that control nor what lies above it or beside it.
#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/imgui/item_hooks.h"
#include "harness.h"
#include "press.h"

namespace vm::test {

// The window sizes every layout is held at: the one the window opens at and the smallest.
inline const ImVec2 kOpeningSize(1240, 820);
inline const ImVec2 kSmallestSize(920, 620);
inline const ImVec2 kWindowSizes[] = {kOpeningSize, kSmallestSize};

inline std::string size_name(ImVec2 size) { return std::to_string(int(size.x)) + "x" + std::to_string(int(size.y)); }

// One item of a frame: its rectangle on screen, its label (empty for an unlabelled one),
// the window that laid it out and the label of the labelled item before it there.
struct LaidItem {
  ImGuiID id = 0;
  int occurrence = 0;  // 0, or the count of items with the same id before it in the frame
  ImRect box;
  std::string label;
  std::string window;
  std::string after;  // the last label laid out before it in the same window
  ImGuiID window_id = 0;

  // How a report names it: the label, or the place of an unlabelled item.
  std::string name() const {
    std::string n;
    if (!label.empty()) {
      n = "\"" + label + "\"";
    } else {
      char buf[40];
      std::snprintf(buf, sizeof buf, "unlabelled item 0x%08X", id);
      n = buf;
      if (!after.empty()) n += " after \"" + after + "\"";
    }
    if (occurrence > 0) n += " (#" + std::to_string(occurrence + 1) + " of that id)";
    return n + " in " + window;
  }
};

// Every item one frame laid out, by id and occurrence.
struct Layout {
  int frame = -1;
  std::map<std::pair<ImGuiID, int>, LaidItem> items;

  // The first item whose label is the text (a label "Text##id" matches "Text" too).
  const LaidItem* find(std::string_view label) const {
    for (const auto& [key, item] : items) {
      const std::string_view l = item.label;
      if (l == label || (l.substr(0, l.find("##")) == label && !label.empty())) return &item;
    }
    return nullptr;
  }
  const LaidItem* find(ImGuiID id) const {
    auto it = items.find({id, 0});
    return it == items.end() ? nullptr : &it->second;
  }
  bool same_as(const Layout& other) const {
    if (items.size() != other.items.size()) return false;
    for (const auto& [key, item] : items) {
      auto it = other.items.find(key);
      if (it == other.items.end() || !same_box(item.box, it->second.box)) return false;
    }
    return true;
  }
  // Half a pixel either way is rounding, not a move.
  static bool same_box(const ImRect& a, const ImRect& b) {
    constexpr float kTolerance = 0.5f;
    return std::abs(a.Min.x - b.Min.x) <= kTolerance && std::abs(a.Min.y - b.Min.y) <= kTolerance &&
           std::abs(a.Max.x - b.Max.x) <= kTolerance && std::abs(a.Max.y - b.Max.y) <= kTolerance;
  }
};

// What a change may move.
struct Allow {
  // Items whose top lies at or below this line (screen pixels, in the frame before) may
  // move: what follows the place the user asked for a change.
  float below = std::numeric_limits<float>::infinity();
  // The pressed control: it never moves, nor anything above its bottom edge. Read after
  // the change from `pointer` when that is set (the control its last press found).
  ImGuiID pressed = 0;
  const Pointer* pointer = nullptr;
  // Items with one of these labels may move or change size wherever they are: their change
  // is the one asked for (a button whose label says what is going on).
  std::vector<std::string> resized;

  // What follows the control the pointer presses in the change.
  static Allow below_pressed(const Pointer& pointer) {
    Allow a;
    a.pointer = &pointer;
    return a;
  }
  static Allow below_line(float y) {
    Allow a;
    a.below = y;
    return a;
  }
};

class LayoutWatch : public ItemWatcher {
 public:
  LayoutWatch(Headless& h, App& app) : h_(h), app_(app) { watch_items(*ImGui::GetCurrentContext(), this); }
  ~LayoutWatch() { watch_items(*ImGui::GetCurrentContext(), nullptr); }
  LayoutWatch(const LayoutWatch&) = delete;
  LayoutWatch& operator=(const LayoutWatch&) = delete;

  // Sets the window's size (in pixels) for the next frames.
  static void set_size(ImVec2 size) { ImGui::GetIO().DisplaySize = size; }

  // One frame drawn and its layout.
  const Layout& frame() {
    h_.frame(app_);
    return last();
  }

  // Frames until two in a row lay everything out alike (a bounded number: a layout that
  // never settles is reported as one that moves); the last one.
  Layout settle(int limit = 16) {
    Layout prev = frame();
    for (int i = 0; i < limit; ++i) {
      Layout next = frame();
      if (next.same_as(prev)) return next;
      prev = std::move(next);
    }
    ADD_FAILURE() << "the layout did not settle in " << limit << " frames";
    return prev;
  }

  // The layout settles, the change happens (it may draw frames itself: a press does), then
  // `after` more frames are drawn. Every frame drawn from the change on is held to the
  // layout before it: an item present in both that moved or changed size fails, unless
  // `allow` lets it.
  testing::AssertionResult holds(const std::function<void()>& change, Allow allow = {}, int after = 6) {
    const Layout before = settle();
    frames_.clear();
    change();
    for (int i = 0; i < after; ++i) h_.frame(app_);
    return compare(before, frames_, allow);
  }

  // The same with the layout before given (taken by the caller with settle()), for a change
  // whose frames the caller has drawn: every frame since `mark()`.
  void mark() { frames_.clear(); }
  testing::AssertionResult held_since_mark(const Layout& before, const Allow& allow = {}) const {
    return compare(before, frames_, allow);
  }

  // The last frame's layout.
  const Layout& last() const {
    static const Layout kNone;
    return frames_.empty() ? kNone : frames_.back();
  }

  // Compares each frame with the one before the change.
  static testing::AssertionResult compare(const Layout& before, const std::vector<Layout>& frames, Allow allow) {
    if (allow.pointer) allow.pressed = allow.pointer->hovered_id();
    if (allow.pointer || allow.pressed != 0) {
      const LaidItem* pressed = before.find(allow.pressed);
      if (!pressed) return testing::AssertionFailure() << "the pressed control was not in the frame before the change";
      allow.below = std::min(allow.below, pressed->box.Max.y);
    }
    std::vector<std::pair<ImVec2, std::string>> faults;  // where it stood, what happened
    std::map<std::pair<ImGuiID, int>, bool> told;         // one report per item: its first move
    int n = 0;
    for (const Layout& f : frames) {
      ++n;
      for (const auto& [key, item] : f.items) {
        auto it = before.items.find(key);
        if (it == before.items.end() || told.count(key)) continue;
        const LaidItem& was = it->second;
        if (Layout::same_box(was.box, item.box)) continue;
        const bool is_pressed = allow.pressed != 0 && key.first == allow.pressed;
        if (!is_pressed && was.box.Min.y >= allow.below) continue;
        if (!is_pressed && std::find(allow.resized.begin(), allow.resized.end(), was.label) != allow.resized.end())
          continue;
        told[key] = true;
        faults.emplace_back(was.box.Min, describe(was, item, n));
      }
    }
    if (faults.empty()) return testing::AssertionSuccess();
    // Read from the top of the window down.
    std::stable_sort(faults.begin(), faults.end(), [](const auto& a, const auto& b) {
      return a.first.y < b.first.y || (a.first.y == b.first.y && a.first.x < b.first.x);
    });
    auto r = testing::AssertionFailure();
    r << faults.size() << " item(s) moved or changed size:";
    constexpr size_t kShown = 24;
    for (size_t i = 0; i < faults.size() && i < kShown; ++i) r << "\n  " << faults[i].second;
    if (faults.size() > kShown) r << "\n  ... and " << faults.size() - kShown << " more";
    return r;
  }

  // "moved by (0, +62), size (0, 0) -> ..." for one item.
  static std::string describe(const LaidItem& was, const LaidItem& now, int frame) {
    char buf[200];
    const ImVec2 dp(now.box.Min.x - was.box.Min.x, now.box.Min.y - was.box.Min.y);
    const ImVec2 ds(now.box.GetWidth() - was.box.GetWidth(), now.box.GetHeight() - was.box.GetHeight());
    std::string out = was.name() + ":";
    if (dp.x != 0 || dp.y != 0) {
      std::snprintf(buf, sizeof buf, " moved by (%+.1f, %+.1f)", dp.x, dp.y);
      out += buf;
    }
    if (ds.x != 0 || ds.y != 0) {
      std::snprintf(buf, sizeof buf, " %s size by (%+.1f, %+.1f)", dp.x != 0 || dp.y != 0 ? "and changed" : "changed",
                    ds.x, ds.y);
      out += buf;
    }
    std::snprintf(buf, sizeof buf, " [from (%.0f, %.0f)-(%.0f, %.0f), %d frame(s) after the change]", was.box.Min.x,
                  was.box.Min.y, was.box.Max.x, was.box.Max.y, frame);
    return out + buf;
  }

  // The frames drawn since the last settle or mark.
  const std::vector<Layout>& frames() const { return frames_; }

 private:
  void item_added(const ImRect& box, ImGuiID id) override {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (frames_.empty() || frames_.back().frame != g.FrameCount) {
      frames_.push_back(Layout{g.FrameCount, {}});
      last_label_.clear();
      counts_.clear();
    }
    LaidItem item;
    item.id = id;
    item.occurrence = counts_[id]++;
    item.box = box;
    const ImGuiWindow* w = g.CurrentWindow;
    item.window = w ? w->Name : "";
    item.window_id = w ? w->ID : 0;
    item.after = last_label_[item.window_id];
    frames_.back().items[{id, item.occurrence}] = std::move(item);
  }

  // Told after the item's own ItemAdd (other items may come between: a field's own parts).
  void item_info(ImGuiID id, const char* label, int) override {
    if (frames_.empty() || !label) return;
    auto count = counts_.find(id);
    if (count == counts_.end()) return;
    auto it = frames_.back().items.find({id, count->second - 1});
    if (it == frames_.back().items.end()) return;
    it->second.label = label;
    last_label_[it->second.window_id] = label;
  }

  Headless& h_;
  App& app_;
  std::vector<Layout> frames_;
  std::map<ImGuiID, int> counts_;
  std::map<ImGuiID, std::string> last_label_;
};

}  // namespace vm::test
