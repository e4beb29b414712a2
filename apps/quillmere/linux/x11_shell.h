#pragma once
// The X11 and GTK front end of the overlay program (no X11 or GTK types
// here, so that the program's entry can include it).
//
// Implemented features:
//   [x] Present path: a ZPixmap through MIT-SHM, else XPutImage, on a 32-bit
//       ARGB visual; one X connection per presenting thread (x11_present.cpp).
//   [x] Menus and dialogs: GTK widgets from the shell's tables (x11_gtk.cpp),
//       modal to the overlay (it takes no press while one is open); message
//       boxes with the error icon; the address box (selectable, コピー).
//   [x] Input box: the overlay's own face (after any stand-in) and size.
//   [x] Tray icon: a StatusNotifierItem (libayatana-appindicator) where the
//       session has a watcher, else the XEmbed tray (x11_tray.cpp).
//   [x] Input method: the GtkEntry's preedit (x11_gtk.cpp).
//   [x] Follow mode: the clicked client window under a grab (x11_follow.cpp).
//   [x] Session end: SIGINT/SIGTERM/SIGHUP end the loop; a lost X server
//       keeps the settings first.
//   [x] Click-through: an empty input shape through XFixes (x11_control.cpp).
//   [x] Global hotkeys: XGrabKey on the root window, with and without the
//       lock modifiers; a key another client holds answers 0.
//   [x] The モデレーション window: GTK, from the tray menu and its hotkey
//       (x11_moderation.cpp).
//   [x] UI-thread timers (GLib timeouts; follow mode samples its target on
//       one) and the refresh rate of the overlay's monitor through RandR,
//       for a draw_interval of 0 (x11_timing.cpp).
//   [ ] Per-monitor scaling.
//
//   linux_shell_init     : GTK on its X11 backend, the overlay's own X
//                          connection, MIT-SHM check, signal handling
//   linux_shell_platform : the ShellPlatform table for run_application
//   linux_shell_end      : closes what linux_shell_init opened
#include "shell/shell_platform.h"

// argc/argv are handed to GTK (it removes its own options). Answers 1, or
// 0 when there is no X display.
int linux_shell_init(int* argc, char*** argv);
const ShellPlatform* linux_shell_platform();
void linux_shell_end();

// Called once when the X server goes away (the session ended) before the
// process ends, to keep the settings.
void linux_shell_set_session_end(void (*f)());

// Figures of the last run for diagnostics: 1 when frames go through
// MIT-SHM, 0 for XPutImage.
int linux_shell_uses_shm();
