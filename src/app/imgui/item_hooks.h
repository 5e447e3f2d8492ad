#pragma once
// Dear ImGui's item hooks, compiled into the library: while a context's TestEngineHookItems
// is set, each item with an id that a frame lays out (every control, every row that takes
// the pointer) is told to the ItemWatcher kept in the context's TestEngine pointer, with
// its rectangle on screen and then, for labelled controls, its label. The program never
// sets them, so they cost it one test of a flag per item; tests set them to see where
// every control stands.
#include <imgui.h>

struct ImGuiContext;
struct ImRect;

namespace vm {

class ItemWatcher {
 public:
  virtual void item_added(const ImRect& box, ImGuiID id) = 0;
  virtual void item_info(ImGuiID id, const char* label, int status_flags) = 0;

 protected:
  ~ItemWatcher() = default;
};

// Tells `ctx`'s items to `watcher` from the next item on; null stops it.
void watch_items(ImGuiContext& ctx, ItemWatcher* watcher);

}  // namespace vm
