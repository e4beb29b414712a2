#pragma once
// Shared by the X11 front end's files (apps/quillmere/linux/x11_*.cpp).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>

#include "core/display_state.h"
#include "platform/present.h"
#include "shell/shell_platform.h"

// Writes text as the body of a double-quoted CSS string ("\"" and "\\"
// escaped, controls as "\XX "). Answers 1, or 0 (out cut, terminated) when
// it does not fit.
int css_string_body(const char* text, char* out, int capacity);

// The input box's style for a face name (as the settings give it, at most
// FONT_FACE_BYTES - 1 bytes) and a pixel size, in the display's colours.
void input_box_css(const char* face_name, int32_t px, char* css, int capacity);

struct X11Front {
  Display* display;       // the overlay's connection, UI thread
  int screen;
  Window root;
  Window overlay;         // 0 before creation and after destruction
  Visual* visual;         // 32-bit TrueColor
  Colormap colormap;
  GdkDisplay* gdk_display;
  GMainLoop* loop;
  int32_t quit_code;
  int shm_usable;
  int shm_pixmaps;        // the server makes pixmaps on our segments (ZPixmap)
  std::atomic<int> shown;  // the overlay has been shown (mapped) once
  Atom wm_protocols, wm_delete_window, wm_state, net_wm_state,
      net_wm_state_above, net_wm_state_skip_taskbar, net_wm_moveresize,
      net_frame_extents, net_client_list_stacking, net_wm_name, utf8_string,
      motif_wm_hints, net_restack_window, net_active_window, net_wm_pid,
      net_wm_window_type, net_wm_window_type_normal;
};
extern X11Front x11;

// The display connection for the calling thread: the UI thread's own, or
// one opened for the thread on first use (the frame timer's thread) and
// closed when the thread ends.
Display* x11_thread_display();
void x11_mark_ui_thread();  // the thread that calls linux_shell_init

// Runs f with X errors on `d` caught; answers 1 when no error came.
// Requests are synced before it returns.
int x11_checked(Display* d, void (*f)(Display*, void*), void* arg);
// A request about the overlay to the window manager (an EWMH client
// message of the given type, five longs of data, sent to the root).
void x11_ask_window_manager(Atom type, long l0, long l1, long l2, long l3, long l4);
// The error code of the last X error on the calling thread's connections
// since x11_clear_error; 0 = none.
int x11_last_error();
void x11_clear_error();

// Geometry of the overlay as the window manager last reported it, and as
// last asked for by a present; both guarded by display_lock.
struct OverlayGeometry {
  int32_t x, y, width, height;
};
void x11_overlay_reported(const OverlayGeometry& g);
int x11_overlay_rect(ScreenRect* out);

// Frames on the overlay (present hook): the whole frame, or only the
// rectangles that changed (rects null = the whole frame).
int x11_present(WindowRef window, const uint32_t* pixels, int32_t x,
                int32_t y, int32_t width, int32_t height);
int x11_present_rects(WindowRef window, const uint32_t* pixels, int32_t x,
                      int32_t y, int32_t width, int32_t height,
                      const PresentRect* rects, int32_t rect_count);
void x11_probe_shm();
// How a present's rectangles went out: the paths taken so far, counted
// over every connection (tests and benchmarks read them).
enum {
  X11_PRESENT_PUT_IMAGE,   // XPutImage through the socket, one a rectangle
  X11_PRESENT_SHM_IMAGE,   // XShmPutImage, one a box (x11_present_boxes)
  X11_PRESENT_SHM_PIXMAP,  // copies from the segment's pixmap, one a box
  X11_PRESENT_PATHS
};
int64_t x11_presents_by(int path);
// The partial presents that went out as boxes so far, over every
// connection: answers 0 when there was none.
struct X11BoxStats {
  int64_t presents, rects, boxes, pixels, frame_pixels;
};
int x11_box_stats(X11BoxStats* out);
// The boxes a present copies for `count` rectangles, written over them
// (answers how many): the rows the rectangles cover, inside the frame,
// joined into bands across gaps of at most `row_gap` rows; in each band
// the columns its rectangles cover, joined across gaps of at most
// `column_gap` columns; a box for each run of columns, as tall as its
// band; where those boxes fill at least three quarters of the box around
// them all, that one box. The boxes hold every pixel of the rectangles,
// never overlap, and come top to bottom, left to right (YXBanded).
int32_t x11_present_boxes(PresentRect* rects, int32_t count, int32_t width, int32_t height,
                          int32_t row_gap, int32_t column_gap);
