#pragma once
// A window system that records what the shell asks of it: the shell's own
// logic (handlers, placement, follow mode, dialogs) is tested against it,
// with the real surface, font and settings code underneath.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "base/utf.h"
#include "platform/present.h"
#include "render/surface.h"
#include "settings/config.h"
#include "shell/overlay.h"
#include "shell/resources.h"
#include "shell/shell_platform.h"

struct FakeWindows {
  std::vector<int32_t> commands;  // post_command
  int closes = 0, destroys = 0, quits = 0, follow_posts = 0, focus_calls = 0;
  int raises = 0, menus = 0, picks = 0;
  int32_t menu_checked = -1;
  int32_t box_x = 0, box_y = 0, box_w = 0, box_h = -1;
  std::u16string box_text;
  int32_t screen_height = 720;
  int32_t dialog_result = ID_CANCEL;
  std::vector<int32_t> dialogs;
  ScreenRect overlay = {0, 0, 960, 540};
  int overlay_readable = 1;
  WindowRef target = 0;
  ScreenRect target_rect = {0, 0, 0, 0};
  int target_readable = 1;
  WindowRef at_point = 0;
  int32_t point_x = 0, point_y = 0;
  WindowRef under_cursor = 0;
  ScreenRect monitors = {-1920, 0, 2560, 1440};  // two monitors side by side
  std::vector<ScreenRect> move_sizes;              // move_size_overlay, as rectangles
  int queries = 0;  // overlay_rect, window_rect and window_at_point calls
  // The one UI timer (start_ui_timer): the test runs it by calling fn.
  void (*ui_timer_fn)() = nullptr;
  int32_t ui_timer_period = 0;
  int ui_timer_starts = 0, ui_timer_stops = 0;
  int32_t refresh_mhz = 0;  // refresh_rate_mhz's answer
};

extern FakeWindows fake;
extern const ShellPlatform fake_platform;

// Runs with the fake windows, default settings and a running display
// (lock, surface of the fake overlay's size). The frame timer is stopped
// again unless asked for: its thread would read the fake windows while
// the test changes them.
class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void start(int32_t width = 960, int32_t height = 540, bool with_timer = false);
};
