// The X11 front end: the overlay window on a 32-bit ARGB visual, its
// events translated into the shell's handlers, the message loop (GLib's,
// shared with GTK for the menu, dialogs and input box) and the posted
// messages.
#include "quillmere/linux/x11_shell.h"

#include <X11/extensions/Xrandr.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "quillmere/linux/x11_internal.h"
#include "platform/present.h"
#include "platform/timer.h"
#include "render/frame_composer.h"
#include "shell/overlay.h"
#include "shell/tunables.h"
#include "shell/resources.h"

X11Front x11;

namespace {

// ---- X errors ---------------------------------------------------------------

XErrorHandler gdk_error_handler = nullptr;
thread_local int thread_error = 0;
void (*session_end_function)() = nullptr;
std::atomic<int> session_ended{0};
std::atomic<int> session_saved{0};

int on_x_error(Display* d, XErrorEvent* e) {
  if (x11.gdk_display && d == GDK_DISPLAY_XDISPLAY(x11.gdk_display) && gdk_error_handler) {
    return gdk_error_handler(d, e);
  }
  thread_error = e->error_code;
  return 0;
}

// The X server went away (the session ended): keep the settings, then end.
// Every connection of the process fails at once; the first thread to see
// it saves, the others wait for that before the process ends.
int on_x_io_error(Display*) {
  if (session_ended.exchange(1) == 0) {
    if (session_end_function) session_end_function();
    session_saved.store(1);
  } else {
    for (int i = 0; i < SESSION_SAVE_WAIT_MS / SESSION_SAVE_POLL_MS && !session_saved.load(); ++i)
      usleep(SESSION_SAVE_POLL_MS * 1000);
  }
  _exit(1);
  return 0;
}

// ---- the X connection in the GLib loop ----------------------------------------

gboolean x_source_prepare(GSource*, gint* timeout) {
  *timeout = -1;
  return XPending(x11.display) > 0;
}

gboolean x_source_check(GSource*) { return XPending(x11.display) > 0; }

void handle_event(XEvent* e);

gboolean x_source_dispatch(GSource*, GSourceFunc, gpointer) {
  x11_handle_pending_events();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs x_source_funcs = {x_source_prepare, x_source_check, x_source_dispatch,
                               nullptr, nullptr, nullptr};
GSource* x_source = nullptr;

// The follow request: a source of its own made ready from any thread, so
// that the frame timer's thread allocates nothing to ask for it.
GSource* follow_source = nullptr;

gboolean follow_dispatch(GSource* s, GSourceFunc, gpointer) {
  g_source_set_ready_time(s, -1);
  if (x11.overlay) overlay_on_follow_target();
  return G_SOURCE_CONTINUE;
}
GSourceFuncs follow_source_funcs = {nullptr, nullptr, follow_dispatch, nullptr, nullptr, nullptr};

// ---- posted messages -----------------------------------------------------------

gboolean run_posted_command(gpointer id) {
  if (x11.overlay) overlay_on_command(GPOINTER_TO_INT(id));
  return G_SOURCE_REMOVE;
}

gboolean run_posted_close(gpointer) {
  if (x11.overlay) overlay_on_close();
  return G_SOURCE_REMOVE;
}

gboolean on_signal(gpointer) {
  if (x11.overlay) overlay_on_close();
  return G_SOURCE_CONTINUE;
}

// ---- overlay geometry -------------------------------------------------------------

OverlayGeometry reported = {0, 0, 0, 0};
int have_reported = 0;

// The move or size loop of the window manager: presenting is off until
// the button that began it is up again.
guint size_move_poll = 0;
uint32_t last_event_time = CurrentTime;

gboolean poll_size_move(gpointer) {
  Window r, c;
  int rx, ry, wx, wy;
  unsigned int mask = 0;
  if (x11.display && XQueryPointer(x11.display, x11.root, &r, &c, &rx, &ry, &wx, &wy, &mask) &&
      (mask & (Button1Mask | Button2Mask | Button3Mask))) {
    return G_SOURCE_CONTINUE;
  }
  size_move_poll = 0;
  if (x11.overlay) overlay_on_exit_size_move();
  return G_SOURCE_REMOVE;
}

int32_t hit_area(int x, int y) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(x11.display, x11.overlay, &a)) return HIT_CLIENT;
  const int w = a.width, h = a.height;
  int b = SIZING_BORDER_PX;
  if (w < 4 * b || h < 4 * b) b = SIZING_BORDER_NARROW_PX;
  const bool left = x < b, right = x >= w - b, top = y < b, bottom = y >= h - b;
  if (top && left) return HIT_TOPLEFT;
  if (top && right) return HIT_TOPRIGHT;
  if (bottom && left) return HIT_BOTTOMLEFT;
  if (bottom && right) return HIT_BOTTOMRIGHT;
  if (left) return HIT_LEFT;
  if (right) return HIT_RIGHT;
  if (top) return HIT_TOP;
  if (bottom) return HIT_BOTTOM;
  return HIT_CLIENT;
}

