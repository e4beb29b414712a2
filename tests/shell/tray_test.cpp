// The tray icon's logic: an icon and a tooltip per connection state, the
// menu (the context menu's items and 枠を表示), and 枠を表示 holding the
// highlight border until it is chosen again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/frame_composer.h"
#include "service/stream.h"
#include "shell/fake_platform.h"
#include "shell/tray.h"

namespace {

using Tray = ShellFixture;

TEST_F(Tray, EveryStateHasItsIconAndItsWords) {
  // Set for all rows, yet expected only in the refused one: the failed state keeps its fixed words
  // although a failure text is there.
  set_failure_text(u"connect failed : Unauthorized");
  const struct {
    int32_t state, icon;
    const char16_t* tooltip;
  } cases[] = {
      {STREAM_STATE_NONE, TRAY_ICON_IDLE, u"Quillmere: not connected"},
      {STREAM_STATE_CONNECTING, TRAY_ICON_CONNECTING, u"Quillmere: now connecting ..."},
      {STREAM_STATE_CONNECTED, TRAY_ICON_CONNECTED, u"Quillmere: connected "},
      {STREAM_STATE_WAITING, TRAY_ICON_CONNECTING, u"Quillmere: disconnected; connecting again"},
      {STREAM_STATE_ENDED, TRAY_ICON_IDLE, u"Quillmere: disconnected"},
      {STREAM_STATE_FAILED, TRAY_ICON_IDLE, u"Quillmere: connect failed"},
      {STREAM_STATE_REFUSED, TRAY_ICON_REFUSED, u"Quillmere: connect failed : Unauthorized"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray_icon_for(c.state), c.icon) << c.state;
    char16_t tip[128];
    tray_tooltip_for(c.state, tip, 128);
    EXPECT_EQ(std::u16string(tip), c.tooltip) << c.state;
  }
  // Twelve units leave eleven for text, and "Quillmere: " is nine letters, a colon and a space, so
  // the cut falls just before the state's words.
  char16_t small[12];
  tray_tooltip_for(STREAM_STATE_ENDED, small, 12);
  EXPECT_EQ(std::u16string(small), u"Quillmere: ");  // cut, terminated
}

TEST_F(Tray, IconsDifferAndAreOpaqueInTheMiddle) {
  const int32_t size = 24;
  std::vector<std::vector<uint32_t>> icons;
  for (int32_t i = 0; i < TRAY_ICON_COUNT; ++i) {
    std::vector<uint32_t> p(size * size);
    tray_icon_pixels(i, size, p.data());
    // The top byte of a pixel is its alpha, so shifting right by 24 leaves 0 for clear and 255 for
    // opaque.
    EXPECT_EQ(p[0] >> 24, 0u) << i;                            // the corner is clear
    EXPECT_EQ(p[(size / 2) * size + size / 2] >> 24, 255u) << i;  // the middle is not
    // Each icon is compared with those drawn before it, which covers every pair once.
    for (const auto& other : icons) EXPECT_NE(other, p) << i;
    icons.push_back(p);
  }
}

TEST_F(Tray, MenuHoldsTheContextItemsAndShowFrame) {
  std::vector<int32_t> commands;
  // Entries with command 0 are left out; the others must come in exactly this order.
  for (int32_t i = 0; i < tray_menu_item_count; ++i)
    if (tray_menu_items[i].command) commands.push_back(tray_menu_items[i].command);
  EXPECT_EQ(commands, (std::vector<int32_t>{CMD_SETTINGS, CMD_CONNECT, CMD_FOLLOW, CMD_SHOW_FRAME, CMD_CLICK_THROUGH,
                                            CMD_MODERATION, CMD_EXIT}));
  tray_command(CMD_EXIT);
  EXPECT_EQ(fake.closes, 1);
}

TEST_F(Tray, ShowFrameHoldsTheHighlightUntilChosenAgain) {
  EXPECT_EQ(tray_item_checked(CMD_SHOW_FRAME), 0);
  tray_command(CMD_SHOW_FRAME);
  EXPECT_EQ(tray_item_checked(CMD_SHOW_FRAME), 1);
  // A duration of 0 is the held state: the highlight has no time at which it fades.
  EXPECT_EQ(display_state.highlight_duration, 0);
  // What would let it fade (a menu closing, a move) keeps it held.
  set_highlight(500, 0);
  set_highlight(2000, 0);
  EXPECT_EQ(display_state.highlight_duration, 0);
  tray_command(CMD_SHOW_FRAME);
  EXPECT_EQ(tray_item_checked(CMD_SHOW_FRAME), 0);
  // Release puts in 500, not the 2000 asked for last, so a request made during the hold is not
  // kept for later.
  EXPECT_EQ(display_state.highlight_duration, 500);
  set_highlight(2000, 0);
  EXPECT_EQ(display_state.highlight_duration, 2000);
}

}  // namespace
