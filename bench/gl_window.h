#pragma once
// A real window with a current OpenGL context, an ImGui context and the App on a private
// home, for benchmarks that need the window's own textures. Needs a display: xvfb-run.
#include <imgui.h>

#include <memory>
#include <optional>

#include "app/app.h"
#include "app/gui_context.h"
#include "app/shell.h"
#include "main/gl_textures.h"
#include "temp_home.h"

namespace vm::bench {

struct GlWindow {
  GlWindow() {
    if (!glfwInit()) return;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    window = glfwCreateWindow(1240, 820, "bench", nullptr, nullptr);
    if (!window) return;
    glfwMakeContextCurrent(window);
    home.emplace();
    ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1240, 820);
    textures = std::make_shared<GlTextures>();
    gui = std::make_unique<GuiContext>(textures, std::make_shared<Repainter>());
    app = create_app(*gui);
  }
  ~GlWindow() {
    app.reset();
    gui.reset();
    if (ctx) ImGui::DestroyContext(ctx);
    if (window) glfwDestroyWindow(window);
    glfwTerminate();
  }
  GlWindow(const GlWindow&) = delete;
  GlWindow& operator=(const GlWindow&) = delete;
  bool ok() const { return app != nullptr; }

  // One frame of the window, its pump included, with its fonts built as frames need them.
  void draw_frame() {
    ImGuiIO& io = ImGui::GetIO();
    if (gui->fonts().rebuild_pending() || !io.Fonts->IsBuilt()) {
      gui->fonts().build(*io.Fonts);
      unsigned char* px = nullptr;
      int w = 0, h = 0;
      io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
      io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t(1)));
    }
    io.DeltaTime = 1.f / 60.f;
    ImGui::NewFrame();
    update(*app, *gui);
    ImGui::Render();
    glFinish();
  }

  GLFWwindow* window = nullptr;
  std::optional<TempHome> home;  // made once the window is
  ImGuiContext* ctx = nullptr;
  std::shared_ptr<GlTextures> textures;
  std::unique_ptr<GuiContext> gui;
  std::unique_ptr<App> app;
};

}  // namespace vm::bench