// _NET_WM_MOVERESIZE directions by hit-test answer.
long moveresize_direction(int32_t hit) {
  switch (hit) {
    case HIT_TOPLEFT: return 0;
    case HIT_TOP: return 1;
    case HIT_TOPRIGHT: return 2;
    case HIT_RIGHT: return 3;
    case HIT_BOTTOMRIGHT: return 4;
    case HIT_BOTTOM: return 5;
    case HIT_BOTTOMLEFT: return 6;
    case HIT_LEFT: return 7;
    default: return 8;  // move
  }
}

// A left press waits for the pointer to move before the window manager is
// asked to move or size: asked at once, a quick click could be over before
// the window manager starts, which then waits for a release that never
// comes while it holds the keyboard.
struct PendingDrag {
  int active;
  int32_t hit;
  int x_root, y_root;
};
PendingDrag pending_drag = {0, 0, 0, 0};

void begin_move_resize(int x_root, int y_root, Time time, int32_t hit) {
  XUngrabPointer(x11.display, time);
  // Source 1: a normal application.
  x11_ask_window_manager(x11.net_wm_moveresize, x_root, y_root, moveresize_direction(hit), Button1, 1);
  XFlush(x11.display);
  overlay_on_enter_size_move();
  if (!size_move_poll) size_move_poll = g_timeout_add(15, poll_size_move, nullptr);
}

void on_configure(const XConfigureEvent& c) {
  int x = c.x, y = c.y;
  if (!c.send_event) {
    // A real notification from a reparenting window manager is relative to
    // its frame.
    Window child;
    XTranslateCoordinates(x11.display, x11.overlay, x11.root, 0, 0, &x, &y, &child);
  }
  // Under the lock, so that a frame never sees the new place reported but
  // not yet taken over into frame_x / frame_y.
  DisplayLockHold hold;
  const bool moved = !have_reported || x != reported.x || y != reported.y;
  const bool sized = !have_reported || c.width != reported.width || c.height != reported.height;
  x11_overlay_reported(OverlayGeometry{x, y, c.width, c.height});
  // While the window manager moves or sizes the overlay, each step counts
  // as a moving or sizing notification: the highlight stays up.
  if (size_move_poll && (moved || sized)) overlay_on_nc_left_down();
  if (moved) overlay_on_move(x, y);
  if (sized) overlay_on_size(c.width, c.height);
}

