#pragma once
// The global hotkeys of live control and click-through.
//   parse_hotkey          : "Ctrl+Alt+T" into modifiers and a key
//   register_hotkeys      : the four hotkeys of the settings, each taken
//                           one reported once as an info text
//   toggle_click_through  : click-through on or off (the overlay's menu and
//                           dragging are off while it is on)
//   click_through_on      : its state
// UI thread.
#include <cstdint>

#include "settings/config.h"

enum HotkeyModifier : int32_t {
  HOTKEY_CTRL = 1,
  HOTKEY_ALT = 2,
  HOTKEY_SHIFT = 4,
  HOTKEY_SUPER = 8,
};

enum { HOTKEY_KEY_F1 = 0x100 };  // F1..F24: HOTKEY_KEY_F1 + 0..23

// "Ctrl+Alt+T", "Shift+F9", "Super+1" (names without regard to case, "+"
// between, the key last: a letter, a digit or F1..F24). Answers 1, or 0 for
// an empty or malformed text; a hotkey needs at least one modifier.
int parse_hotkey(const char* text, int32_t* modifiers, int32_t* key);

// Registers the four hotkeys of c (an empty text: none). Answers how many
// are in place.
int register_hotkeys(const Config& c);

int toggle_click_through();
int click_through_on();
