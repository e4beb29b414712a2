// Follow mode on X11: picking the clicked window, reading a window's
// rectangle, the window at a point, raising the overlay.
#include <X11/cursorfont.h>

#include <cstring>

#include "quillmere/linux/x11_internal.h"
#include "shell/overlay.h"

namespace {

int picking = 0;
WindowRef picked = 0;
Cursor pick_cursor = None;
guint pick_retry = 0;
int pick_tries = 0;

bool has_wm_state(Display* d, Window w) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const int r = XGetWindowProperty(d, w, x11.wm_state, 0, 0, False, AnyPropertyType, &type,
                                   &format, &n, &after, &data);
  if (data) XFree(data);
  return r == Success && type != None;
}

// The client window at or below `w` (the one with WM_STATE), or 0.
Window find_client(Display* d, Window w, int depth) {
  if (has_wm_state(d, w)) return w;
  if (depth > 4) return 0;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned int i = n; i-- > 0 && !found;) found = find_client(d, children[i], depth + 1);
  if (children) XFree(children);
  return found;
}

int frame_extents(Display* d, Window w, long extents[4]) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  extents[0] = extents[1] = extents[2] = extents[3] = 0;
  if (XGetWindowProperty(d, w, x11.net_frame_extents, 0, 4, False, XA_CARDINAL, &type, &format,
                         &n, &after, &data) == Success &&
      data && format == 32 && n == 4) {
    const long* v = reinterpret_cast<const long*>(data);
    for (int i = 0; i < 4; ++i) extents[i] = v[i];
  }
  if (data) XFree(data);
  return 1;
}

struct RectQuery {
  Window window;
  ScreenRect rect;
  int ok;
  int viewable;
};

void read_rect(Display* d, void* arg) {
  RectQuery* q = static_cast<RectQuery*>(arg);
  q->ok = 0;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, q->window, &a)) return;
  int x = 0, y = 0;
  Window child;
  if (!XTranslateCoordinates(d, q->window, a.root, 0, 0, &x, &y, &child)) return;
  long e[4];
  frame_extents(d, q->window, e);  // left, right, top, bottom
  q->rect.left = x - static_cast<int32_t>(e[0]);
  q->rect.top = y - static_cast<int32_t>(e[2]);
  q->rect.right = x + a.width + static_cast<int32_t>(e[1]);
  q->rect.bottom = y + a.height + static_cast<int32_t>(e[3]);
  q->viewable = a.map_state == IsViewable;
  q->ok = 1;
}

void end_pick() {
  if (pick_retry) g_source_remove(pick_retry);
  pick_retry = 0;
  if (picking) XUngrabPointer(x11.display, CurrentTime);
  XFlush(x11.display);
  picking = 0;
}

gboolean try_grab(gpointer) {
  if (!overlay_pick_mode()) {
    pick_retry = 0;
    picking = 0;
    return G_SOURCE_REMOVE;
  }
  if (!pick_cursor) pick_cursor = XCreateFontCursor(x11.display, XC_crosshair);
  const int r = XGrabPointer(x11.display, x11.root, False, ButtonPressMask, GrabModeAsync,
                             GrabModeAsync, None, pick_cursor, CurrentTime);
  if (r == GrabSuccess) {
    picking = 1;
    pick_retry = 0;
    return G_SOURCE_REMOVE;
  }
  // A menu may still hold the pointer for a moment.
  if (++pick_tries > 100) {
    pick_retry = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void x11_begin_pick() {
  picked = 0;
  pick_tries = 0;
  if (try_grab(nullptr) == G_SOURCE_CONTINUE && !pick_retry) {
    pick_retry = g_timeout_add(20, try_grab, nullptr);
  }
}

int x11_pick_event(XEvent* e) {
  if (!picking || e->type != ButtonPress || e->xbutton.window != x11.root) return 0;
  end_pick();
  if (!overlay_pick_mode()) return 1;
  Window sub = e->xbutton.subwindow;
  Window client = sub ? find_client(x11.display, sub, 0) : 0;
  if (client == x11.overlay || sub == x11.overlay) {
    // On the overlay itself: the right button opens the menu, the left
    // one ends the choosing; neither picks a window.
    if (e->xbutton.button == Button3) {
      overlay_on_context_menu(e->xbutton.x_root, e->xbutton.y_root);
    } else {
      overlay_on_nc_left_down();
    }
    return 1;
  }
  picked = static_cast<WindowRef>(client ? client : sub);
  overlay_on_activate(1);
  return 1;
}

WindowRef x11_window_under_cursor() { return picked; }

int x11_window_rect(WindowRef window, ScreenRect* out) {
  if (!window) return 0;
  Display* d = x11_thread_display();
  if (!d) return 0;
  RectQuery q;
  memset(&q, 0, sizeof q);
  q.window = static_cast<Window>(window);
  if (!x11_checked(d, read_rect, &q) || !q.ok) return 0;
  *out = q.rect;
  return 1;
}

namespace {

struct PointQuery {
  int32_t x, y;
  Window found;
};

void find_at_point(Display* d, void* arg) {
  PointQuery* q = static_cast<PointQuery*>(arg);
  q->found = 0;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), x11.net_client_list_stacking, 0, 4096, False,
                         XA_WINDOW, &type, &format, &n, &after, &data) != Success ||
      !data || format != 32) {
    if (data) XFree(data);
    return;
  }
  const Window* list = reinterpret_cast<const Window*>(data);
  // Bottom to top: the last window that holds the point is on top.
  for (unsigned long i = n; i-- > 0;) {
    RectQuery r;
    memset(&r, 0, sizeof r);
    r.window = list[i];
    read_rect(d, &r);
    if (r.ok && r.viewable && q->x >= r.rect.left && q->x < r.rect.right && q->y >= r.rect.top &&
        q->y < r.rect.bottom) {
      q->found = list[i];
      break;
    }
  }
  XFree(data);
}

}  // namespace

WindowRef x11_window_at_point(int32_t x, int32_t y) {
  Display* d = x11_thread_display();
  if (!d) return 0;
  PointQuery q = {x, y, 0};
  x11_checked(d, find_at_point, &q);
  return static_cast<WindowRef>(q.found);
}

void x11_raise_overlay() {
  if (!x11.overlay) return;
  // Asked of the window manager as a pager would (source 2), so that the
  // active window stays as it is; a plain raise as well for one that does
  // not know the message.
  x11_ask_window_manager(x11.net_restack_window, 2, None, Above, 0, 0);
  XRaiseWindow(x11.display, x11.overlay);
  XFlush(x11.display);
}