void handle_event(XEvent* e) {
  if (x11_pick_event(e)) return;
  if (x11_hotkey_event(e)) return;
  if (!x11.overlay || e->xany.window != x11.overlay) return;
  switch (e->type) {
    case ConfigureNotify:
      on_configure(e->xconfigure);
      break;
    case Expose:
      // Without a compositor an uncovered part of the window is lost: frames
      // only present what changed, so the next one gives it all again.
      if (e->xexpose.count == 0) {
        present_whole_frame_soon();
        platform_timer_wake();  // a dozing frame timer presents it now
      }
      break;
    case ButtonPress:
      last_event_time = e->xbutton.time;
      if (x11_modal_open()) {
        // A dialog is open: the overlay is disabled, as its owner is on
        // Windows; the press only brings the dialog forward.
        pending_drag.active = 0;
        x11_present_modal();
        break;
      }
      if (e->xbutton.button == Button1) {
        const int32_t hit = overlay_on_hit_test(hit_area(e->xbutton.x, e->xbutton.y), 1);
        if (hit == HIT_CAPTION || (hit >= HIT_LEFT && hit <= HIT_BOTTOMRIGHT)) {
          overlay_on_nc_left_down();
          pending_drag = PendingDrag{1, hit, e->xbutton.x_root, e->xbutton.y_root};
        }
      } else if (e->xbutton.button == Button3) {
        XUngrabPointer(x11.display, e->xbutton.time);
        overlay_on_context_menu(e->xbutton.x_root, e->xbutton.y_root);
      }
      break;
    case ButtonRelease:
      last_event_time = e->xbutton.time;
      if (e->xbutton.button == Button1) {
        const int clicked = pending_drag.active;
        pending_drag.active = 0;
        overlay_on_hit_test(hit_area(e->xbutton.x, e->xbutton.y), 0);
        // A click without a drag: the overlay is active, keys go to the box.
        if (clicked) x11_focus_input_box();
      }
      break;
    case MotionNotify:
      last_event_time = e->xmotion.time;
      if (!(e->xmotion.state & Button1Mask)) {
        pending_drag.active = 0;
        overlay_on_hit_test(hit_area(e->xmotion.x, e->xmotion.y), 0);
      } else if (pending_drag.active && (abs(e->xmotion.x_root - pending_drag.x_root) > DRAG_SLOP_PX ||
                                         abs(e->xmotion.y_root - pending_drag.y_root) > DRAG_SLOP_PX)) {
        pending_drag.active = 0;
        begin_move_resize(pending_drag.x_root, pending_drag.y_root, e->xmotion.time,
                          pending_drag.hit);
      }
      break;
    case FocusIn:
      if (e->xfocus.detail != NotifyPointer && e->xfocus.detail != NotifyInferior) {
        overlay_on_set_focus();
      }
      break;
    case ClientMessage:
      if (e->xclient.message_type == x11.wm_protocols &&
          static_cast<Atom>(e->xclient.data.l[0]) == x11.wm_delete_window) {
        overlay_on_close();
      }
      break;
    case DestroyNotify:
      break;
    default:
      break;
  }
}

// ---- the ShellPlatform functions ----------------------------------------------------

Atom atom(const char* name) { return XInternAtom(x11.display, name, False); }

void set_position_hints(int32_t x, int32_t y, int32_t w, int32_t h) {
  XSizeHints hints;
  memset(&hints, 0, sizeof hints);
  hints.flags = USPosition | USSize | PPosition | PSize | PMinSize;
  hints.x = x;
  hints.y = y;
  hints.width = w;
  hints.height = h;
  hints.min_width = 1;
  hints.min_height = 1;
  XSetWMNormalHints(x11.display, x11.overlay, &hints);
}

