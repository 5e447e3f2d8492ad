/*
 * Builds the two fixed palettes, keeps the interface scale and turns a palette into the toolkit's
 * style. Each frame `apply_theme` points the shared font library at this context's fonts, picks a
 * palette by mode and fills a freshly made style from it. It then sets spacing and rounding,
 * scales every size by `ui_scale()` and copies the whole style into the toolkit's global one. It
 * returns the palette so callers can draw their own widgets in the same colours. A call to
 * `set_ui_scale` shows from the next `apply_theme`.
 */
#include "app/theme.h"

#include "app/gui_context.h"

namespace vm {
namespace {

// Twenty-five entries read by position only, here and in `kLight`, so both tables must keep the
// same order and length.
constexpr Palette kDark{{{
    {18, 14, 12, 255},   {26, 20, 17, 255},   {35, 27, 23, 255},    {47, 36, 30, 255},
    {22, 17, 14, 255},   {66, 48, 39, 255},   {138, 69, 34, 255},   {234, 88, 12, 255},
    {249, 115, 22, 255}, {184, 60, 7, 255},   {251, 146, 60, 255},  {246, 237, 228, 255},
    {198, 176, 162, 255}, {142, 118, 104, 255}, {20, 44, 30, 255},   {34, 197, 94, 255},
    {74, 222, 128, 255}, {48, 32, 14, 255},   {217, 119, 6, 255},   {251, 191, 36, 255},
    {54, 20, 20, 255},   {220, 38, 38, 255},  {248, 113, 113, 255}, {154, 52, 18, 255},
    {185, 28, 28, 255},
}}};

constexpr Palette kLight{{{
    {250, 244, 238, 255}, {244, 235, 226, 255}, {255, 255, 255, 255}, {253, 246, 240, 255},
    {255, 252, 249, 255}, {228, 208, 192, 255}, {210, 124, 72, 255},  {194, 65, 12, 255},
    {234, 88, 12, 255},   {154, 52, 18, 255},   {194, 65, 12, 255},   {30, 34, 38, 255},
    {82, 68, 60, 255},    {130, 110, 98, 255},  {236, 253, 243, 255}, {22, 163, 74, 255},
    {21, 128, 61, 255},   {255, 247, 237, 255}, {234, 88, 12, 255},   {180, 83, 9, 255},
    {254, 242, 242, 255}, {220, 38, 38, 255},   {185, 28, 28, 255},   {194, 65, 12, 255},
    {220, 38, 38, 255},
}}};

// Only the GUI thread reads it; a plain float has nothing to destroy at exit.
float g_ui_scale = 1.f;

}  // namespace

float ui_scale() { return g_ui_scale; }

// Anything outside 0.5 to 4 falls back to 1, NaN included since both comparisons fail: 0.4 gives 1
// and 2.5 stays 2.5.
void set_ui_scale(float scale) { g_ui_scale = (scale >= 0.5f && scale <= 4.f) ? scale : 1.f; }

// Returns a copy, so callers cannot change the tables.
Palette palette_for(bool dark_mode) { return dark_mode ? kDark : kLight; }

Rgba at_percent(Rgba c, double percent) {
  // Scales only the alpha and rounds to nearest: alpha 255 at 35 percent gives 89.25 + 0.5, stored
  // as 89.
  c.a = uint8_t(double(c.a) * percent / 100.0 + 0.5);
  return c;
}

ImU32 to_u32(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }
// Maps each 0–255 byte onto 0–1, so 255 becomes 1.0 and 0 stays 0.
ImVec4 to_vec4(Rgba c) { return ImVec4(c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f); }

std::string_view theme_display_name(bool dark_mode) {
  return dark_mode ? "Ember (Dark)" : "Ember (Light)";
}

Palette apply_theme(GuiContext& gui, bool dark_mode) {
  // Runs before any style work so the current fonts match this context for the rest of the frame.
  FontLibrary::set_current(&gui.fonts());
  const Palette p = palette_for(dark_mode);
  // A fresh style each frame: scaling the last frame's would scale it again.
  ImGuiStyle style;
  if (dark_mode) {
    ImGui::StyleColorsDark(&style);
  } else {
    ImGui::StyleColorsLight(&style);
  }

  // Spacing: 8 between items, buttons padded 12 x 6 and interactive widgets 30 high
  // (ImGui sizes frames from the padding, so the body text gets 8 above and below).
  style.ItemSpacing = ImVec2(8, 8);
  style.ItemInnerSpacing = ImVec2(8, 6);
  // A frame is the text height plus twice this padding, so the result is 30 high for any body size
  // before scaling.
  style.FramePadding = ImVec2(12, (30.f - kTextSizes.body) / 2.f);
  style.FrameRounding = 7;
  style.GrabRounding = 7;
  style.FrameBorderSize = 1;
  style.WindowBorderSize = 0;
  style.ScrollbarRounding = 7;
  style.SelectableTextAlign = ImVec2(0, 0.5f);

  // Every colour the toolkit draws with is set below; any not named keeps the stock dark or light
  // value chosen above.
  auto set = [&](ImGuiCol idx, Rgba c) { style.Colors[idx] = to_vec4(c); };
  const Rgba transparent{0, 0, 0, 0};
  // Panels and windows.
  set(ImGuiCol_WindowBg, p[1]);
  set(ImGuiCol_ChildBg, transparent);
  set(ImGuiCol_PopupBg, p[1]);
  set(ImGuiCol_MenuBarBg, p[1]);
  set(ImGuiCol_Border, p[5]);
  set(ImGuiCol_BorderShadow, transparent);
  // Text.
  set(ImGuiCol_Text, p[11]);
  set(ImGuiCol_TextDisabled, p[13]);
  set(ImGuiCol_TextSelectedBg, at_percent(p[7], 35));
  // Fields sit on the deepest background.
  set(ImGuiCol_FrameBg, p[4]);
  set(ImGuiCol_FrameBgHovered, p[4]);
  set(ImGuiCol_FrameBgActive, p[4]);
  // Buttons take the weak fills: inactive, hovered, pressed.
  set(ImGuiCol_Button, p[2]);
  set(ImGuiCol_ButtonHovered, p[3]);
  set(ImGuiCol_ButtonActive, p[9]);
  // Selectable rows and collapsing headers take the strong fills.
  set(ImGuiCol_Header, p[3]);
  set(ImGuiCol_HeaderHovered, at_percent(p[9], 35));
  set(ImGuiCol_HeaderActive, p[7]);
  set(ImGuiCol_CheckMark, p[11]);
  set(ImGuiCol_SliderGrab, p[7]);
  set(ImGuiCol_SliderGrabActive, p[8]);
  set(ImGuiCol_Separator, p[5]);
  set(ImGuiCol_SeparatorHovered, p[7]);
  set(ImGuiCol_SeparatorActive, p[8]);
  set(ImGuiCol_ResizeGrip, transparent);
  set(ImGuiCol_ResizeGripHovered, p[7]);
  set(ImGuiCol_ResizeGripActive, p[8]);
  set(ImGuiCol_ScrollbarBg, transparent);
  set(ImGuiCol_ScrollbarGrab, p[3]);
  set(ImGuiCol_ScrollbarGrabHovered, p[5]);
  set(ImGuiCol_ScrollbarGrabActive, p[7]);
  set(ImGuiCol_Tab, p[2]);
  set(ImGuiCol_TabHovered, at_percent(p[9], 35));
  set(ImGuiCol_TabActive, p[7]);
  set(ImGuiCol_TabUnfocused, p[2]);
  set(ImGuiCol_TabUnfocusedActive, p[3]);
  set(ImGuiCol_TitleBg, p[1]);
  set(ImGuiCol_TitleBgActive, p[1]);
  set(ImGuiCol_TitleBgCollapsed, p[1]);
  // Tables: striped rows on the card colour.
  set(ImGuiCol_TableHeaderBg, p[3]);
  set(ImGuiCol_TableBorderStrong, p[5]);
  set(ImGuiCol_TableBorderLight, p[5]);
  set(ImGuiCol_TableRowBg, transparent);
  set(ImGuiCol_TableRowBgAlt, p[2]);
  set(ImGuiCol_PlotLines, p[7]);
  set(ImGuiCol_PlotLinesHovered, p[8]);
  set(ImGuiCol_PlotHistogram, p[7]);
  set(ImGuiCol_PlotHistogramHovered, p[8]);
  set(ImGuiCol_NavHighlight, p[7]);
  set(ImGuiCol_DragDropTarget, p[8]);
  // Scales paddings, spacings and roundings once, on the fresh style, after all base sizes are
  // set, so the factor is never applied twice.
  if (ui_scale() != 1.f) style.ScaleAllSizes(ui_scale());
  // Replaces the toolkit's style wholesale, colours and sizes together, for this frame onward.
  ImGui::GetStyle() = style;
  return p;
}

}  // namespace vm
