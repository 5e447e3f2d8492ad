// What a start that cannot open the window says: the standard error line stays as it was,
// and the message box (the only thing a user without a console sees) carries the same
// error, with what to do when OpenGL is what failed.
#include <gtest/gtest.h>

#include "app/start_failure.h"

namespace vm {
namespace {

TEST(StartFailure, SaysTheToolkitsErrorAndWhatToDoAboutOpenGl) {
  struct Case {
    const char* description;
    const char* line;
    bool opengl_hint;
  };
  const Case cases[] = {
      {"WGL: Failed to create OpenGL context", "Error: WGL: Failed to create OpenGL context", true},
      {"WGL: Failed to load opengl32.dll", "Error: WGL: Failed to load opengl32.dll", true},
      {"GLX: Failed to create context: GLXBadFBConfig", "Error: GLX: Failed to create context: GLXBadFBConfig", true},
      {"Requested OpenGL version 3.0, got version 1.1", "Error: Requested OpenGL version 3.0, got version 1.1", true},
      {"X11: The DISPLAY environment variable is missing", "Error: X11: The DISPLAY environment variable is missing",
       false},
      {"", "Error: unknown error", false},
  };
  const std::string hint = "Velmora needs OpenGL 3.0 or newer";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const StartFailure f = start_failure(c.description);
    EXPECT_EQ(f.error_line, c.line);
    EXPECT_EQ(f.box_title, "Velmora");
    EXPECT_EQ(f.box_text.rfind("Velmora could not open its window.\n\n", 0), 0u) << f.box_text;
    EXPECT_NE(f.box_text.find(c.line), std::string::npos) << f.box_text;
    EXPECT_EQ(f.box_text.find(hint) != std::string::npos, c.opengl_hint) << f.box_text;
  }
}

}  // namespace
}  // namespace vm
