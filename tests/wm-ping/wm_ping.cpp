// qm_wm_ping WINDOW [TIMEOUT_MS]: sends the window a _NET_WM_PING, as a
// window manager does to see whether a program still answers, and waits
// for the program's pong on the root window. The pong comes only from the
// program's own event loop: a program whose loop is held answers nothing.
// Prints the ms the answer took. Exits 0 when it came within TIMEOUT_MS
// (default 2000), 1 when it did not, 2 when the window does not take pings
// or the display cannot be opened.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

int takes_pings(Display* d, Window w, Atom ping) {
  Atom* protocols = nullptr;
  int n = 0;
  if (!XGetWMProtocols(d, w, &protocols, &n)) return 0;
  int found = 0;
  for (int i = 0; i < n; i++) found |= protocols[i] == ping;
  XFree(protocols);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: qm_wm_ping WINDOW [TIMEOUT_MS]\n");
    return 2;
  }
  const Window w = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
  const long timeout_ms = argc == 3 ? std::atol(argv[2]) : 2000;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "qm_wm_ping: no display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(d);
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
  if (!takes_pings(d, w, ping)) {
    std::fprintf(stderr, "qm_wm_ping: window 0x%lx does not take _NET_WM_PING\n", w);
    return 2;
  }
  // The pong is sent to the root window for its substructure listeners.
  XSelectInput(d, root, SubstructureNotifyMask);
  // A stamp of this ping alone, so that another pong is not taken for it.
  const long stamp = 0x51000000L + static_cast<long>(getpid() & 0xFFFFF);
  XEvent e = {};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = protocols;
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(ping);
  e.xclient.data.l[1] = stamp;
  e.xclient.data.l[2] = static_cast<long>(w);
  const auto start = std::chrono::steady_clock::now();
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
  for (;;) {
    while (XPending(d)) {
      XEvent got;
      XNextEvent(d, &got);
      if (got.type == ClientMessage && got.xclient.message_type == protocols &&
          static_cast<Atom>(got.xclient.data.l[0]) == ping && got.xclient.data.l[1] == stamp &&
          static_cast<Window>(got.xclient.data.l[2]) == w) {
        const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
        std::printf("%ld\n", ms);
        XCloseDisplay(d);
        return 0;
      }
    }
    const long spent = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if (spent >= timeout_ms) break;
    pollfd p = {ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(timeout_ms - spent));
  }
  std::fprintf(stderr, "qm_wm_ping: no answer from 0x%lx in %ld ms\n", w, timeout_ms);
  XCloseDisplay(d);
  return 1;
}
