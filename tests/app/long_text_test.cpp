// Long outside text kept to its place: cut with an ellipsis to its width or its lines, the
// whole text on hover, and hover texts wrapped at a readable width within the window.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/widgets.h"
#include "harness.h"

namespace vm {
namespace {

using test::Headless;
using test::has;

std::string words(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += fmt::format("word{} ", i);
  return out;
}

// The right edge and the number of lines of the glyphs the body drew (the header's, the
// footer's and the hover text's lie elsewhere).
struct Drawn {
  float right = 0;
  int lines = 0;
};
Drawn drawn_body() {
  Drawn d;
  float last_top = -1e9f;
  Headless::visit_drawn_glyphs([&](const ImFontGlyph&, const ImFont&, ImVec2 at, const ImRect& q) {
    if (at.y < 150 || at.y > 400 || q.Min.x < 90) return;
    d.right = std::max(d.right, q.Max.x);
    if (std::abs(at.y - last_top) > 2) {
      ++d.lines;
      last_top = at.y;
    }
  });
  return d;
}

class LongText : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_app_hooks();
    set_tab_body(MainTab::Search, [this](App&, GuiContext&, const Palette&) {
      ImGui::SetCursorScreenPos(kAt);
      if (draw) draw();
    });
    app = create_app(*h.gui);
    app->config.auth_token = "tok";
    app->config.api_url = "http://127.0.0.1:9";
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
  }
  void TearDown() override {
    ImGui::GetIO().DisplaySize = ImVec2(1240, 820);
    reset_app_hooks();
  }
  static inline const ImVec2 kAt{100, 200};
  test::ConfigHome home;
  Headless h;
  std::unique_ptr<App> app;
  std::function<void()> draw;
};

TEST_F(LongText, OneLineIsCutToItsWidthAndShownWholeOnHover) {
  bool cut = false;
  std::string text = words(80);
  draw = [&] { cut = fitted_text(text, 300); };
  h.frame(*app);
  std::string shown = h.frame_text(*app);
  EXPECT_TRUE(cut);
  EXPECT_LE(drawn_body().right, kAt.x + 300);
  EXPECT_TRUE(has(shown, "word0 word1")) << shown;
  EXPECT_TRUE(has(shown, "\u2026")) << shown;
  EXPECT_FALSE(has(shown, "word79"));
  // On hover the whole text, wrapped within the window.
  ImGui::GetIO().MousePos = ImVec2(kAt.x + 50, kAt.y + 6);
  h.frame(*app);
  shown = h.frame_text(*app);
  EXPECT_TRUE(has(shown, "word79")) << shown;
  ImGuiWindow* tip = Headless::window_like("##Tooltip");
  ASSERT_TRUE(tip);
  EXPECT_LE(tip->Size.x, ImGui::GetFontSize() * 40);
  EXPECT_LE(tip->Pos.x + tip->Size.x, 1240);

  // A text that fits is drawn whole, with nothing on hover.
  text = "fits";
  h.frame(*app);
  shown = h.frame_text(*app);
  EXPECT_FALSE(cut);
  EXPECT_TRUE(has(shown, "fits"));
  EXPECT_FALSE(Headless::window_drawn("##Tooltip_00"));
}

TEST_F(LongText, WrappedLinesStopAtTheirCountWithAnEllipsis) {
  bool cut = false;
  int counted = 0;
  std::string text = words(80);
  draw = [&] {
    counted = wrapped_line_count(text, 3, 400);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 400);
    cut = wrapped_text_lines(text, 3);
    ImGui::PopTextWrapPos();
  };
  h.frame(*app);
  std::string shown = h.frame_text(*app);
  EXPECT_TRUE(cut);
  EXPECT_EQ(counted, 3);
  const Drawn d = drawn_body();
  EXPECT_EQ(d.lines, 3) << shown;
  EXPECT_LE(d.right, kAt.x + 400);
  EXPECT_TRUE(has(shown, "\u2026")) << shown;
  EXPECT_FALSE(has(shown, "word79"));
  // Two lines' worth: drawn whole on two lines.
  text = words(12);
  h.frame(*app);
  shown = h.frame_text(*app);
  EXPECT_FALSE(cut);
  EXPECT_EQ(counted, drawn_body().lines);
  EXPECT_TRUE(has(shown, "word11"));
}