WindowRef create_overlay(int32_t x, int32_t y, int32_t width, int32_t height) {
  XVisualInfo vi;
  if (!XMatchVisualInfo(x11.display, x11.screen, 32, TrueColor, &vi)) return 0;
  x11.visual = vi.visual;
  x11.colormap = XCreateColormap(x11.display, x11.root, vi.visual, AllocNone);
  XSetWindowAttributes a;
  memset(&a, 0, sizeof a);
  a.colormap = x11.colormap;
  a.border_pixel = 0;
  a.background_pixmap = None;
  a.bit_gravity = NorthWestGravity;
  a.event_mask = StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                 PointerMotionMask | FocusChangeMask | ExposureMask;
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  x11.overlay = XCreateWindow(
      x11.display, x11.root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
      0, 32, InputOutput, vi.visual,
      CWColormap | CWBorderPixel | CWBackPixmap | CWBitGravity | CWEventMask, &a);
  if (!x11.overlay) return 0;

  XStoreName(x11.display, x11.overlay, program_name);
  XChangeProperty(x11.display, x11.overlay, x11.net_wm_name, x11.utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(program_name), static_cast<int>(strlen(program_name)));
  XClassHint cls;
  cls.res_name = const_cast<char*>("quillmere");
  cls.res_class = const_cast<char*>("Quillmere");
  XSetClassHint(x11.display, x11.overlay, &cls);
  XWMHints wm;
  memset(&wm, 0, sizeof wm);
  wm.flags = InputHint | StateHint;
  wm.input = True;
  wm.initial_state = NormalState;
  XSetWMHints(x11.display, x11.overlay, &wm);
  Atom protocols[] = {x11.wm_delete_window};
  XSetWMProtocols(x11.display, x11.overlay, protocols, 1);
  long pid = getpid();
  XChangeProperty(x11.display, x11.overlay, x11.net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  // No frame of its own: the window manager draws none either.
  long motif[5] = {2, 0, 0, 0, 0};  // flags: decorations; decorations: none
  XChangeProperty(x11.display, x11.overlay, x11.motif_wm_hints, x11.motif_wm_hints, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(motif), 5);
  Atom state[] = {x11.net_wm_state_above};
  XChangeProperty(x11.display, x11.overlay, x11.net_wm_state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(state), 1);
  set_position_hints(x, y, width, height);

  reported = OverlayGeometry{x, y, width, height};
  have_reported = 1;
  x11_overlay_reported(reported);
  platform_set_present_rects_hook(x11_present_rects);
  platform_set_surface_memory_hooks(x11_frame_memory, x11_frame_memory_release);
  x11_tray_start();
  overlay_on_create();
  return static_cast<WindowRef>(x11.overlay);
}

int rect_on_any_monitor(const ScreenRect* r) {
  int count = 0;
  XRRMonitorInfo* m = XRRGetMonitors(x11.display, x11.root, True, &count);
  int on = 0;
  if (m && count > 0) {
    for (int i = 0; i < count && !on; ++i) {
      if (r->left < m[i].x + m[i].width && r->right > m[i].x && r->top < m[i].y + m[i].height &&
          r->bottom > m[i].y) {
        on = 1;
      }
    }
  } else {
    // No monitor list: the screen as a whole.
    const int sw = DisplayWidth(x11.display, x11.screen);
    const int sh = DisplayHeight(x11.display, x11.screen);
    on = r->left < sw && r->right > 0 && r->top < sh && r->bottom > 0;
  }
  if (m) XRRFreeMonitors(m);
  return on;
}

int monitors_bounds(ScreenRect* out) {
  int count = 0;
  XRRMonitorInfo* m = XRRGetMonitors(x11.display, x11.root, True, &count);
  if (m && count > 0) {
    *out = {m[0].x, m[0].y, m[0].x + m[0].width, m[0].y + m[0].height};
    for (int i = 1; i < count; ++i) {
      if (m[i].x < out->left) out->left = m[i].x;
      if (m[i].y < out->top) out->top = m[i].y;
      if (m[i].x + m[i].width > out->right) out->right = m[i].x + m[i].width;
      if (m[i].y + m[i].height > out->bottom) out->bottom = m[i].y + m[i].height;
    }
  } else {
    // No monitor list: the screen as a whole.
    *out = {0, 0, DisplayWidth(x11.display, x11.screen), DisplayHeight(x11.display, x11.screen)};
  }
  if (m) XRRFreeMonitors(m);
  return out->right > out->left && out->bottom > out->top;
}

void move_size_overlay(int32_t x, int32_t y, int32_t width, int32_t height) {
  set_position_hints(x, y, width, height);
  XMoveResizeWindow(x11.display, x11.overlay, x, y, static_cast<unsigned>(width),
                    static_cast<unsigned>(height));
  XFlush(x11.display);
  // The notifications come later from the server; the handlers run now, as
  // they would for a synchronous move.
  DisplayLockHold hold;
  reported = OverlayGeometry{x, y, width, height};
  x11_overlay_reported(reported);
  overlay_on_move(x, y);
  overlay_on_size(width, height);
}

void show_overlay(int32_t shown) {
  if (!x11.overlay) return;
  if (shown) {
    XMapRaised(x11.display, x11.overlay);
    x11.shown.store(1, std::memory_order_release);
  } else {
    XUnmapWindow(x11.display, x11.overlay);
  }
  XFlush(x11.display);
}

int32_t run_message_loop() {
  g_main_loop_run(x11.loop);
  return x11.quit_code;
}

void post_command(int32_t id) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_command, GINT_TO_POINTER(id), nullptr);
}

