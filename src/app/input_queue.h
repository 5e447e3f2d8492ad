#pragma once
// Every key, mouse button and character event the window receives, kept in order and
// handed to ImGui a frame at a time. This ImGui version reads the state of each key once a
// frame, so a press and its release between two frames would vanish: here each frame gets
// at most one change of each key or button, and what is left waits for the next frame. It
// reads the modifiers (Ctrl, Shift, Alt, Super) once a frame too, so a frame shows a change
// of a key or button only with the modifiers held when it came: Ctrl let go just after A
// went down waits for the next frame, and the frame that has A down still has Ctrl.
//
// ImGui also times how long a key or button is held by adding up its frames' lengths, and
// repeats a key held past its repeat delay. A frame that is long for its own reasons (fonts
// baked for new characters, a slow swap, a busy machine) would then turn one press into
// several. So the frames fed from here run on the input's clock: ImGui's time moves on by
// the time between the polls of the window system whose events a frame shows, and a key
// counts as held only as long as polls kept finding it down.
#include <imgui.h>

#include <cfloat>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace vm {

// Which modifier a key is (left and right count alike).
enum class KeyModifier : uint8_t { None, Ctrl, Shift, Alt, Super };

class InputQueue {
 public:
  explicit InputQueue(std::function<SteadyTime()> clock = monotonic_now) : clock_(std::move(clock)) {}

  // `key` is the index into ImGuiIO::KeysDown (the window system's key code).
  void key(int key, bool down, KeyModifier modifier = KeyModifier::None);
  void character(char32_t c);
  void mouse_button(int button, bool down);
  void mouse_pos(float x, float y);
  void mouse_left();  // the pointer left the window
  void wheel(float x, float y);
  // After each poll of the window system: every event up to now is in. The frame that
  // shows them is timed from here, not from when it got to run.
  void polled();

  // Hands the next events to ImGui, before ImGui::NewFrame (and after the platform back
  // end's NewFrame, whose mouse state this replaces): keys, buttons, modifiers, the
  // pointer and the wheel as this queue holds them. A batch ends before a second change of
  // the same key or button, before a modifier's change after a change of another key or a
  // button, before keys after characters and characters after keys (ImGui reads the
  // characters of a frame before its keys), and before a pointer move after a button change
  // (a click lands where the pointer was). ImGui's DeltaTime becomes the time from the poll
  // the last frame was fed up to, to the one this frame is; a frame fed no later poll
  // (events of one poll spread over frames) takes a step too short to count.
  void feed(ImGuiIO& io);
  // Whether events wait for a later frame: the window asks for one.
  bool pending() const;

 private:
  enum class Kind : uint8_t { Key, Char, Button, Pos, Wheel, Polled };
  struct Event {
    Kind kind;
    bool down = false;
    KeyModifier modifier = KeyModifier::None;
    int code = 0;
    char32_t c = 0;
    float x = 0, y = 0;
    SteadyTime at{};  // Polled: when
  };
  void push(const Event& e);

  std::function<SteadyTime()> clock_;
  std::deque<Event> events_;
  std::optional<SteadyTime> fed_until_;  // the last poll a frame was fed up to
  std::vector<int> keys_down_;  // in the order pressed
  bool buttons_down_[IM_ARRAYSIZE(ImGuiIO::MouseDown)] = {};
  int modifiers_down_[5] = {};  // per KeyModifier, keys held
  ImVec2 pos_{-FLT_MAX, -FLT_MAX};
  bool has_pos_ = false;  // until the first move, the back end's place stands
};

}  // namespace vm