// The X ordering (Unsorted, YSorted, YXSorted or YXBanded) that a list of
// rectangles truly has, as a clip list declares it.
int x11_rect_ordering(const PresentRect* rects, int32_t count);
// Handles every X event of the overlay's connection that has arrived (the
// GLib loop's X source does this; tests call it without the loop).
void x11_handle_pending_events();
// The frame buffer's memory (surface memory hooks): a shared-memory
// segment that every presenting connection attaches, where MIT-SHM works;
// null (ordinary memory) where it does not, or while one exists.
uint32_t* x11_frame_memory(int32_t width, int32_t height, void** handle);
void x11_frame_memory_release(void* handle);
// 1 when `pixels` are the frame buffer's segment (presented in place).
int x11_presents_in_place(const uint32_t* pixels);
void x11_present_thread_end();

// Timers on the UI thread (start_ui_timer / stop_ui_timer of the shell's
// table) and the refresh rate of the overlay's monitor, in millihertz, or 0.
uint32_t x11_start_ui_timer(int32_t period_ms, void (*fn)());
void x11_stop_ui_timer(uint32_t id);
int32_t x11_refresh_rate_mhz();
// A mode's rate in millihertz: the dot clock (Hz) over the pixels of one
// frame (an interlaced mode shows two fields a frame, a double-scanned one
// half); 0 when the mode has no timings (Xvfb's).
int32_t x11_mode_rate_mhz(uint64_t dot_clock, uint32_t h_total, uint32_t v_total, uint64_t flags);
// One lit CRTC: where it shows the screen and its mode's rate (0: none known).
struct CrtcRate {
  ScreenRect rect;
  int32_t rate_mhz;
};
// The rate of the monitor the overlay is on: of the CRTCs with a known
// rate, the one that shows most of `overlay` (the first of equals, in the
// order given); off every one, the first with a known rate; 0 when none
// has one.
int32_t x11_pick_refresh_rate(const ScreenRect& overlay, const CrtcRate* crtcs, int32_t count);

// GTK parts.
int x11_show_context_menu(int32_t x, int32_t y, int32_t follow_checked);
int32_t x11_run_dialog(int32_t dialog);
int x11_run_progress(const char16_t* text, int (*done)(void* data), void* data);
WindowRef x11_create_input_box(WindowRef overlay);
void x11_focus_input_box();
void x11_move_input_box(int32_t x, int32_t y, int32_t w, int32_t h);
int32_t x11_input_box_text(char16_t* out, int32_t capacity);
void x11_set_input_box_text(const char16_t* text);
void x11_set_input_box_font(GlyphFont* font);
void x11_input_box_colours_changed();
void x11_destroy_input_box();
// The X window of a GTK window (realised on demand).
Window x11_gtk_xid(GtkWidget* window);
// Makes a GTK window transient for the overlay (foreign GDK window).
void x11_make_transient_for_overlay(GtkWidget* window);
uint32_t x11_last_event_time();
// Ends every open menu and dialog (as cancelled), so that their nested
// loops return.
void x11_end_modal();
// 1 while a menu, dialog or message box is open: the overlay then takes no
// presses (its dialogs are modal to it, as on Windows).
int x11_modal_open();
// Brings the innermost open dialog or message box to the front.
void x11_present_modal();

// The tray icon, from the overlay's creation to its destruction.
void x11_tray_start();
void x11_tray_end();

// Follow mode.
void x11_begin_pick();
int x11_pick_event(XEvent* e);  // 1 when the event belonged to the pick
int x11_window_rect(WindowRef window, ScreenRect* out);
WindowRef x11_window_at_point(int32_t x, int32_t y);
WindowRef x11_window_under_cursor();
void x11_raise_overlay();

// Click-through and the global hotkeys (x11_control.cpp).
int x11_set_click_through(int32_t on);
int x11_register_hotkey(int32_t command, int32_t modifiers, int32_t key);
// A KeyPress on the root window: 1 when it was one of the hotkeys (its
// command is posted).
int x11_hotkey_event(XEvent* e);
// The moderation window (x11_moderation.cpp): opened, or raised when open.
void x11_open_moderation();
