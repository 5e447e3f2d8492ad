#pragma once
// The window's loop around its input queue, on a clock of the test's own. A frame is a poll
// of the window system, the work the loop does before the frame (a font bake, say) for as
// long as the test says, then the frame: the back end's DeltaTime (from the start of the
// frame before), the queue's events, and the drawing. Frames start 1/60 s apart when no
// work holds them up.
#include <imgui.h>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "app/input_queue.h"

namespace vm::test {

class QueueLoop {
 public:
  // `draw` runs one frame of ImGui, after the queue fed it.
  explicit QueueLoop(std::function<void()> draw) : queue([this] { return now_; }), draw_(std::move(draw)) {}

  void frame(std::chrono::milliseconds work = std::chrono::milliseconds(0)) {
    queue.polled();
    now_ += work;
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = started_ ? std::chrono::duration<float>(now_ - *started_).count() : 1.f / 60.f;
    started_ = now_;
    queue.feed(io);
    draw_();
    now_ += std::chrono::microseconds(16667);
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // Frames while events wait (the window asks for them), then one more.
  void settle() {
    for (int i = 0; queue.pending() && i < 1000; ++i) frame();
    frame();
  }

  InputQueue queue;

 private:
  SteadyTime now_{};
  std::optional<SteadyTime> started_;
  std::function<void()> draw_;
};

}  // namespace vm::test
