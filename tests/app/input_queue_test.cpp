// The window's input queue: presses that come and go between two frames, however slow a
// frame is, all reach the field in the order they came, and each acts once.
#include "app/input_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bare_field.h"
#include "queue_loop.h"

namespace vm {
namespace {

using test::BareField;

constexpr int kCtrlKey = 400;  // any index ImGui maps to no key of its own

// A modifier's key (an index ImGui maps to no key of its own).
int modifier_key(KeyModifier m) { return kCtrlKey + int(m) - int(KeyModifier::Ctrl); }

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

// A chord's four events (the modifier and the key, each down then up) in every order a
// keyboard can send them, with the window's polls falling anywhere between them: the key
// acts once, with the modifier when it was held as the key went down, alone otherwise.
TEST(InputQueue, AChordActsOnceWithTheModifierHeldAsItsKeyWentDown) {
  struct Case {
    const char* name;
    KeyModifier modifier;
    ImGuiKey key;
    char32_t types;  // what the key types alone; 0: nothing
    bool mac;        // macOS behaviours: Super and Alt chords
    std::string chord, alone;  // "hello world" after the keys and an "x", typed at its end
  };
  const Case cases[] = {
      {"Ctrl+A", KeyModifier::Ctrl, ImGuiKey_A, U'a', false, "x", "hello worldax"},
      {"Ctrl+V", KeyModifier::Ctrl, ImGuiKey_V, U'v', false, "hello world[p]x", "hello worldvx"},
      {"Ctrl+Z", KeyModifier::Ctrl, ImGuiKey_Z, U'z', false, "hello worlx", "hello worldzx"},
      {"Ctrl+Backspace", KeyModifier::Ctrl, ImGuiKey_Backspace, 0, false, "hello x", "hello worlx"},
      {"Shift+Left", KeyModifier::Shift, ImGuiKey_LeftArrow, 0, false, "hello worlx", "hello worlxd"},
      {"Alt+Left", KeyModifier::Alt, ImGuiKey_LeftArrow, 0, true, "hello xworld", "hello worlxd"},
      {"Super+A", KeyModifier::Super, ImGuiKey_A, U'a', true, "x", "hello worldax"},
  };
  struct Step {
    bool modifier, down;
  };
  // Each key goes down before it comes up; the chord's events in all their orders.
  std::vector<std::vector<Step>> orders;
  std::vector<Step> steps{{true, true}, {true, false}, {false, true}, {false, false}};
  auto rank = [](const Step& s) { return s.modifier * 2 + !s.down; };
  std::sort(steps.begin(), steps.end(), [&](auto& a, auto& b) { return rank(a) < rank(b); });
  do {
    auto at = [&](bool modifier, bool down) {
      return std::find_if(steps.begin(), steps.end(), [&](auto& s) { return s.modifier == modifier && s.down == down; });
    };
    if (at(true, true) < at(true, false) && at(false, true) < at(false, false)) orders.push_back(steps);
  } while (std::next_permutation(steps.begin(), steps.end(), [&](auto& a, auto& b) { return rank(a) < rank(b); }));
  ASSERT_EQ(orders.size(), 6u);

  for (const Case& c : cases) {
    for (const auto& order : orders) {
      for (int polls = 0; polls < 8; ++polls) {  // bit i: a poll, and a frame, after event i
        std::string shown;
        for (const Step& s : order) shown += std::string(s.modifier ? "mod" : "key") + (s.down ? "-down " : "-up ");
        SCOPED_TRACE(testing::Message() << c.name << ": " << shown << "polls " << polls);
        BareField f;
        ImGuiIO& io = ImGui::GetIO();
        io.ConfigMacOSXBehaviors = c.mac;
        InputQueue q;
        f.text = "hello";
        click(q, f);
        ASSERT_TRUE(f.editing());
        tap(q, ImGuiKey_End);
        drain(q, f);
        type(q, U" world");  // one edit for Ctrl+Z to undo
        drain(q, f);
        ImGui::SetClipboardText("[p]");

        bool held = false, chord = false;
        for (size_t i = 0; i < order.size(); ++i) {
          const Step& s = order[i];
          if (s.modifier) {
            q.key(modifier_key(c.modifier), s.down, c.modifier);
            held = s.down;
          } else {
            q.key(BareField::key_index(c.key), s.down);
            if (s.down) chord = held;
            if (s.down && !held && c.types) q.character(c.types);
          }
          if (polls & (1 << i)) {
            q.feed(io);
            f.frame();
          }
        }
        drain(q, f);
        type(q, U"x");
        drain(q, f);
        EXPECT_EQ(f.text, chord ? c.chord : c.alone);
      }
    }
  }
}

// A paste as users make them: a few words, an emoji, then 300 different CJK characters,
// none of which a font has baked yet.
std::string unbaked_text() {
  std::string text = "lofi \U0001F600 caf\u00E9 ";
  for (unsigned int c = 0x4E00; c < 0x4E00 + 300; ++c) {
    char buf[5] = {};
    ImTextCharToUtf8(buf, c);
    text += buf;
  }
  return text;
}

// A text for a failure message: itself when short, else its length and its start.
std::string shown(const std::string& text) {
  if (text.size() <= 40) return testing::PrintToString(text);
  return testing::PrintToString(text.substr(0, 20)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// A key pressed and let go with a long frame between (the frame that bakes the glyphs of a
// paste, a slow swap, a busy machine) acts once: that frame's length is no time the key was
// held. A key that stays down that long for real still repeats.
TEST(InputQueue, AKeyActsOnceHoweverLongAFrameWhileItIsDown) {
  using namespace std::chrono_literals;
  const std::string pasted = unbaked_text();
  constexpr auto kLong = 1500ms;
  struct Case {
    const char* name;
    BareField::Kind kind;
    std::string before;
    std::vector<std::string> typed;  // one frame each, after the cursor went to the end
    ImGuiKey key;
    bool ctrl;
    std::vector<std::chrono::milliseconds> held;  // the work ahead of each frame while down
    std::string after;
  };
  const Case cases[] = {
      {"Ctrl+V pastes once", BareField::Kind::Line, "", {}, ImGuiKey_V, true, {0ms, kLong}, pasted},
      {"Ctrl+V pastes once into lines", BareField::Kind::Lines, "", {}, ImGuiKey_V, true, {0ms, kLong}, pasted},
      {"Backspace erases one character", BareField::Kind::Line, "hello", {}, ImGuiKey_Backspace, false,
       {0ms, kLong}, "hell"},
      {"Ctrl+Z undoes one edit", BareField::Kind::Line, "hello", {"a", "b", "c"}, ImGuiKey_Z, true, {0ms, kLong},
       "helloab"},
      {"Enter breaks the line once", BareField::Kind::Lines, "hello", {}, ImGuiKey_Enter, false, {0ms, kLong},
       "hello\n"},
      // Down for half a second, a frame every 1/60 s: the press, then a repeat after the
      // delay and one every 50 ms (at 0.275, 0.325, 0.375, 0.425 and 0.475 s).
      {"Backspace held half a second repeats", BareField::Kind::Line, "hello world", {}, ImGuiKey_Backspace,
       false, std::vector<std::chrono::milliseconds>(31, 0ms), "hello"},
      // Still down at the poll after the long frame: held that long for real.
      {"Backspace held through a long frame repeats", BareField::Kind::Line, "hello", {}, ImGuiKey_Backspace,
       false, {0ms, kLong, 0ms}, "hel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BareField f(c.kind);
    f.text = c.before;
    f.click();
    ASSERT_TRUE(f.editing());
    f.key(ImGuiKey_End, c.kind == BareField::Kind::Lines);
    for (const std::string& t : c.typed) f.type(t);
    ImGui::SetClipboardText(pasted.c_str());

    test::QueueLoop loop([&] { f.frame(); });
    if (c.ctrl) loop.queue.key(kCtrlKey, true, KeyModifier::Ctrl);
    loop.queue.key(BareField::key_index(c.key), true);
    for (auto work : c.held) loop.frame(work);
    loop.queue.key(BareField::key_index(c.key), false);
    if (c.ctrl) loop.queue.key(kCtrlKey, false, KeyModifier::Ctrl);
    loop.frames(2);
    EXPECT_TRUE(f.text == c.after) << "holds " << shown(f.text) << " instead of " << shown(c.after);
  }
}

}  // namespace
}  // namespace vm
