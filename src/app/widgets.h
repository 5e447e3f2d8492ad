#pragma once
// Pieces every tab draws with: framed areas (cards, banners), pills, coloured buttons,
// styled text, hover texts and the number formatters.
#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "app/theme.h"

namespace vm {

struct Margin {
  float left = 0, right = 0, top = 0, bottom = 0;
  static constexpr Margin all(float m) { return {m, m, m, m}; }
  static constexpr Margin symmetric(float x, float y) { return {x, x, y, y}; }
};

struct FrameStyle {
  Rgba fill{};
  Rgba stroke{};
  float stroke_width = 0;  // 0: no outline
  Margin margin{};
  float radius = 0;
  bool fill_width = false;  // stretch to the available width
};

// A card: fill 2, 1-point outline 5, margin 14, radius 10, as wide as the space.
FrameStyle card_style(const Palette& p);

// A framed area around what is drawn between the two calls (they nest).
void begin_frame(const FrameStyle& style);
void end_frame();

// A small fully rounded badge: 11.5-point bold text on the fill.
void draw_pill(std::string_view text, Rgba fill, Rgba text_color);

// A button with a white bold label, the fill and a 1-point outline; true when clicked.
// The label is the widget id as well ("Text##id" keeps repeated labels apart).
bool styled_button(const char* label, Rgba fill, Rgba outline, ImVec2 min_size = ImVec2(0, 0),
                   bool enabled = true);

// Text in a size, weight and colour; outside text is safe here (never a format string).
void styled_text(std::string_view text, float size, Rgba color, bool bold = false);
// The same with the current font.
void colored_text(std::string_view text, Rgba color);
// A hover text for the last widget.
void hover_text(std::string_view text);
// A small turning arc, for work in flight.
void spinner(float size, Rgba color);

// "{}s", "{}m {:02}s" or "{}h {:02}m".
std::string format_elapsed(uint64_t seconds);
// The value times 100, rounded half to even, and "%".
std::string format_percent(double value);

// Pushes the font of that size and style for the next widgets.
void push_font(float size, bool bold = false, bool mono = false);
void pop_font();

}  // namespace vm
