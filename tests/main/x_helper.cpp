// What a user and a window manager would do to the window under Xvfb, which has neither:
//   x_helper move <window id>   moves the pointer across the window (input, so frames)
//   x_helper close <window id>  asks the window to close (WM_DELETE_WINDOW)
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: x_helper move|close <window id>\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "x_helper: no display\n");
    return 1;
  }
  const Window w = Window(std::strtoul(argv[2], nullptr, 0));
  if (std::strcmp(argv[1], "move") == 0) {
    for (int i = 0; i < 40; ++i) {
      XWarpPointer(d, None, w, 0, 0, 0, 0, 100 + i * 25, 20 + (i % 10) * 70);
      XFlush(d);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  } else {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
  }
  XCloseDisplay(d);
  return 0;
}
