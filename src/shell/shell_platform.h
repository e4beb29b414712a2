#pragma once
// What the application shell needs from a windowing system: one table of
// functions that each front end fills (Win32, X11 with GTK) and hands to
// run_application. The shell's own logic (overlay.h, display.h, follow.h,
// dialogs.h) calls nothing else of the window system.
//
// Unless said otherwise a function is called on the UI thread, and every
// member is mandatory. "Any thread" members are called by the frame timer's
// thread as well.
#include <cstdint>

#include "core/display_state.h"  // WindowRef

struct ScreenRect {
  int32_t left, top, right, bottom;  // screen pixels, right/bottom exclusive
};

// Which modal dialog to run (resources.h describes each).
enum ShellDialog : int32_t {
  SHELL_DIALOG_CONNECT = 1,
  SHELL_DIALOG_CONFIG = 2,
  SHELL_DIALOG_AUTH = 3,
  SHELL_DIALOG_LOGIN = 4,   // Bluesky's handle and app password
  SHELL_DIALOG_MIAUTH = 5,  // Misskey: the page is open, OK when done
};

struct ShellPlatform {
  // --- Start-up and the message loop ---------------------------------------
  // Registers the overlay's window class and creates the overlay: topmost,
  // per-pixel transparent, sizing borders, no frame of its own, not yet
  // shown, titled "Quillmere", at x, y with the given size. Creation runs
  // overlay_on_create. Answers the window, or 0 on failure.
  WindowRef (*create_overlay)(int32_t x, int32_t y, int32_t width,
                              int32_t height);
  // Creates the one-line input box owned by the overlay, empty, placed at
  // 0, 0, 0 x 0, its keys routed through the input box rules. Answers the
  // window, or 0.
  WindowRef (*create_input_box)(WindowRef overlay);
  // 1 when the rectangle lies at least partly on some monitor.
  int (*rect_on_any_monitor)(const ScreenRect* rect);
  // Moves and sizes the overlay without activating it or changing its
  // stacking; overlay_on_move and overlay_on_size have run on return.
  void (*move_size_overlay)(int32_t x, int32_t y, int32_t width,
                            int32_t height);
  // Shows (1) or hides (0) the overlay.
  void (*show_overlay)(int32_t shown);
  // Runs the message loop until post_quit; answers the quit code.
  int32_t (*run_message_loop)();

  // --- Messages to the overlay ----------------------------------------------
  // Queues a command; overlay_on_command(id) runs from the loop later.
  void (*post_command)(int32_t id);
  // Queues the close request; overlay_on_close runs from the loop later.
  void (*post_close)();
  // Destroys the overlay (and the input box); overlay_on_destroy runs.
  void (*destroy_overlay)();
  // Ends the message loop with a code.
  void (*post_quit)(int32_t code);
  // Any thread: queues the follow request; overlay_on_follow_target runs
  // from the loop later. The shell calls it at most once until that run.
  void (*post_follow_request)();

  // --- The input box --------------------------------------------------------
  void (*focus_input_box)();
  // Places the box without activating it or changing its stacking; a
  // height of 0 collapses it.
  void (*move_input_box)(int32_t x, int32_t y, int32_t width, int32_t height);
  // The box's text as UTF-16, at most capacity units with the zero; answers
  // the units written.
  int32_t (*input_box_text)(char16_t* out, int32_t capacity);
  void (*set_input_box_text)(const char16_t* text);
  int32_t (*primary_screen_height)();

  // --- Menu and dialogs -----------------------------------------------------
  // Shows the popup of the menu CONTEXT at a screen point, with a check mark
  // on 追従ウィンドウ指定 when follow_checked is 1, and returns when the menu
  // has closed; a chosen item is queued as a command. Answers 0 when no
  // menu could be shown.
  int (*show_context_menu)(int32_t x, int32_t y, int32_t follow_checked);
  // Runs a modal dialog built from its table in resources.h, owned by the
  // overlay (the AUTH, LOGIN and MIAUTH dialogs by the connect dialog that
  // is open), driving
  // it through dialog_open / dialog_command (dialogs.h). Answers 1 (OK) or
  // 2 (Cancel).
  int32_t (*run_dialog)(int32_t dialog);

