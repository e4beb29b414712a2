#pragma once
// The Win32 front end of the application shell.
//
// Implemented features:
//   [x] Overlay: a layered, topmost window whose window procedure calls the
//       shell's handlers (hit test, size and move, activation).
//   [x] Present path: the frame in a DIB section shown with
//       UpdateLayeredWindow, with DwmFlush when the compositor is there
//       (src/platform/win32/present.cpp).
//   [x] Menus and dialogs: the menu CONTEXT and the dialogs CONNECT, CONFIG
//       and AUTH from the executable's resources (quillmere.rc), the W
//       functions throughout so that Japanese texts come through any ANSI
//       code page.
//   [x] Input method: the input box is an edit control; WM_IME_COMPOSITION
//       tells the shell that a composition is under way.
//   [x] Follow mode: the follow request posted as a message, the target's
//       rectangle from GetWindowRect.
//   [x] Session end: WM_ENDSESSION keeps the placement and the settings.
//   [ ] Per-monitor DPI awareness.
//
//   win32_shell_platform   : the ShellPlatform table over Win32 (windows,
//                            message loop, menu, dialogs from resources)
//   win32_front_end_start  : the module instance whose resources it loads
//   win32_read_dialog_resource / win32_read_menu_resource : what a
//                            resource template holds, for tests
//                            (win32_front_end_internal.h)
//   wWinMain (main.cpp, in the executable) : the program's entry
//
// Everything runs on the UI thread except where shell_platform.h says
// "any thread".
#include <cstdint>

#include "shell/shell_platform.h"

const ShellPlatform* win32_shell_platform();

// The module whose resources (menu CONTEXT, dialogs CONNECT, CONFIG, AUTH)
// the front end loads; 0 = the executable.
void win32_front_end_start(uintptr_t instance);
