// What the window test needs around the program under Xvfb:
//   window_helper move <window id>   moves the pointer across the window (input, so frames)
//   window_helper close <window id>  asks the window to close (WM_DELETE_WINDOW), as a
//                                    window manager would; Xvfb has none
//   window_helper hang <port file>   a loopback server that accepts and never answers, so
//                                    a worker is still waiting when the window closes; its
//                                    port goes to the file
#include <X11/Xlib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

int hang(const char* port_file) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("window_helper hang");
    return 1;
  }
  std::ofstream(port_file) << ntohs(a.sin_port) << "\n";
  std::vector<int> held;  // accepted and never answered
  for (;;) {
    const int c = accept(s, nullptr, nullptr);
    if (c >= 0) held.push_back(c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_helper move|close <window id> | hang <port file>\n");
    return 2;
  }
  if (std::strcmp(argv[1], "hang") == 0) return hang(argv[2]);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "window_helper: no display\n");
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
