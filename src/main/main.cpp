// velmora: opens the window and runs the App, drawing a frame only when something
// happened (input, a worker's message, a timed repaint), so an idle window costs no CPU.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/assets.h"
#include "app/gui_context.h"
#include "app/image.h"
#include "app/input_queue.h"
#include "app/shell.h"
#include "app/start_failure.h"
#include "app/theme.h"
#include "app/window_place.h"
#include "config/app_config.h"
#include "app_admin/app_admin.h"
#include "app_cloud/app_cloud.h"
#include "app_research/app_research.h"
#include "main/first_swap_stamp.h"
#include "main/gl_textures.h"
#include "platform/env.h"
#include "platform/error_box.h"
#include "platform/gl_driver.h"
#include "platform/instance.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "schedule/schedule.h"
#include "cloud/request.h"
#include "youtube/page.h"

namespace {

constexpr const char* kTitle = "Velmora \u2014 YouTube Search, Target Video Finder & Rank Monitor";

std::string g_glfw_error;
void on_glfw_error(int, const char* description) { g_glfw_error = description ? description : "unknown error"; }

// Set by every input callback; the loop draws a frame (and a couple after it) then.
bool g_input = false;
void mark_input() { g_input = true; }

// Set when a later start on the same settings asked for this window (from the listener's
// thread); the loop brings the window to the front.
std::atomic<bool> g_raise{false};

void raise_window(GLFWwindow* window) {
  if (glfwGetWindowAttrib(window, GLFW_ICONIFIED)) glfwRestoreWindow(window);
  glfwShowWindow(window);
  glfwFocusWindow(window);
  glfwRequestWindowAttention(window);
}

// The window's inner size and smallest inner size, in points (pixels at 100 %).
constexpr int kWidth = 1240, kHeight = 820, kMinWidth = 920, kMinHeight = 620;

// A new content scale from the window system (the window moved to a monitor of another
// scale, or the user changed the display's scale), applied before the next frame.
std::optional<float> g_new_scale;

// The monitor the window lies on most (the primary one when it lies on none yet).
GLFWmonitor* monitor_of(GLFWwindow* window) {
  int x = 0, y = 0, w = 0, h = 0;
  glfwGetWindowPos(window, &x, &y);
  glfwGetWindowSize(window, &w, &h);
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  GLFWmonitor* best = glfwGetPrimaryMonitor();
  long best_area = 0;
  for (int i = 0; i < count; ++i) {
    int mx = 0, my = 0;
    glfwGetMonitorPos(monitors[i], &mx, &my);
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
    if (!mode) continue;
    const long ow = std::max(0, std::min(x + w, mx + mode->width) - std::max(x, mx));
    const long oh = std::max(0, std::min(y + h, my + mode->height) - std::max(y, my));
    if (ow * oh > best_area) {
      best_area = ow * oh;
      best = monitors[i];
    }
  }
  return best;
}

// The window's size and place on the screen it is on, from the window system's work area
// of that screen and the window's frame (see place_window).
vm::WindowPlace placement(GLFWwindow* window, float scale) {
  vm::ScreenRect work, at;
  if (GLFWmonitor* monitor = monitor_of(window))
    glfwGetMonitorWorkarea(monitor, &work.x, &work.y, &work.width, &work.height);
  vm::FrameExtents frame;
  glfwGetWindowFrameSize(window, &frame.left, &frame.top, &frame.right, &frame.bottom);
  glfwGetWindowPos(window, &at.x, &at.y);
  glfwGetWindowSize(window, &at.width, &at.height);
  return vm::place_window(vm::WindowSizes{kWidth, kHeight, kMinWidth, kMinHeight}, scale, work, frame, at);
}

// Sizes, fonts and the smallest window size at the window's content scale; the smallest
// size never more than the work area of the screen the window is on.
void apply_content_scale(GLFWwindow* window, vm::GuiContext& gui, float scale) {
  gui.set_content_scale(scale);
  const vm::WindowPlace p = placement(window, vm::ui_scale());
  glfwSetWindowSizeLimits(window, p.min_width, p.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
}

// Before the window shows: its size and place within the work area of its screen.
void place_on_screen(GLFWwindow* window) {
  const vm::WindowPlace p = placement(window, vm::ui_scale());
  glfwSetWindowSizeLimits(window, p.min_width, p.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwSetWindowSize(window, p.width, p.height);
  if (p.position) glfwSetWindowPos(window, p.position->x, p.position->y);
}

void set_icon(GLFWwindow* window, std::optional<vm::ColorImage>& icon) {
  if (!icon) return;  // no icon then
  GLFWimage image{int(icon->width), int(icon->height), icon->rgba.data()};
  glfwSetWindowIcon(window, 1, &image);
}

// Keys, characters, buttons, the pointer and the wheel, in the order they came, for ImGui.
vm::InputQueue g_queue;

vm::KeyModifier modifier_of(int key) {
  switch (key) {
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL: return vm::KeyModifier::Ctrl;
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT: return vm::KeyModifier::Shift;
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT: return vm::KeyModifier::Alt;
    case GLFW_KEY_LEFT_SUPER:
    case GLFW_KEY_RIGHT_SUPER: return vm::KeyModifier::Super;
    default: return vm::KeyModifier::None;
  }
}

// The input that goes through the queue instead of ImGui's GLFW back end, which would set
// the state of a key at once and lose a press released before the next frame. Set after the
// back end installs its own, which are thereby replaced.
void install_input_queue(GLFWwindow* w) {
  glfwSetKeyCallback(w, [](GLFWwindow*, int key, int, int action, int) {
    mark_input();
    if (action == GLFW_PRESS || action == GLFW_RELEASE) g_queue.key(key, action == GLFW_PRESS, modifier_of(key));
  });
  glfwSetCharCallback(w, [](GLFWwindow*, unsigned int c) {
    mark_input();
    if (auto* fonts = vm::FontLibrary::current()) fonts->note(c);
    g_queue.character(c);
  });
  glfwSetMouseButtonCallback(w, [](GLFWwindow*, int button, int action, int) {
    mark_input();
    g_queue.mouse_button(button, action == GLFW_PRESS);
  });
  glfwSetScrollCallback(w, [](GLFWwindow*, double x, double y) {
    mark_input();
    g_queue.wheel(float(x), float(y));
  });
  glfwSetCursorPosCallback(w, [](GLFWwindow*, double x, double y) {
    mark_input();
    g_queue.mouse_pos(float(x), float(y));
  });
  glfwSetCursorEnterCallback(w, [](GLFWwindow* window, int entered) {
    mark_input();
    if (!entered) g_queue.mouse_left();
    ImGui_ImplGlfw_CursorEnterCallback(window, entered);
  });
}

void install_input_marks(GLFWwindow* w) {
  // ImGui's GLFW back end chains to these, so they must be set before it installs its own.
  glfwSetWindowFocusCallback(w, [](GLFWwindow*, int) { mark_input(); });
  glfwSetFramebufferSizeCallback(w, [](GLFWwindow*, int, int) { mark_input(); });
  glfwSetWindowRefreshCallback(w, [](GLFWwindow*) { mark_input(); });
  glfwSetWindowContentScaleCallback(w, [](GLFWwindow*, float x, float) {
    g_new_scale = x;
    mark_input();
  });
}

// Standard error for a console or a log; on Windows also a message box, since a program
// started from Explorer has no console and would otherwise end without a word.
int fail_window() {
  const vm::StartFailure f = vm::start_failure(g_glfw_error);
  std::fprintf(stderr, "%s\n", f.error_line.c_str());
  std::fflush(stderr);
  vm::show_error_box(f.box_title, f.box_text);
  return 1;
}

int run() {
  const bool stamp = vm::env_var("VELMORA_FIRST_SWAP_STAMP").has_value();

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of the toolkit's own is kept between runs
  io.LogFilename = nullptr;
  // A blinking cursor would need frames while idle.
  io.ConfigInputTextCursorBlink = false;

  auto repainter = std::make_shared<vm::Repainter>([] { glfwPostEmptyEvent(); });
  auto textures = std::make_shared<vm::GlTextures>();
  // The OpenGL driver and then the HTTP library are loaded on a thread of their own while
  // the window system is set up: the window's context finds its driver loaded, and a
  // signed-in start, which asks for the account at once, does not hold up the first frame
  // loading the HTTP library. A request waits for that library if it comes first.
  vm::start_detached_thread([] {
    vm::preload_gl_driver();
    vm::http_global_init();
  });
  // Finding and baking the fonts is the longest step of a start after opening the window:
  // the fonts are made (and the icon decoded, the settings read) on a thread of their own
  // while the window system is set up and the window opens. Nothing else touches the
  // toolkit until the thread is joined.
  std::unique_ptr<vm::GuiContext> gui;
  std::optional<vm::ColorImage> icon;
  std::optional<vm::AppStart> app_start;
  std::thread fonts([&] {
    icon = vm::decode_color_image(vm::icon_png());
    gui = std::make_unique<vm::GuiContext>(textures, repainter);
    gui->fonts().build(*io.Fonts);
    app_start = vm::load_app_start();
  });

  // A window that cannot open: the font thread finishes before the toolkit goes.
  auto give_up = [&] {
    fonts.join();
    gui.reset();
    ImGui::DestroyContext();
    return fail_window();
  };
  glfwSetErrorCallback(on_glfw_error);
  vm::keep_window_libraries_loaded();
  if (!glfwInit()) return give_up();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "Velmora");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "velmora");
  // The size in points: on a display scaled to 150 % the window opens 1.5 times as large,
  // and follows when it moves to a monitor of another scale. It shows once it is sized and
  // placed within the screen's work area.
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(kWidth, kHeight, kTitle, nullptr, nullptr);
  if (!window) {
    glfwTerminate();
    return give_up();
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  install_input_marks(window);
  fonts.join();
  // The fonts were made before the window: the atlas keeps within what its driver takes.
  if (const auto most = vm::max_texture_size()) gui->fonts().set_texture_limit(*most);
  float scale_x = 1.f, scale_y = 1.f;
  glfwGetWindowContentScale(window, &scale_x, &scale_y);
  apply_content_scale(window, *gui, scale_x);
  place_on_screen(window);
  set_icon(window, icon);
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  install_input_queue(window);
  vm::listen_for_raise_requests(vm::config_dir(), [repainter] {
    g_raise = true;
    repainter->request_repaint();
  });
  ImGui_ImplOpenGL3_Init("#version 130");
  glfwShowWindow(window);

  int status = 0;
  {
    vm::install_app_cloud();
    vm::install_app_research();
    vm::install_schedules();
    vm::install_app_admin();
    std::unique_ptr<vm::App> app = vm::create_app(*gui, std::move(*app_start));

    vm::FramePacer pacer;
    bool reader_warmed = false;
    while (!vm::window_may_close(*app)) {
      const auto next = repainter->next_repaint();
      const auto now = vm::SteadyClock::now();
      if (pacer.settling() || g_input || g_queue.pending() || (next && *next <= now)) {
        glfwPollEvents();
      } else if (next) {
        glfwWaitEventsTimeout(std::chrono::duration<double>(*next - now).count());
      } else {
        glfwWaitEvents();
      }
      // The frame below shows the input as of now, however long it takes to start.
      g_queue.polled();
      // The close box asks the App, which closes once its changes are on disk and otherwise
      // keeps the window, drawing, and asks the user; the frames that follow settle it.
      if (glfwWindowShouldClose(window)) {
        glfwSetWindowShouldClose(window, GLFW_FALSE);
        vm::request_close(*app);
      }
      const auto woke = vm::SteadyClock::now();
      const auto due = repainter->next_repaint();
      // Events left for a later frame are input still to show.
      const bool input = std::exchange(g_input, false) || g_queue.pending();
      const bool changed = repainter->take_change();
      if (!pacer.draw(input || changed, due && *due <= woke)) continue;
      repainter->clear_due(woke);

      if (g_raise.exchange(false)) raise_window(window);
      if (const auto scale = std::exchange(g_new_scale, std::nullopt)) apply_content_scale(window, *gui, *scale);
      if (gui->fonts().rebuild_pending()) vm::upload_font_atlas(*io.Fonts, gui->fonts().build(*io.Fonts));
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplGlfw_NewFrame();
      g_queue.feed(io);
      ImGui::NewFrame();
      vm::update(*app, *gui);
      ImGui::Render();
      int w = 0, h = 0;
      glfwGetFramebufferSize(window, &w, &h);
      glViewport(0, 0, w, h);
      glClearColor(12 / 255.f, 12 / 255.f, 12 / 255.f, 180 / 255.f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      glfwSwapBuffers(window);
      // For the start benchmark only (VELMORA_FIRST_SWAP_STAMP set). A frame drawn while the
      // fonts still wait for a rebake does not count: its look would change.
      if (stamp && !gui->fonts().rebuild_pending()) vm::stamp_first_swap();
      // The first search comes seconds from now at the earliest; with the window up, the
      // page reader is readied for it off this thread, so that search does not pay for
      // fresh memory and first-time set-up.
      if (!std::exchange(reader_warmed, true)) vm::start_page_reader_warm_up();
    }
    // Workers still running are abandoned: their repaints go nowhere from here on.
    repainter->close();
    app.reset();
  }
  gui.reset();
  textures->alive = false;
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return status;
}

}  // namespace

// A second copy on the same settings would save its own view of the file over the first
// one's: it brings the first one's window to the front instead, or says why it ends.
bool another_copy_runs() {
  const std::filesystem::path dir = vm::config_dir();
  const vm::InstanceClaim claim = vm::claim_instance(dir);
  if (claim.outcome != vm::InstanceClaimOutcome::AlreadyRunning) return false;
  if (!vm::ask_running_instance_to_raise(dir, claim.running_pid)) {
    const std::string text =
        "Velmora is already running with these settings" +
        (claim.running_pid > 0 ? " (process " + std::to_string(claim.running_pid) + ")" : std::string()) +
        ". Switch to its window: a second copy would overwrite what the first one saves.";
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    vm::show_error_box("Velmora is already running", text);
  }
  return true;
}

int main() {
  if (another_copy_runs()) vm::end_this_process(0);
  const int status = run();
  // No save is waited for here: the window closed once its changes were on disk, or the user
  // chose to close without saving them.
  // Detached workers may still be inside a request; leave without running static
  // destructors or the libraries' exit routines under their feet.
  vm::end_this_process(status);
}
