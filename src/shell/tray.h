#pragma once
// The tray icon's logic, the same on every platform: a way back to an
// overlay that cannot be seen (it is transparent, small or hidden behind
// the dialogs), and a display of the connection's state that never fades.
//   tray_menu_items / tray_menu_item_count : the menu: the context menu's
//                                            items, a separator, 枠を表示,
//                                            クリックスルー, モデレーション
//   tray_command(id)    : a chosen item (the front end refuses the menu
//                         while a dialog is open)
//   tray_state()        : the icon to show, one per connection state
//   tray_tooltip(out)   : the connection's state in words
//   tray_icon_pixels    : the picture of each icon (premultiplied ARGB)
// UI thread only.
#include <cstdint>

#include "shell/resources.h"

// tray_menu_items, tray_menu_item_count: shell/resources.h.

enum TrayIcon : int32_t {
  TRAY_ICON_IDLE = 0,        // nothing connected (never, stopped, ended, failed)
  TRAY_ICON_CONNECTING = 1,  // connecting, or waiting to connect again
  TRAY_ICON_CONNECTED = 2,
  TRAY_ICON_REFUSED = 3,     // the service refused the token
  TRAY_ICON_COUNT = 4,
};

// The icon's name ("quillmere-idle", ...), for icon themes.
const char* tray_icon_name(int32_t icon);

// The icon of the stream's state (StreamState, service/stream.h), and of
// the state now.
int32_t tray_icon_for(int32_t stream_state);
int32_t tray_state();

// "Quillmere: " and the state ("connected #tag", "now connecting ...",
// "disconnected; connecting again", "disconnected", "connect failed", the
// refusal's own text, "not connected"), at most capacity units with the
// terminating zero; for a given stream state, and for the state now.
void tray_tooltip_for(int32_t stream_state, char16_t* out, int32_t capacity);
void tray_tooltip(char16_t* out, int32_t capacity);

// The item chosen: the context menu's commands as from that menu, 枠を表示
// pins or unpins the highlight border.
void tray_command(int32_t id);

// Check marks: 追従ウィンドウ指定 while following, 枠を表示 while pinned,
// クリックスルー while the clicks go through.
int32_t tray_item_checked(int32_t id);

// size x size pixels of the icon, rows top down, 0xAARRGGBB premultiplied.
void tray_icon_pixels(int32_t icon, int32_t size, uint32_t* out);
