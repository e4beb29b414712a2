#pragma once
// The overlay window's handlers and the program's start-up and shut-down,
// independent of the window system. A front end translates its native
// events into these calls (Win32: the window procedure; X11: the event
// loop) and supplies a ShellPlatform table (shell_platform.h).
//   run_application          : the whole program, start-up to shut-down
//   overlay_on_*             : one handler per overlay message
//   overlay_pick_mode / overlay_border_press : the two flags of the overlay
//
// Everything here runs on the UI thread.
#include <cstdint>

#include "shell/shell_platform.h"

// Hit-test answers (the Win32 values).
enum HitTest : int32_t {
  HIT_CLIENT = 1,
  HIT_CAPTION = 2,
  HIT_LEFT = 10,
  HIT_RIGHT = 11,
  HIT_TOP = 12,
  HIT_TOPLEFT = 13,
  HIT_TOPRIGHT = 14,
  HIT_BOTTOM = 15,
  HIT_BOTTOMLEFT = 16,
  HIT_BOTTOMRIGHT = 17,
};

// Start-up, message loop and shut-down. Call after the settings file's
// location is known (set_config_file_override). `show` is handed to
// show_overlay. Answers 1 after a normal run, 0 when start-up failed (the
// settings are then not saved; a settings file that cannot be read or is
// not a regular file fails it, with a line naming it and the reason).
int run_application(const ShellPlatform* platform, int32_t show);

// The overlay's size is held within 32 and the union of the monitors (at
// most OVERLAY_SIDE_LIMIT on either side): for a size from the settings
// file at start, and for every size the window system reports (a larger
// window is sized back).
enum { OVERLAY_SIDE_LIMIT = 16384 };
void bound_overlay_size(int32_t* width, int32_t* height);

// Saves the settings (save_config). A failure prints one line naming the
// file and the reason (standard error on Linux, the debugger channel on
// Windows), and after a dialog's OK (from_dialog 1) also shows the info
// text kSettingsNotSaved; the run goes on and the old file stays whole.
// Answers 1 when saved.
int save_settings(int32_t from_dialog);
// (kSettingsNotSaved: shell/resources.h)

// 1 when the last save of the run (the one at its end) failed.
int settings_save_failed();

// The overlay window and the input box while the program runs; 0 before
// and after.
WindowRef shell_overlay();
WindowRef shell_input_box();

// Creation: queues the connect command, so that the connect dialog opens
// as soon as the message loop runs.
void overlay_on_create();
// Destruction: ends the message loop with code 0.
void overlay_on_destroy();
// The overlay moved to (x, y) / was sized to width x height (screen pixels;
// each value is taken as a signed 16-bit number, sizes raised to 32).
void overlay_on_move(int32_t x, int32_t y);
void overlay_on_size(int32_t width, int32_t height);
// An activation change of the overlay or of the input box; inactive = 1 for
// a deactivation. Completes the choosing of a follow target.
void overlay_on_activate(int32_t inactive);
// The overlay received the keyboard focus.
void overlay_on_set_focus();
// The close request (終了, the window manager's close, the session's end).
void overlay_on_close();
// The context menu at a screen point (the right button).
void overlay_on_context_menu(int32_t x, int32_t y);
// The hit test: `answer` is the platform's default answer for the point
// (HIT_CLIENT for the body, HIT_LEFT .. HIT_BOTTOMRIGHT for the sizing
// borders), left_down whether the left button is down now. Answers what
// the platform is to act on: HIT_CAPTION (drag the whole overlay) for a
// press on the body, the border for a press on a border.
int32_t overlay_on_hit_test(int32_t answer, int32_t left_down);
// The left button went down on the overlay's frame or body, or the overlay
// is being moved or sized.
void overlay_on_nc_left_down();
// A menu command (CMD_*).
void overlay_on_command(int32_t id);
// The platform begins / ends moving or sizing the overlay.
void overlay_on_enter_size_move();
void overlay_on_exit_size_move();
// The follow request (WM_FOLLOW_TARGET) came through the loop.
void overlay_on_follow_target();

int32_t overlay_pick_mode();
int32_t overlay_border_press();