  // --- Follow mode ----------------------------------------------------------
  // Optional (may be null): the choosing of a follow target has begun; the
  // platform reports the click that ends it through overlay_on_activate.
  void (*begin_pick)();
  // Any thread: the overlay's screen rectangle. Answers 1, or 0.
  int (*overlay_rect)(ScreenRect* out);
  // Any thread: a window's screen rectangle. Answers 0 when the window is
  // gone or cannot be read.
  int (*window_rect)(WindowRef window, ScreenRect* out);
  // Any thread: the window that is visible at a screen point, or 0.
  WindowRef (*window_at_point)(int32_t x, int32_t y);
  // The window under the cursor at the moment of a deactivation (the
  // clicked window while choosing a follow target), or 0.
  WindowRef (*window_under_cursor)();
  // Raises the overlay to the top of the stacking order without activating
  // it.
  void (*raise_overlay)();

  // --- Optional additions (may be null; members are only ever added here,
  // at the end) ---------------------------------------------------------------
  // Optional (may be null): the overlay font changed (make_font); the box
  // shows its text in it.
  void (*set_input_box_font)(GlyphFont* font);
  // Optional (may be null): the settings were applied; a platform that
  // colours the box from its style rather than on request takes text_rgb
  // and the grey of back_rgb's red from display_state here.
  void (*input_box_colours_changed)();
  // Optional (may be null): the smallest rectangle that holds every monitor
  // (their union, in screen pixels). Answers 1, or 0 when it is not known.
  int (*monitors_bounds)(ScreenRect* out);
  // Optional (may be null): shows a small modal progress window over the
  // topmost dialog, with `text`, the caption "認証" and a Cancel button,
  // and runs the UI (painting, input, signals) until done(data) answers 1
  // (asked every 50 ms). Answers 1 then, 0 when the user cancelled or the
  // program is ending (post_quit ends it like every open dialog).
  int (*run_progress)(const char16_t* text, int (*done)(void* data), void* data);
  // Optional (may be null): on 1 the overlay lets every click through to
  // the window beneath it (it takes no pointer input at all); on 0 it takes
  // them again. Answers 1 or 0.
  int (*set_click_through)(int32_t on);
  // Optional (may be null): a global hotkey. When the keys are pressed,
  // whichever window has the focus, `command` is posted (post_command).
  // modifiers: HOTKEY_* bits (shell/hotkeys.h); key: 'A'..'Z', '0'..'9' or
  // HOTKEY_KEY_F1 + n. Answers 1, or 0 when another program holds the keys.
  int (*register_hotkey)(int32_t command, int32_t modifiers, int32_t key);
  // Optional (may be null): opens the moderation window (a normal window,
  // not modal), or raises it when it is open.
  void (*open_moderation)();
  // Optional (may be null): calls fn on the UI thread from the message loop
  // (also while a modal dialog or a menu runs) every period_ms (1..10000;
  // the platform may round it up to its own timer's resolution) until
  // stop_ui_timer. Answers the timer's id, never 0, or 0 when none could be
  // made. Follow mode samples its target with it; without it the overlay
  // does not follow.
  uint32_t (*start_ui_timer)(int32_t period_ms, void (*fn)());
  void (*stop_ui_timer)(uint32_t id);
  // Optional (may be null): the refresh rate of the monitor that holds
  // most of the overlay, in millihertz (59940 for 59.94 Hz), or 0 when it
  // is not known. A draw_interval of 0 takes its period from it.
  int32_t (*refresh_rate_mhz)();
};

// The table in use (set by run_application; tests set their own).
void set_shell_platform(const ShellPlatform* platform);
const ShellPlatform* shell_platform();
