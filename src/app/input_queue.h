#pragma once
// Every key, mouse button and character event the window receives, kept in order and
// handed to ImGui a frame at a time. This ImGui version reads the state of each key once a
// frame, so a press and its release between two frames would vanish: here each frame gets
// at most one change of each key or button, and what is left waits for the next frame.
#include <imgui.h>

#include <cfloat>
#include <cstdint>
#include <deque>
#include <vector>

namespace vm {

// Which modifier a key is (left and right count alike).
enum class KeyModifier : uint8_t { None, Ctrl, Shift, Alt, Super };

class InputQueue {
 public:
  // `key` is the index into ImGuiIO::KeysDown (the window system's key code).
  void key(int key, bool down, KeyModifier modifier = KeyModifier::None);
  void character(char32_t c);
  void mouse_button(int button, bool down);
  void mouse_pos(float x, float y);
  void mouse_left();  // the pointer left the window
  void wheel(float x, float y);

  // Hands the next events to ImGui, before ImGui::NewFrame (and after the platform back
  // end's NewFrame, whose mouse state this replaces): keys, buttons, modifiers, the
  // pointer and the wheel as this queue holds them. A batch ends before a second change of
  // the same key or button, before keys after characters and characters after keys (ImGui
  // reads the characters of a frame before its keys), and before a pointer move after a
  // button change (a click lands where the pointer was).
  void feed(ImGuiIO& io);
  // Whether events wait for a later frame: the window asks for one.
  bool pending() const { return !events_.empty(); }

 private:
  enum class Kind : uint8_t { Key, Char, Button, Pos, Wheel };
  struct Event {
    Kind kind;
    bool down = false;
    KeyModifier modifier = KeyModifier::None;
    int code = 0;
    char32_t c = 0;
    float x = 0, y = 0;
  };
  void push(const Event& e);

  std::deque<Event> events_;
  std::vector<int> keys_down_;  // in the order pressed
  bool buttons_down_[IM_ARRAYSIZE(ImGuiIO::MouseDown)] = {};
  int modifiers_down_[5] = {};  // per KeyModifier, keys held
  ImVec2 pos_{-FLT_MAX, -FLT_MAX};
  bool has_pos_ = false;  // until the first move, the back end's place stands
};

}  // namespace vm