// The room the draw lists keep for vertices: it grows to the most a frame asked for and never
// shrinks.
size_t vertex_room() {
  size_t room = 0;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) room += size_t(w->DrawList->VtxBuffer.Capacity);
  return room;
}

// A text of megabytes is read only as far as its lines reach: what is measured, drawn and
// shown on hover stays the size of a few lines, and the toolkit keeps no room for the rest.
TEST_F(LongText, ATextOfMegabytesIsReadOnlyAsFarAsItsLines) {
  const std::string text = "start " + std::string(10u << 20, 'm');
  size_t measured = 0;
  const std::string fitted = fit_text_to_width(text, 300, [&](std::string_view s) {
    measured += s.size();
    return float(s.size()) * 7;
  });
  EXPECT_EQ(fitted, "start\u2026");
  EXPECT_LT(measured, 100'000u);

  struct Case {
    const char* what;
    std::function<bool(std::string_view)> draw;
  } cases[] = {
      {"one line", [](std::string_view t) { return fitted_text(t, 300); }},
      {"three lines",
       [](std::string_view t) {
         ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 400);
         const bool cut = wrapped_text_lines(t, 3);
         ImGui::PopTextWrapPos();
         return cut;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool cut = false;
    std::string_view shown_text = "short";
    draw = [&] { cut = c.draw(shown_text); };
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    for (int i = 0; i < 3; ++i) h.frame(*app);
    const size_t room = vertex_room();

    shown_text = text;
    std::string shown = h.frame_text(*app);
    EXPECT_TRUE(cut);
    EXPECT_TRUE(has(shown, "start")) << shown.substr(0, 200);
    EXPECT_TRUE(has(shown, "\u2026"));
    EXPECT_LT(std::count(shown.begin(), shown.end(), 'm'), 500);
    EXPECT_EQ(wrapped_line_count(text, 3, 400), 3);
    // Hovered: its start, as much as a hover holds.
    ImGui::GetIO().MousePos = ImVec2(kAt.x + 20, kAt.y + 6);
    h.frame(*app);
    shown = h.frame_text(*app);
    ASSERT_TRUE(Headless::window_drawn("##Tooltip_00"));
    const auto ms = std::count(shown.begin(), shown.end(), 'm');
    EXPECT_GT(ms, 500);
    EXPECT_LT(ms, 1500);
    EXPECT_LT(vertex_room(), room + 50'000) << room;
  }
}

// A hover text at the smallest window: wrapped at a readable width, inside the window.
TEST_F(LongText, HoverTextsWrapWithinTheWindow) {
  ImGui::GetIO().DisplaySize = ImVec2(920, 620);
  const std::string tip_text =
      "After the checks, the cloud browser keeps the video playing. It reads the video's length first, skips the ad "
      "when YouTube allows it (otherwise waits it out), and ad time doesn't count as watching.";
  draw = [&] {
    ImGui::SetCursorScreenPos(ImVec2(860, 200));
    ImGui::Button("Hover me");
    hover_text(tip_text);
  };
  h.frame(*app);
  ImGui::GetIO().MousePos = ImVec2(870, 210);
  h.frame(*app);
  const std::string shown = h.frame_text(*app);
  EXPECT_TRUE(has(shown, "(otherwise waits it out)")) << shown;
  ImGuiWindow* tip = Headless::window_like("##Tooltip");
  ASSERT_TRUE(tip);
  EXPECT_GE(tip->Pos.x, 0);
  EXPECT_LE(tip->Pos.x + tip->Size.x, 920);
  EXPECT_LE(tip->Size.x, ImGui::GetFontSize() * 40);
}

}  // namespace
}  // namespace vm
