// qm_key_holder: grabs Ctrl+Alt+<key> on the root window of $DISPLAY (with
// and without Caps Lock and Num Lock), says "held" on standard output once
// the server has granted the grab, then "pressed" for every press it is
// sent, until it is killed. Exits 1 when the grab is refused.
//   qm_key_holder [KEY]   (a letter; default t)
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>

namespace {

int refused = 0;

int on_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) refused = 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char key = argc > 1 && argv[1][0] >= 'a' && argv[1][0] <= 'z' ? argv[1][0] : 't';
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "qm_key_holder: no display\n");
    return 1;
  }
  XSetErrorHandler(on_error);
  const Window root = DefaultRootWindow(d);
  const KeyCode code = XKeysymToKeycode(d, XK_a + (key - 'a'));
  const unsigned locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  for (unsigned lock : locks)
    XGrabKey(d, code, ControlMask | Mod1Mask | lock, root, False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  if (refused) {
    std::fprintf(stderr, "qm_key_holder: Ctrl+Alt+%c is held by another client\n", key);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == KeyPress && e.xkey.keycode == code) {
      std::printf("pressed\n");
      std::fflush(stdout);
    }
  }
}
