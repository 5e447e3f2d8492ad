// The start benchmark's peer: the least a program can do to put a window on screen with
// GLFW and OpenGL, the way the program opens its own (same size, hints and swap interval),
// one cleared frame, then the moment of its first buffer swap on the monotonic clock.
#include <GLFW/glfw3.h>

#include <cstdio>

#include "main/first_swap_stamp.h"

int main() {
  glfwSetErrorCallback([](int, const char* what) { std::fprintf(stderr, "GLFW: %s\n", what); });
  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  GLFWwindow* window = glfwCreateWindow(1240, 820, "bare window", nullptr, nullptr);
  if (!window) return 1;
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  glfwPollEvents();
  int w = 0, h = 0;
  glfwGetFramebufferSize(window, &w, &h);
  glViewport(0, 0, w, h);
  glClearColor(12 / 255.f, 12 / 255.f, 12 / 255.f, 1.f);
  glClear(GL_COLOR_BUFFER_BIT);
  glfwSwapBuffers(window);
  vm::stamp_first_swap();
}
