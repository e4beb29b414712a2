#pragma once
// The Win32 front end of the application shell.
//
// Implemented features:
//   [x] Present path: the frame's DIB section through UpdateLayeredWindow,
//       DwmFlush when there is a compositor (src/platform/win32/present.cpp).
//   [x] Menus and dialogs: the menu CONTEXT and the dialogs CONNECT, CONFIG,
//       AUTH, LOGIN (the password ES_PASSWORD), MIAUTH and ADDRESS (the
//       authorise page's address with コピー) from the executable's
//       resources, W functions throughout.
//   [x] Tray icon: Shell_NotifyIconW, one icon per connection state, the
//       tray menu (refused while a dialog is open).
//   [x] Input method: WM_IME_COMPOSITION in the input box's edit control.
//   [x] Follow mode: the request posted as a message; GetWindowRect.
//   [x] Session end: WM_ENDSESSION keeps the placement and the settings.
//   [x] Click-through: WS_EX_TRANSPARENT on the layered overlay.
//   [x] Global hotkeys: RegisterHotKey on the overlay, WM_HOTKEY runs the
//       command; a key another program holds answers 0.
//   [x] The モデレーション window (win32_moderation.cpp): a list view of the
//       recent posts, show / hide / block / NG word, approval and delay.
//   [x] UI-thread timers: SetTimer without a window (follow mode samples
//       its target on one); the refresh rate from DwmGetCompositionTimingInfo
//       (looked up at run time), else the monitor's VREFRESH.
//   [ ] Per-monitor DPI awareness.
//
//   win32_shell_platform   : the ShellPlatform table over Win32 (windows,
//                            message loop, menu, dialogs from resources)
//   win32_front_end_start  : the module instance whose resources it loads
//   win32_read_dialog_resource / win32_read_menu_resource : what a
//                            resource template holds, for tests
//   win32_open_moderation  : the モデレーション window, opened or brought
//                            forward (win32_moderation.cpp)
//   win32_moderation_message : its keys, from the message loop
//   wWinMain (main.cpp, in the executable) : the program's entry
//
// Everything runs on the UI thread except where shell_platform.h says
// "any thread".
#include <cstdint>

#include "shell/shell_platform.h"

const ShellPlatform* win32_shell_platform();

// The モデレーション window: opened (or brought forward), closed; its
// handle (0 when closed), for tests.
void win32_open_moderation();
void win32_close_moderation();
uintptr_t win32_moderation_window();
// A message (MSG*) of the loop that belongs to the window: its S, H and B
// keys and its Tab between controls. Answers 1 when handled there.
int win32_moderation_message(void* msg);

// The module whose resources (menu CONTEXT, dialogs CONNECT, CONFIG, AUTH)
// the front end loads; 0 = the executable.
void win32_front_end_start(uintptr_t instance);

// The module that win32_read_dialog_resource and win32_read_menu_resource
// read; 0 = the executable.
void win32_set_resource_module(uintptr_t instance);

// One control of a dialog resource as the template holds it.
struct ResourceControl {
  int32_t id;
  int32_t window_class;  // 0x80 button, 0x81 edit, 0x82 static, 0x85 combo box
  uint32_t style;
  int16_t x, y, width, height;
  char text[128];  // UTF-8
};

struct ResourceDialog {
  int16_t width, height;
  uint32_t style;
  int16_t font_points;
  char font_face[64];  // UTF-8
  char caption[64];    // UTF-8
  int32_t control_count;
  ResourceControl controls[48];
};

// Reads the dialog template `name` from the front end's module. Answers 1,
// or 0 when there is no such resource or it is not an extended template.
int win32_read_dialog_resource(const char* name, ResourceDialog* out);

struct ResourceMenuItem {
  int32_t command;  // 0 for a separator
  char text[64];    // UTF-8, empty for a separator
};

// Reads the items of the first popup of the menu `name`. Answers the
// number of items, or -1 when the menu cannot be loaded.
int win32_read_menu_resource(const char* name, ResourceMenuItem* out, int capacity);
