// The window's input queue: presses that come and go between two frames, however slow a
// frame is, all reach the field in the order they came.
#include "app/input_queue.h"

#include <gtest/gtest.h>

#include "bare_field.h"

namespace vm {
namespace {

using test::BareField;

constexpr int kCtrlKey = 400;  // any index ImGui maps to no key of its own

// Frames as the window draws them while events wait.
void drain(InputQueue& q, BareField& f) {
  int frames = 0;
  while (q.pending() && frames++ < 1000) {
    q.feed(ImGui::GetIO());
    f.frame();
  }
  q.feed(ImGui::GetIO());
  f.frame();
}

void tap(InputQueue& q, ImGuiKey key) {
  q.key(BareField::key_index(key), true);
  q.key(BareField::key_index(key), false);
}

void type(InputQueue& q, std::u32string_view text) {
  for (char32_t c : text) q.character(c);
}

// A click into the field through the queue, pressed and released between two frames.
void click(InputQueue& q, BareField& f) {
  f.frame();  // the field is there to be hovered
  q.mouse_pos(30, 30);
  q.mouse_button(0, true);
  q.mouse_button(0, false);
  drain(q, f);
}

TEST(InputQueue, KeysPressedAndReleasedWithinOneFrameAllCount) {
  struct Case {
    const char* name;
    void (*input)(InputQueue&);
    std::string after;
  };
  const Case cases[] = {
      {"ten Backspaces",
       [](InputQueue& q) {
         for (int i = 0; i < 10; ++i) tap(q, ImGuiKey_Backspace);
       },
       "h"},
      {"Ctrl+A, then a letter in place of all",
       [](InputQueue& q) {
         q.key(kCtrlKey, true, KeyModifier::Ctrl);
         tap(q, ImGuiKey_A);
         q.key(kCtrlKey, false, KeyModifier::Ctrl);
         type(q, U"x");
       },
       "x"},
      {"letters and a Backspace in the order typed",
       [](InputQueue& q) {
         type(q, U"ab");
         tap(q, ImGuiKey_Backspace);
         type(q, U"c\U0001F600");
       },
       "hello worldac\U0001F600"},
      {"Left twice, then a letter",
       [](InputQueue& q) {
         tap(q, ImGuiKey_LeftArrow);
         tap(q, ImGuiKey_LeftArrow);
         type(q, U"-");
       },
       "hello wor-ld"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BareField f;
    InputQueue q;
    f.text = "hello world";
    click(q, f);
    ASSERT_TRUE(f.editing());
    tap(q, ImGuiKey_End);
    c.input(q);  // all of it before the next frame
    drain(q, f);
    EXPECT_EQ(f.text, c.after);
  }
}

TEST(InputQueue, EnterPressedAndReleasedWithinOneFrameIsSeen) {
  BareField f;
  InputQueue q;
  click(q, f);
  ASSERT_TRUE(f.editing());
  tap(q, ImGuiKey_Enter);
  int frames = 0;
  bool seen = false;
  while (q.pending() && frames++ < 10) {
    q.feed(ImGui::GetIO());
    f.frame();
    seen = seen || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
  }
  EXPECT_TRUE(seen);
  f.frame();
  EXPECT_FALSE(f.editing());  // Enter ended the edit
}

TEST(InputQueue, AClickLandsWhereThePointerWasWhenPressed) {
  BareField f;
  InputQueue q;
  f.frame();
  // Pressed and released on the field, then the pointer moves far away, all in one frame.
  q.mouse_pos(30, 30);
  q.mouse_button(0, true);
  q.mouse_button(0, false);
  q.mouse_pos(590, 390);
  drain(q, f);
  EXPECT_TRUE(f.editing());
  EXPECT_EQ(ImGui::GetIO().MousePos.x, 590.f);
  EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
}

TEST(InputQueue, EachFrameGetsAtMostOneChangeOfAKey) {
  BareField f;
  InputQueue q;
  ImGuiIO& io = ImGui::GetIO();
  const int bs = BareField::key_index(ImGuiKey_Backspace);
  tap(q, ImGuiKey_Backspace);
  tap(q, ImGuiKey_Backspace);
  std::vector<bool> states;
  while (q.pending()) {
    q.feed(io);
    states.push_back(io.KeysDown[bs]);
    f.frame();
  }
  EXPECT_EQ(states, (std::vector<bool>{true, false, true, false}));
  // A held modifier stays held across frames until its release comes.
  q.key(kCtrlKey, true, KeyModifier::Ctrl);
  q.feed(io);
  f.frame();
  q.feed(io);
  EXPECT_TRUE(io.KeyCtrl);
  q.key(kCtrlKey, false, KeyModifier::Ctrl);
  q.feed(io);
  EXPECT_FALSE(io.KeyCtrl);
}

}  // namespace
}  // namespace vm
