/*
 * Turns the hotkey texts of the settings into registrations with the platform, and holds the
 * click-through state. register_hotkeys passes each text that is not empty through parse_hotkey,
 * registers the result under its menu command and gathers the failures into one info text. The
 * click-through state changes only after the platform has accepted the switch, so a refusal leaves
 * both as they were.
 */
#include "shell/hotkeys.h"

#include <cstdio>
#include <cstring>

#include "base/utf.h"
#include "core/display_state.h"
#include "shell/resources.h"
#include "shell/shell_platform.h"

namespace {

int click_through = 0;

// Only the typed text is lowered, and only A to Z, so name itself must be given in lower case.
bool name_is(const char* p, int n, const char* name) {
  if (static_cast<int>(std::strlen(name)) != n) return false;
  for (int i = 0; i < n; i++) {
    char c = p[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != name[i]) return false;
  }
  return true;
}

void info(const char* text) {
  char16_t wide[INFO_TEXT_UNITS];
  utf8_to_utf16(text, wide, INFO_TEXT_UNITS);
  DisplayLockHold hold;
  set_info_text(8000, wide);
}

}  // namespace

// Walks the text piece by piece at each "+"; the piece without one after it is the key. "Ctrl+F9"
// sets modifiers to 1, then reads f = 9 and gives key 0x100 + 9 - 1 = 0x108. On answer 0 the
// outputs may hold what was read so far.
int parse_hotkey(const char* text, int32_t* modifiers, int32_t* key) {
  *modifiers = 0;
  *key = 0;
  if (!text || !text[0]) return 0;
  const char* p = text;
  for (;;) {
    const char* plus = std::strchr(p, '+');
    const int n = plus ? static_cast<int>(plus - p) : static_cast<int>(std::strlen(p));
    // An empty piece refuses "+T", "Ctrl++T" and "Ctrl+" alike.
    if (n == 0) return 0;
    if (plus) {
      if (name_is(p, n, "ctrl") || name_is(p, n, "control")) *modifiers |= HOTKEY_CTRL;
      else if (name_is(p, n, "alt")) *modifiers |= HOTKEY_ALT;
      else if (name_is(p, n, "shift")) *modifiers |= HOTKEY_SHIFT;
      else if (name_is(p, n, "super") || name_is(p, n, "win")) *modifiers |= HOTKEY_SUPER;
      else return 0;
      p = plus + 1;
      continue;
    }
    if (n == 1 && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
      *key = p[0] >= 'a' ? p[0] - 32 : p[0];
    } else if (n == 1 && p[0] >= '0' && p[0] <= '9') {
      *key = p[0];
    } else if ((p[0] == 'F' || p[0] == 'f') && n >= 2 && n <= 3) {
      int f = 0;
      for (int i = 1; i < n; i++) {
        if (p[i] < '0' || p[i] > '9') return 0;
        f = f * 10 + (p[i] - '0');
      }
      if (f < 1 || f > 24) return 0;
      *key = HOTKEY_KEY_F1 + f - 1;
    } else {
      return 0;
    }
    return *modifiers != 0;
  }
}

int register_hotkeys(const Config& c) {
  const ShellPlatform* p = shell_platform();
  if (!p || !p->register_hotkey) return 0;
  struct Want {
    const char* text;
    int32_t command;
  };
  const Want wants[] = {{c.hotkey_click_through, CMD_CLICK_THROUGH},
                        {c.hotkey_pause, CMD_PAUSE},
                        {c.hotkey_clear, CMD_CLEAR},
                        {c.hotkey_moderation, CMD_MODERATION}};
  int placed = 0;
  char report[INFO_TEXT_UNITS] = {};
  int used = 0;
  for (const Want& w : wants) {
    if (!w.text[0]) continue;
    int32_t modifiers = 0, key = 0;
    const char* why = nullptr;
    if (!parse_hotkey(w.text, &modifiers, &key)) why = kHotkeyUnreadable;
    else if (!p->register_hotkey(w.command, modifiers, key)) why = kHotkeyTaken;
    if (!why) {
      placed++;
      continue;
    }
    used += std::snprintf(report + used, sizeof report - static_cast<size_t>(used), kHotkeyReport,
                          used ? " / " : "", w.text, why);
    // snprintf answers the length it wanted, not what fitted. Without this limit the next
    // remaining size would wrap round to a huge value.
    if (used >= static_cast<int>(sizeof report)) used = static_cast<int>(sizeof report) - 1;
  }
  // Reported once, as an info text: the program goes on without it.
  if (used) info(report);
  return placed;
}

int toggle_click_through() {
  const ShellPlatform* p = shell_platform();
  if (!p || !p->set_click_through) return 0;
  if (!p->set_click_through(!click_through)) return 0;
  click_through = !click_through;
  return 1;
}

int click_through_on() { return click_through; }
