/*
 * Passes Dear ImGui's item hooks to the ItemWatcher stored in a context's TestEngine pointer;
 * watch_items installs or removes that watcher, and the log and debug-label hooks do nothing.
 */
#include "app/imgui/item_hooks.h"

#include <imgui_internal.h>

namespace {
vm::ItemWatcher* watcher_of(ImGuiContext* ctx) {
  // A null context, or one with no watcher set, yields null, so the hook does nothing.
  return ctx ? static_cast<vm::ItemWatcher*>(ctx->TestEngine) : nullptr;
}
}  // namespace

void ImGuiTestEngineHook_ItemAdd(ImGuiContext* ctx, const ImRect& bb, ImGuiID id) {
  if (vm::ItemWatcher* w = watcher_of(ctx)) w->item_added(bb, id);
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label,
                                  ImGuiItemStatusFlags flags) {
  if (vm::ItemWatcher* w = watcher_of(ctx)) w->item_info(id, label, flags);
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }

namespace vm {

void watch_items(ImGuiContext& ctx, ItemWatcher* watcher) {
  ctx.TestEngine = watcher;
  // A null watcher clears the flag, so ImGui stops calling the item hooks.
  ctx.TestEngineHookItems = watcher != nullptr;
}

}  // namespace vm
