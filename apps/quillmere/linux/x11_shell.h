#pragma once
// The X11 and GTK front end of the overlay program (no X11 or GTK types
// here, so that the program's entry can include it).
//
// Implemented features:
//   [x] Overlay: a borderless, always-on-top window on a 32-bit ARGB visual,
//       moved and sized through _NET_WM_MOVERESIZE (x11_shell.cpp).
//   [x] Present path: the frame's pixels as a ZPixmap through MIT-SHM, or
//       XPutImage where the segment cannot be attached; one X connection
//       per presenting thread (x11_present.cpp).
//   [x] Menus and dialogs: the context menu and the CONNECT, CONFIG and AUTH
//       dialogs as GTK widgets built from the shell's tables, and message
//       boxes (x11_gtk.cpp).
//   [x] Input method: the input box is a GtkEntry; its preedit tells the
//       shell that a composition is under way (x11_gtk.cpp).
//   [x] Follow mode: picking the clicked client window under a pointer
//       grab, its rectangle, the window at a point (x11_follow.cpp).
//   [x] Session end: SIGINT, SIGTERM and SIGHUP end the loop; when the X
//       server goes away the settings are kept before the process ends.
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
