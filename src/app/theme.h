#pragma once
// The two themes: 25 colours each, and the ImGui style built from them every frame.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace vm {

class GuiContext;

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

inline constexpr Rgba kWhite{255, 255, 255, 255};
inline constexpr Rgba kBlack{0, 0, 0, 255};

// Roles by index: 0 window background, 1 panels, 2 cards, 3 raised surface, 4 fields,
// 5 borders, 6-10 accent family (7 primary, 8 its outline, 10 headings and links),
// 11 text, 12 secondary, 13 faint, 14-16 success, 17-19 warning, 20-22 error,
// 23 Short videos, 24 live videos.
struct Palette {
  std::array<Rgba, 25> colors{};
  const Rgba& operator[](size_t i) const { return colors[i]; }
  bool operator==(const Palette&) const = default;
};

Palette palette_for(bool dark_mode);

// A colour "at N %": the OpenGL back end blends straight alpha, so only alpha is scaled
// (the result looks the same as the premultiplied colour scaled whole).
Rgba at_percent(Rgba c, double percent);
ImU32 to_u32(Rgba c);
ImVec4 to_vec4(Rgba c);

// The sizes of the five text styles.
struct TextSizes {
  float heading = 20.f;
  float body = 14.f;
  float button = 13.5f;
  float small = 12.f;
  float monospace = 12.5f;
};
inline constexpr TextSizes kTextSizes{};

// The window's content scale: 1 on a 96-DPI display, 1.5 at 150 %, 2 at 200 %. Sizes in
// drawing code are points (the look at 100 %); ImGui lays out in pixels. Fonts and the
// style are scaled where they are made; every other fixed size goes through scaled().
float ui_scale();
// Between frames, on the GUI thread; a value out of 0.5 to 4 (or not a number) reads as 1.
// GuiContext::set_content_scale also rescales the fonts.
void set_ui_scale(float scale);
inline float scaled(float points) { return points * ui_scale(); }
inline ImVec2 scaled(ImVec2 points) { return ImVec2(points.x * ui_scale(), points.y * ui_scale()); }

// Writes the style of the mode into the current ImGui context (replacing colours, spacing
// and rounding, all sizes at the content scale) and returns the palette.
Palette apply_theme(GuiContext& gui, bool dark_mode);

// Names shown where the user picks the theme.
std::string_view theme_display_name(bool dark_mode);

}  // namespace vm
