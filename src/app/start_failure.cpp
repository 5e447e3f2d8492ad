#include "app/start_failure.h"

#include <array>

namespace vm {

namespace {

// The window needs OpenGL 3: without it (a virtual machine without 3D, Windows' basic
// display adapter, an old driver) the toolkit names the OpenGL layer that failed.
bool about_opengl(std::string_view d) {
  constexpr std::array<std::string_view, 5> kMarks{"OpenGL", "WGL", "GLX", "EGL", "GL version"};
  for (std::string_view m : kMarks)
    if (d.find(m) != std::string_view::npos) return true;
  return false;
}

}  // namespace

StartFailure start_failure(std::string_view description) {
  const std::string d = description.empty() ? std::string("unknown error") : std::string(description);
  StartFailure f;
  f.error_line = "Error: " + d;
  f.box_title = "Velmora";
  f.box_text = "Velmora could not open its window.\n\n" + f.error_line;
  if (about_opengl(d)) {
    f.box_text +=
        "\n\nVelmora needs OpenGL 3.0 or newer. Update the graphics driver, or turn on 3D "
        "acceleration when Windows runs in a virtual machine.";
  }
  return f;
}

}  // namespace vm