void post_close() { g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_close, nullptr, nullptr); }

void destroy_overlay() {
  if (!x11.overlay) return;
  x11_tray_end();
  x11_destroy_input_box();
  {
    DisplayLockHold hold;  // no frame is being put on the window meanwhile
    platform_set_present_rects_hook(nullptr);
    platform_set_surface_memory_hooks(nullptr, nullptr);
    XDestroyWindow(x11.display, x11.overlay);
    x11.overlay = 0;
  }
  XSync(x11.display, False);
  overlay_on_destroy();
}

void post_quit(int32_t code) {
  x11.quit_code = code;
  // Menus and dialogs still open end first, then the loop.
  x11_end_modal();
  g_main_loop_quit(x11.loop);
}

void post_follow_request() {
  if (follow_source) g_source_set_ready_time(follow_source, 0);
}

int32_t primary_screen_height() { return DisplayHeight(x11.display, x11.screen); }

const ShellPlatform linux_platform = {
    create_overlay,
    x11_create_input_box,
    rect_on_any_monitor,
    move_size_overlay,
    show_overlay,
    run_message_loop,
    post_command,
    post_close,
    destroy_overlay,
    post_quit,
    post_follow_request,
    x11_focus_input_box,
    x11_move_input_box,
    x11_input_box_text,
    x11_set_input_box_text,
    primary_screen_height,
    x11_show_context_menu,
    x11_run_dialog,
    x11_begin_pick,
    x11_overlay_rect,
    x11_window_rect,
    x11_window_at_point,
    x11_window_under_cursor,
    x11_raise_overlay,
    x11_set_input_box_font,
    x11_input_box_colours_changed,
    monitors_bounds,
    x11_run_progress,
    x11_set_click_through,
    x11_register_hotkey,
    x11_open_moderation,
    x11_start_ui_timer,
    x11_stop_ui_timer,
    x11_refresh_rate_mhz,
};

}  // namespace

uint32_t x11_last_event_time() { return last_event_time; }

int x11_last_error() { return thread_error; }
void x11_clear_error() { thread_error = 0; }

int x11_checked(Display* d, void (*f)(Display*, void*), void* arg) {
  XSync(d, False);
  thread_error = 0;
  f(d, arg);
  XSync(d, False);
  return thread_error == 0;
}

void linux_shell_set_session_end(void (*f)()) { session_end_function = f; }

