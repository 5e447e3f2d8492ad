#pragma once
// Where a text was drawn in the last frame: the glyph quads of the draw lists read back to
// their characters (as the harness's screen_text does), kept with their place on screen, so
// a test can find a card or a button by what it shows and press it where a user would.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../app/harness.h"

namespace vm::test {

struct DrawnText {
  std::string text;  // without spaces
  ImVec2 pos;        // the first glyph's top-left corner on the line
  float size = 0;    // the font size it was drawn in
  const ImFont* font = nullptr;
};

// The pieces of text of the last frame, in drawing order; a piece ends where the next
// glyph is not on the same line right after it.
inline std::vector<DrawnText> drawn_texts() {
  std::vector<DrawnText> out;
  float last_right = -1e9f, last_top = -1e9f;
  Headless::visit_drawn_glyphs([&](const ImFontGlyph& g, const ImFont& font, ImVec2 at) {
    const float size = font.FontSize;
    const bool same_line = std::abs(at.y - last_top) < size * 0.5f;
    if (out.empty() || out.back().font != &font ||
        !(same_line && at.x >= last_right - 1 && at.x - last_right < size * 0.7f))
      out.push_back(DrawnText{{}, at, size, &font});
    char buf[5] = {};
    ImTextCharToUtf8(buf, g.Codepoint);
    out.back().text += buf;
    last_right = at.x + g.AdvanceX;
    last_top = at.y;
  });
  return out;
}

inline std::string squeezed(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

// The first piece that reads exactly the text (spaces ignored), after the piece `after`
// when that is given.
inline std::optional<DrawnText> drawn(std::string_view text, std::string_view after = {}) {
  const std::string want = squeezed(text), first = squeezed(after);
  bool passed = first.empty();
  for (const DrawnText& t : drawn_texts()) {
    if (!passed) {
      passed = t.text == first;
      continue;
    }
    if (t.text == want) return t;
  }
  return std::nullopt;
}

// A point inside the drawn text, where a click presses the control that shows it.
inline ImVec2 inside(const DrawnText& t) { return ImVec2(t.pos.x + 3, t.pos.y + t.size * 0.5f); }

// Whether the object's own bytes hold the text (a short string lives inside its object).
template <class T>
bool bytes_hold(const T& object, std::string_view text) {
  const std::string_view bytes(reinterpret_cast<const char*>(&object), sizeof(T));
  return bytes.find(text) != std::string_view::npos;
}

}  // namespace vm::test
