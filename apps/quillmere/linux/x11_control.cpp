// Click-through and the global hotkeys on X11.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include "quillmere/linux/x11_internal.h"
#include "shell/hotkeys.h"
#include "shell/shell_platform.h"

namespace {

enum { MAX_HOTKEYS = 8 };

struct Grab {
  int32_t command;
  KeyCode code;
  unsigned modifiers;
};
// Entries 0 to grab_count - 1 are filled, one for each hotkey whose grabs were granted.
// x11_hotkey_event searches them to turn a key press back into its command.
Grab grabs[MAX_HOTKEYS];
int grab_count = 0;

unsigned x_modifiers(int32_t m) {
  unsigned x = 0;
  if (m & HOTKEY_CTRL) x |= ControlMask;
  if (m & HOTKEY_ALT) x |= Mod1Mask;
  if (m & HOTKEY_SHIFT) x |= ShiftMask;
  if (m & HOTKEY_SUPER) x |= Mod4Mask;
  return x;
}

// The lock modifiers (Caps Lock, Num Lock) must not stop a hotkey.
const unsigned lock_variants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

struct GrabArg {
  KeyCode code;
  unsigned modifiers;
};

// X matches a grab's modifiers exactly, so the key is grabbed four times: Ctrl+K plain, with Caps
// Lock, with Num Lock, and with both.
void grab_all(Display* d, void* a) {
  const GrabArg* g = static_cast<const GrabArg*>(a);
  for (unsigned lock : lock_variants)
    XGrabKey(d, g->code, g->modifiers | lock, x11.root, False, GrabModeAsync, GrabModeAsync);
}

void ungrab_all(Display* d, void* a) {
  const GrabArg* g = static_cast<const GrabArg*>(a);
  for (unsigned lock : lock_variants) XUngrabKey(d, g->code, g->modifiers | lock, x11.root);
}

}  // namespace

int x11_set_click_through(int32_t on) {
  if (!x11.overlay) return 0;
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(x11.display, &event_base, &error_base)) return 0;
  if (on) {
    // No rectangle at all: no point of the window takes the pointer.
    XserverRegion empty = XFixesCreateRegion(x11.display, nullptr, 0);
    XFixesSetWindowShapeRegion(x11.display, x11.overlay, ShapeInput, 0, 0, empty);
    XFixesDestroyRegion(x11.display, empty);
  } else {
    // None: the input shape is the window's own again.
    XFixesSetWindowShapeRegion(x11.display, x11.overlay, ShapeInput, 0, 0, None);
  }
  XFlush(x11.display);
  return 1;
}

// Returns 0 when the table is full, when the key has no keysym here or no keycode on this
// keyboard, or when the grab is refused. Letters use the lower-case keysyms: 'C' becomes XK_a + 2,
// which is XK_c.
int x11_register_hotkey(int32_t command, int32_t modifiers, int32_t key) {
  if (grab_count >= MAX_HOTKEYS) return 0;
  KeySym sym;
  if (key >= 'A' && key <= 'Z') sym = XK_a + (key - 'A');
  else if (key >= '0' && key <= '9') sym = XK_0 + (key - '0');
  else if (key >= HOTKEY_KEY_F1 && key < HOTKEY_KEY_F1 + 24) sym = XK_F1 + (key - HOTKEY_KEY_F1);
  else return 0;
  const KeyCode code = XKeysymToKeycode(x11.display, sym);
  if (!code) return 0;
  GrabArg arg{code, x_modifiers(modifiers)};
  // Another client's grab of the same keys is a BadAccess.
  if (!x11_checked(x11.display, grab_all, &arg)) {
    // Some of the four grabs may have been granted before one failed. They are given back, or
    // those combinations would be swallowed without running a command.
    x11_checked(x11.display, ungrab_all, &arg);
    return 0;
  }
  grabs[grab_count++] = Grab{command, code, arg.modifiers};
  return 1;
}

int x11_hotkey_event(XEvent* e) {
  if (e->type != KeyPress || e->xkey.window != x11.root) return 0;
  // The lock bits are masked off, so Ctrl+K pressed with Caps Lock on still equals the stored
  // Ctrl.
  const unsigned state = e->xkey.state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask);
  for (int i = 0; i < grab_count; i++) {
    if (grabs[i].code == e->xkey.keycode && grabs[i].modifiers == state) {
      shell_platform()->post_command(grabs[i].command);
      return 1;
    }
  }
  // A key press on the root window counts as handled even when no entry matches it.
  return 1;
}