int linux_shell_init(int* argc, char*** argv) {
  XInitThreads();
  x11_mark_ui_thread();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(argc, argv)) return 0;
  x11.gdk_display = gdk_display_get_default();
  x11.display = XOpenDisplay(nullptr);
  if (!x11.display) return 0;
  gdk_error_handler = XSetErrorHandler(on_x_error);
  XSetIOErrorHandler(on_x_io_error);
  x11.screen = DefaultScreen(x11.display);
  x11.root = RootWindow(x11.display, x11.screen);
  x11.wm_protocols = atom("WM_PROTOCOLS");
  x11.wm_delete_window = atom("WM_DELETE_WINDOW");
  x11.wm_state = atom("WM_STATE");
  x11.net_wm_state = atom("_NET_WM_STATE");
  x11.net_wm_state_above = atom("_NET_WM_STATE_ABOVE");
  x11.net_wm_state_skip_taskbar = atom("_NET_WM_STATE_SKIP_TASKBAR");
  x11.net_wm_moveresize = atom("_NET_WM_MOVERESIZE");
  x11.net_frame_extents = atom("_NET_FRAME_EXTENTS");
  x11.net_client_list_stacking = atom("_NET_CLIENT_LIST_STACKING");
  x11.net_wm_name = atom("_NET_WM_NAME");
  x11.utf8_string = atom("UTF8_STRING");
  x11.motif_wm_hints = atom("_MOTIF_WM_HINTS");
  x11.net_restack_window = atom("_NET_RESTACK_WINDOW");
  x11.net_active_window = atom("_NET_ACTIVE_WINDOW");
  x11.net_wm_pid = atom("_NET_WM_PID");
  x11.net_wm_window_type = atom("_NET_WM_WINDOW_TYPE");
  x11.net_wm_window_type_normal = atom("_NET_WM_WINDOW_TYPE_NORMAL");
  x11_probe_shm();

  x11.loop = g_main_loop_new(nullptr, FALSE);
  x_source = g_source_new(&x_source_funcs, sizeof(GSource));
  g_source_add_unix_fd(x_source, ConnectionNumber(x11.display), G_IO_IN);
  g_source_attach(x_source, nullptr);
  follow_source = g_source_new(&follow_source_funcs, sizeof(GSource));
  g_source_set_ready_time(follow_source, -1);
  g_source_attach(follow_source, nullptr);

  // Interrupt, termination and hang-up close the program as 終了 does.
  g_unix_signal_add(SIGINT, on_signal, nullptr);
  g_unix_signal_add(SIGTERM, on_signal, nullptr);
  g_unix_signal_add(SIGHUP, on_signal, nullptr);
  return 1;
}

const ShellPlatform* linux_shell_platform() { return &linux_platform; }

int linux_shell_uses_shm() { return x11.shm_usable; }

void linux_shell_end() {
  if (size_move_poll) g_source_remove(size_move_poll);
  size_move_poll = 0;
  if (follow_source) {
    g_source_destroy(follow_source);
    g_source_unref(follow_source);
    follow_source = nullptr;
  }
  if (x_source) {
    g_source_destroy(x_source);
    g_source_unref(x_source);
    x_source = nullptr;
  }
  x11_present_thread_end();
  if (x11.colormap) XFreeColormap(x11.display, x11.colormap);
  x11.colormap = 0;
  if (x11.display) {
    XSetIOErrorHandler(nullptr);
    XCloseDisplay(x11.display);
  }
  x11.display = nullptr;
  if (x11.loop) g_main_loop_unref(x11.loop);
  x11.loop = nullptr;
}

void x11_ask_window_manager(Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent m;
  memset(&m, 0, sizeof m);
  m.xclient.type = ClientMessage;
  m.xclient.window = x11.overlay;
  m.xclient.message_type = type;
  m.xclient.format = 32;
  m.xclient.data.l[0] = l0;
  m.xclient.data.l[1] = l1;
  m.xclient.data.l[2] = l2;
  m.xclient.data.l[3] = l3;
  m.xclient.data.l[4] = l4;
  XSendEvent(x11.display, x11.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &m);
}

void x11_handle_pending_events() {
  while (x11.display && XPending(x11.display) > 0) {
    XEvent e;
    XNextEvent(x11.display, &e);
    handle_event(&e);
  }
}
