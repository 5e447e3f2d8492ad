#pragma once
// Loading the system's OpenGL driver before the window asks for it.

namespace vm {

// Loads the OpenGL driver library the window's context will use, so that a thread can do it
// while the window system is still being set up; opening the context then finds it loaded.
// Only Mesa's drivers are loaded this way (on Linux every Mesa driver is one shared library
// under many names): it does nothing when another vendor's OpenGL is in use, and nothing
// on Windows, where the driver comes with the context. Whether a driver library is loaded.
bool preload_gl_driver();

}  // namespace vm
