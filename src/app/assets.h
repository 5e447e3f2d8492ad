#pragma once
// The pictures carried inside the program (assets/*.png, embedded at build time).
#include <span>

namespace vm {

std::span<const unsigned char> icon_png();        // 256 x 256, window icon
std::span<const unsigned char> logo_dark_png();   // 504 x 120, for the dark theme
std::span<const unsigned char> logo_light_png();  // 504 x 120, for the light theme

}  // namespace vm
