#pragma once
// Loading the system's OpenGL driver before the window asks for it, and what it takes.
#include <optional>

namespace vm {

// Loads the OpenGL driver library the window's context will use, so that a thread can do it
// while the window system is still being set up; opening the context then finds it loaded.
// Only Mesa's drivers are loaded this way (on Linux every Mesa driver is one shared library
// under many names): it does nothing when another vendor's OpenGL is in use, and nothing
// on Windows, where the driver comes with the context. Whether a driver library is loaded.
bool preload_gl_driver();
// Before the window system starts: keeps the libraries it loads and frees again (OpenGL,
// game controllers) loaded for the whole run, so that no thread one of them started runs
// code that was freed. Nothing on Linux.
void keep_window_libraries_loaded();
// The largest texture (width and height, in pixels) the driver of the OpenGL context current
// on this thread takes (GL_MAX_TEXTURE_SIZE). Nothing without a current context.
std::optional<int> max_texture_size();

}  // namespace vm
