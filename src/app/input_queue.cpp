#include "app/input_queue.h"

#include <algorithm>
#include <chrono>

namespace vm {

namespace {

constexpr int kKeyCount = IM_ARRAYSIZE(ImGuiIO::KeysDown);
constexpr int kButtonCount = IM_ARRAYSIZE(ImGuiIO::MouseDown);
// ImGui wants time to pass in every frame; a frame that shows no later poll than the one
// before passes this much, too little to count towards any delay.
constexpr float kLeastStep = 1e-5f;

}  // namespace

void InputQueue::push(const Event& e) { events_.push_back(e); }

bool InputQueue::pending() const {
  return std::any_of(events_.begin(), events_.end(), [](const Event& e) { return e.kind != Kind::Polled; });
}

void InputQueue::polled() {
  Event e{Kind::Polled};
  e.at = clock_();
  // Nothing came since the last poll: this one says all the earlier one did.
  if (!events_.empty() && events_.back().kind == Kind::Polled) {
    events_.back() = e;
  } else {
    push(e);
  }
}

void InputQueue::key(int key, bool down, KeyModifier modifier) {
  if (key < 0 || key >= kKeyCount) return;
  push(Event{Kind::Key, down, modifier, key});
}

void InputQueue::character(char32_t c) {
  if (c == 0) return;
  Event e{Kind::Char};
  e.c = c;
  push(e);
}

void InputQueue::mouse_button(int button, bool down) {
  if (button < 0 || button >= kButtonCount) return;
  push(Event{Kind::Button, down, KeyModifier::None, button});
}

void InputQueue::mouse_pos(float x, float y) {
  Event e{Kind::Pos};
  e.x = x;
  e.y = y;
  push(e);
}

void InputQueue::mouse_left() { mouse_pos(-FLT_MAX, -FLT_MAX); }

void InputQueue::wheel(float x, float y) {
  Event e{Kind::Wheel};
  e.x = x;
  e.y = y;
  push(e);
}

void InputQueue::feed(ImGuiIO& io) {
  std::vector<int> keys_changed;
  bool buttons_changed[kButtonCount] = {};
  bool any_button_changed = false, had_char = false, had_key = false;
  // A key other than a modifier, or a button, changed: the modifiers this frame shows are
  // the ones held then, so a later change of a modifier waits for the next frame.
  bool modifiers_fixed = false;
  std::optional<SteadyTime> until;
  while (!events_.empty()) {
    const Event& e = events_.front();
    if (e.kind == Kind::Polled) {
      until = e.at;
    } else if (e.kind == Kind::Key) {
      if (had_char || std::find(keys_changed.begin(), keys_changed.end(), e.code) != keys_changed.end()) break;
      const auto held = std::find(keys_down_.begin(), keys_down_.end(), e.code);
      const bool was_down = held != keys_down_.end();
      const bool modifier = e.modifier != KeyModifier::None;
      if (e.down != was_down) {
        if (modifier && modifiers_fixed) break;
        if (e.down) {
          keys_down_.push_back(e.code);
        } else {
          keys_down_.erase(held);
        }
        if (modifier) modifiers_down_[size_t(e.modifier)] += e.down ? 1 : -1;
        modifiers_fixed = modifiers_fixed || !modifier;
        keys_changed.push_back(e.code);
      }
      had_key = true;
    } else if (e.kind == Kind::Char) {
      if (had_key) break;
      io.AddInputCharacter(static_cast<unsigned int>(e.c));
      had_char = true;
    } else if (e.kind == Kind::Button) {
      if (had_char || buttons_changed[e.code]) break;
      if (buttons_down_[e.code] != e.down) {
        buttons_down_[e.code] = e.down;
        buttons_changed[e.code] = true;
        any_button_changed = true;
        modifiers_fixed = true;
      }
      had_key = true;
    } else if (e.kind == Kind::Pos) {
      if (any_button_changed) break;
      // A drag that leaves the window keeps its last place until it ends.
      const bool left = e.x == -FLT_MAX;
      const bool dragging = std::find(std::begin(buttons_down_), std::end(buttons_down_), true) != std::end(buttons_down_);
      if (!(left && dragging && has_pos_)) pos_ = ImVec2(e.x, e.y);
      has_pos_ = true;
    } else {
      io.MouseWheelH += e.x;
      io.MouseWheel += e.y;
    }
    events_.pop_front();
  }
  // Held times and repeats follow the polls, so a key released during a long frame is
  // never seen held for that frame's length.
  if (fed_until_) {
    const float step = until ? std::chrono::duration<float>(*until - *fed_until_).count() : 0.f;
    io.DeltaTime = std::max(step, kLeastStep);
  }
  if (until) fed_until_ = until;
  std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
  for (int k : keys_down_) io.KeysDown[k] = true;
  std::copy(std::begin(buttons_down_), std::end(buttons_down_), std::begin(io.MouseDown));
  if (has_pos_) io.MousePos = pos_;
  io.KeyCtrl = modifiers_down_[size_t(KeyModifier::Ctrl)] > 0;
  io.KeyShift = modifiers_down_[size_t(KeyModifier::Shift)] > 0;
  io.KeyAlt = modifiers_down_[size_t(KeyModifier::Alt)] > 0;
  io.KeySuper = modifiers_down_[size_t(KeyModifier::Super)] > 0;
}

}  // namespace vm
