// What the window's fonts find on this system, for the Windows tests under Wine: whether a
// TrueType face is the primary font (else ImGui's built-in bitmap font draws every text,
// spilling out of small buttons) and whether Chinese and Japanese text finds a font (else it
// shows as "?"). Run by ctest in the Wine prefix that scripts/test-windows fills.
#include <imgui.h>

#include <cstdio>

#include "app/fonts.h"

int main() {
  ImGui::CreateContext();
  int status = 0;
  {
    vm::FontLibrary fonts;
    for (char32_t c : {U'\u4e2d', U'\u65e5', U'\u3042'}) fonts.note(c);
    fonts.build(*ImGui::GetIO().Fonts);
    const bool system = fonts.has_system_font();
    const bool cjk = fonts.covers(U'\u4e2d') && fonts.covers(U'\u65e5') && fonts.covers(U'\u3042');
    std::printf("system font: %s\nCJK: %s\n", system ? "yes" : "no", cjk ? "yes" : "no");
    if (!system || !cjk) status = 1;
  }
  ImGui::DestroyContext();
  return status;
}
