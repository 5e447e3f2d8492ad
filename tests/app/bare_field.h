#pragma once
// One text field in a bare ImGui context (ImGui's own font, no App): what a field does with
// the bytes of its string, and with keys and characters, without a whole window around it.
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "app/widgets.h"

namespace vm::test {

class BareField {
 public:
  enum class Kind { Line, Lines, Password };

  explicit BareField(Kind kind = Kind::Line) : kind_(kind) {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.f / 60.f;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k + 1;  // key index = ImGuiKey + 1
  }
  ~BareField() { ImGui::DestroyContext(ctx_); }
  BareField(const BareField&) = delete;
  BareField& operator=(const BareField&) = delete;

  static int key_index(ImGuiKey key) { return key + 1; }

  void frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("field");
    switch (kind_) {
      case Kind::Line: input_text("##f", text); break;
      case Kind::Lines: input_lines("##f", text, 3, "hint"); break;
      case Kind::Password: input_text("##f", text, nullptr, ImGuiInputTextFlags_Password); break;
    }
    ImGui::End();
    ImGui::Render();
  }

  // Clicks into the field, which starts an edit of the text it holds.
  void click() {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(30, 30);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
  }
  bool editing() const {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
  }

  // A key down a frame, up a frame, with Ctrl held when asked.
  void key(ImGuiKey key, bool ctrl = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeysDown[key_index(key)] = true;
    frame();
    io.KeysDown[key_index(key)] = false;
    frame();
    io.KeyCtrl = false;
  }

  void type(const std::string& utf8) {
    ImGui::GetIO().AddInputCharactersUTF8(utf8.c_str());
    frame();
  }

  std::string text;

 private:
  Kind kind_;
  ImGuiContext* ctx_ = nullptr;
};

}  // namespace vm::test
