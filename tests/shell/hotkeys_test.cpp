/*
 * Exercises hotkey text parsing, registration from the configuration and click-through toggling
 * without touching real system hotkeys. The fixture copies the fake platform table, replaces two
 * of its functions with local ones that record their arguments, installs the table and then starts
 * the display. Tests drive the shell functions and read back what was recorded in the file-level
 * variables, which SetUp resets so that no test sees another's calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf.h"
#include "shell/fake_platform.h"
#include "shell/hotkeys.h"

namespace {

struct Registered {
  int32_t command, modifiers, key;
};
std::vector<Registered> registered;
int32_t taken_key = 0;
std::vector<int32_t> click_through_calls;

int register_hotkey(int32_t command, int32_t modifiers, int32_t key) {
  // A refused key returns 0 and leaves no record, so registered holds successes only.
  if (key == taken_key) return 0;
  registered.push_back({command, modifiers, key});
  return 1;
}

int set_click_through(int32_t on) {
  click_through_calls.push_back(on);
  return 1;
}

// Reads the shared info text under the display lock. Three bytes per UTF-16 unit are enough for
// its characters: a single unit needs at most three in UTF-8, and a surrogate pair needs four for
// its two units.
std::string info_now() {
  DisplayLockHold hold;
  char out[INFO_TEXT_UNITS * 3];
  utf16_to_utf8(display_state.info_text, out, sizeof out);
  return out;
}

class Hotkeys : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    table = fake_platform;
    table.register_hotkey = register_hotkey;
    table.set_click_through = set_click_through;
    // Both replacements are in the table before it is installed, and it is installed before
    // start().
    set_shell_platform(&table);
    registered.clear();
    click_through_calls.clear();
    taken_key = 0;
    start();
  }
  ShellPlatform table;
};

}  // namespace

TEST(HotkeyText, ByTheTable) {
  struct Case {
    const char* text;
    int ok;
    int32_t modifiers, key;
  };
  // Function keys count from F1 at offset 0, so F9 is HOTKEY_KEY_F1 + 8 and F24, the highest
  // accepted, is + 23.
  const Case cases[] = {
      {"Ctrl+Alt+T", 1, HOTKEY_CTRL | HOTKEY_ALT, 'T'},
      {"ctrl+shift+p", 1, HOTKEY_CTRL | HOTKEY_SHIFT, 'P'},
      {"Super+1", 1, HOTKEY_SUPER, '1'},
      {"Control+F9", 1, HOTKEY_CTRL, HOTKEY_KEY_F1 + 8},
      {"Alt+F24", 1, HOTKEY_ALT, HOTKEY_KEY_F1 + 23},
      {"Win+M", 1, HOTKEY_SUPER, 'M'},
      {"T", 0, 0, 'T'},             // no modifier: every T typed would be taken
      {"Ctrl+", 0, HOTKEY_CTRL, 0},
      {"Ctrl+Alt", 0, HOTKEY_CTRL, 0},
      {"Hyper+T", 0, 0, 0},
      {"Ctrl+F25", 0, HOTKEY_CTRL, 0},
      {"Ctrl+TT", 0, HOTKEY_CTRL, 0},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t m = -1, k = -1;
    EXPECT_EQ(parse_hotkey(c.text, &m, &k), c.ok) << c.text;
    if (c.ok) {
      // Outputs are compared for accepted text only; the last two columns of a rejected row are
      // not checked.
      EXPECT_EQ(m, c.modifiers) << c.text;
      EXPECT_EQ(k, c.key) << c.text;
    }
  }
}

TEST_F(Hotkeys, TheDefaultsAreRegisteredForTheirCommands) {
  EXPECT_EQ(register_hotkeys(config), 4);
  ASSERT_EQ(registered.size(), 4u);
  EXPECT_EQ(registered[0].command, CMD_CLICK_THROUGH);
  EXPECT_EQ(registered[0].key, 'T');
  EXPECT_EQ(registered[0].modifiers, HOTKEY_CTRL | HOTKEY_ALT);
  EXPECT_EQ(registered[1].command, CMD_PAUSE);
  EXPECT_EQ(registered[2].command, CMD_CLEAR);
  EXPECT_EQ(registered[3].command, CMD_MODERATION);
}

TEST_F(Hotkeys, ATakenOrUnreadableHotkeyIsReportedOnceAsAnInfoText) {
  // Of the four defaults, P is refused here, the clear text cannot be parsed and the moderation
  // text is empty, which leaves one registration. The empty one adds nothing to the message, while
  // the two failures are joined by a slash.
  taken_key = 'P';
  snprintf(config.hotkey_clear, sizeof config.hotkey_clear, "%s", "Ctrl+Nope");
  config.hotkey_moderation[0] = 0;  // none
  EXPECT_EQ(register_hotkeys(config), 1);
  EXPECT_EQ(info_now(), "ホットキー Ctrl+Alt+P は他のプログラムが使っています / ホットキー Ctrl+Nope は読めません");
  EXPECT_EQ(fake.dialogs.size(), 0u);  // no error box
}

TEST_F(Hotkeys, ClickThroughTogglesAndKeepsTheContextMenuShut) {
  overlay_on_command(CMD_CLICK_THROUGH);
  EXPECT_EQ(click_through_on(), 1);
  // A baseline count makes the checks independent of menus opened earlier.
  const int menus = fake.menus;
  overlay_on_context_menu(10, 10);
  EXPECT_EQ(fake.menus, menus);  // the menu does not open
  overlay_on_command(CMD_CLICK_THROUGH);
  EXPECT_EQ(click_through_on(), 0);
  overlay_on_context_menu(10, 10);
  EXPECT_EQ(fake.menus, menus + 1);
  // The platform must be told of each change once, on and then off.
  EXPECT_EQ(click_through_calls, (std::vector<int32_t>{1, 0}));
}
