#pragma once
// A window-sized ImGui context without a renderer, for benchmarks of whole frames.
#include <imgui.h>

#include <cstdint>
#include <memory>

#include "app/app.h"
#include "app/gui_context.h"
#include "app/shell.h"

namespace vm::bench {

class NoTextures : public TextureBackend {
 public:
  ImTextureID create(const ColorImage&) override { return reinterpret_cast<ImTextureID>(intptr_t(1)); }
  void destroy(ImTextureID) override {}
};

// Owns the ImGui context and the GUI context with its fonts baked, as the program has them
// before its first frame.
struct HeadlessWindow {
  HeadlessWindow() {
    ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1240, 820);
    gui = std::make_unique<GuiContext>(std::make_shared<NoTextures>(), std::make_shared<Repainter>());
    bake_fonts();
  }
  ~HeadlessWindow() {
    gui.reset();
    ImGui::DestroyContext(ctx);
  }
  HeadlessWindow(const HeadlessWindow&) = delete;
  HeadlessWindow& operator=(const HeadlessWindow&) = delete;

  void frame(App& app) {
    ImGuiIO& io = ImGui::GetIO();
    if (gui->fonts().rebuild_pending()) bake_fonts();
    io.DeltaTime = 1.f / 60.f;
    ImGui::NewFrame();
    update(app, *gui);
    ImGui::Render();
  }

  ImGuiContext* ctx = nullptr;
  std::unique_ptr<GuiContext> gui;

 private:
  void bake_fonts() {
    ImGuiIO& io = ImGui::GetIO();
    if (!gui->fonts().build(*io.Fonts)) return;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t(1)));
  }
};

}  // namespace vm::bench
