// The overlay's handlers, placement and follow mode against a recording
// window system, with the real surface, font, composer and settings code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/tweet_ring.h"
#include "settings/config.h"
#include "platform/timer.h"
#include "render/surface.h"
#include "shell/apply_settings.h"
#include "shell/display.h"
#include "shell/fake_platform.h"
#include "shell/follow.h"
#include "shell/overlay_internal.h"
#include "shell/resources.h"
#include "base/utf.h"

namespace {

void add_ring_text(const char16_t* text) {
  TweetSlot* s = reserve_slot();
  ASSERT_NE(s, nullptr);
  publish_slot(utf16_copy(s->text, TWEET_TEXT_UNITS, text));
}

using Handlers = ShellFixture;

TEST_F(Handlers, CreationQueuesTheConnectDialogAndCloseTakesTheExitWay) {
  overlay_on_create();
  ASSERT_EQ(fake.commands.size(), 1u);
  EXPECT_EQ(fake.commands[0], CMD_CONNECT);
  overlay_on_command(CMD_EXIT);
  EXPECT_EQ(fake.closes, 1);
  overlay_on_close();
  EXPECT_EQ(fake.destroys, 1);
  EXPECT_EQ(fake.quits, 1);
}

TEST_F(Handlers, HitTestDragsTheBodyAndMarksBorderPresses) {
  struct Case {
    int32_t answer, left_down, expect, border_press;
  } cases[] = {
      {HIT_CLIENT, 1, HIT_CAPTION, 0},      {HIT_CLIENT, 0, HIT_CLIENT, 0},
      {HIT_LEFT, 1, HIT_LEFT, 1},           {HIT_BOTTOMRIGHT, 1, HIT_BOTTOMRIGHT, 1},
      {HIT_TOP, 0, HIT_TOP, 0},             {20, 1, 20, 0},
  };
  for (const Case& c : cases) {
    reset_shell_state();
    EXPECT_EQ(overlay_on_hit_test(c.answer, c.left_down), c.expect) << c.answer;
    EXPECT_EQ(overlay_border_press(), c.border_press) << c.answer;
  }
}

TEST_F(Handlers, FocusGoesToTheInputBoxUnlessABorderIsHeld) {
  overlay_on_set_focus();
  EXPECT_EQ(fake.focus_calls, 1);
  overlay_on_hit_test(HIT_RIGHT, 1);
  overlay_on_set_focus();
  EXPECT_EQ(fake.focus_calls, 1);
  overlay_on_hit_test(HIT_CLIENT, 0);  // the button is up again
  overlay_on_set_focus();
  EXPECT_EQ(fake.focus_calls, 2);
  overlay_on_exit_size_move();
  EXPECT_EQ(fake.focus_calls, 3);
}

TEST_F(Handlers, SizeNotificationsAreRaisedTo32AndRebuildTheSurface) {
  fake.monitors = {0, 0, 8000, 8000};  // room for the tall window
  start();
  overlay_on_size(10, 5000);
  EXPECT_EQ(config.window_w, 32);
  EXPECT_EQ(config.window_h, 5000);
  FrameBuffer* f = display_state.frame_buffer.load();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->width, 32);
  EXPECT_EQ(f->height, 5000);
  overlay_on_move(-100, 70000);  // 70000 taken as a signed 16-bit number
  EXPECT_EQ(config.window_x, -100);
  EXPECT_EQ(config.window_y, static_cast<int16_t>(70000));
  EXPECT_EQ(display_state.frame_x, -100);
}

// A window sized past the monitors (20000 x 20000 took 3.5 GB) is held to
// their union and sized back; never past 16384 on either side, also where
// the monitors are larger or not known. A size from the settings file is
// held the same way.
TEST_F(Handlers, SizeIsHeldToTheMonitorsAndTheSideLimit) {
  start();
  overlay_on_move(-1000, 20);
  overlay_on_size(20000, 20000);
  EXPECT_EQ(config.window_w, 4480);
  EXPECT_EQ(config.window_h, 1440);
  FrameBuffer* f = display_state.frame_buffer.load();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->width, 4480);
  EXPECT_EQ(f->height, 1440);
  ASSERT_EQ(fake.move_sizes.size(), 1u);
  EXPECT_EQ(fake.move_sizes[0].left, -1000);
  EXPECT_EQ(fake.move_sizes[0].right - fake.move_sizes[0].left, 4480);
  EXPECT_EQ(fake.move_sizes[0].bottom - fake.move_sizes[0].top, 1440);
  overlay_on_size(800, 600);  // within: nothing sized back
  EXPECT_EQ(fake.move_sizes.size(), 1u);
  EXPECT_EQ(config.window_w, 800);

  struct Case {
    ScreenRect monitors;
    int32_t w, h, want_w, want_h;
  } const cases[] = {
      {{0, 0, 40000, 30000}, 20000, 20000, 16384, 16384},  // larger monitors: the side limit
      {{0, 0, 0, 0}, 70000, 100, 16384, 100},              // not known: the side limit
      {{0, 0, 1920, 1080}, -25536, 5, 32, 32},             // from a 16-bit value in the file
      {{0, 0, 1920, 1080}, 1920, 1080, 1920, 1080},
  };
  for (const Case& c : cases) {
    fake.monitors = c.monitors;
    int32_t w = c.w, h = c.h;
    bound_overlay_size(&w, &h);
    EXPECT_EQ(w, c.want_w) << c.w;
    EXPECT_EQ(h, c.want_h) << c.h;
  }
}

TEST_F(Handlers, PlacementDoesNothingBeforeTheDisplayRuns) {
  overlay_on_move(50, 60);
  overlay_on_size(400, 300);
  EXPECT_EQ(display_state.frame_x, 0);
  EXPECT_EQ(display_state.frame_buffer.load(), nullptr);
  EXPECT_EQ(config.window_x, 50);
  EXPECT_EQ(config.window_w, 400);
}

TEST_F(Handlers, InputBoxSitsUnderTheOverlayAndStaysOnScreen) {
  start(400, 300);
  set_overlay_position(10, 20);
  EXPECT_EQ(fake.box_x, 10);
  EXPECT_EQ(fake.box_y, 20 + 300 - 2);
  EXPECT_EQ(fake.box_w, 400);
  EXPECT_EQ(fake.box_h, 0);
  set_input_box_shown(1);
  EXPECT_EQ(fake.box_h, display_state.line_height);
  EXPECT_GT(fake.box_h, 0);
  set_overlay_position(10, 700 - 298 + 10);  // the box would leave the screen
  EXPECT_EQ(fake.box_y, fake.screen_height - display_state.line_height);
}

TEST_F(Handlers, SettingsOkCollapsesTheBoxWhenTheFormIsOff) {
  start();
  set_input_box_shown(1);
  fake.box_text = u"abc";
  config.tweet_form = 0;
  fake.dialog_result = ID_OK;
  overlay_on_command(CMD_SETTINGS);
  ASSERT_EQ(fake.dialogs.size(), 1u);
  EXPECT_EQ(fake.dialogs[0], SHELL_DIALOG_CONFIG);
  EXPECT_EQ(display_state.input_box_shown, 0);
  EXPECT_EQ(fake.box_h, 0);
}

TEST_F(Handlers, SettingsOkAppliesAndEmptiesTheRing) {
  start();
  add_ring_text(u"hello");
  strcpy(config.text_color, "ff8000");
  fake.dialog_result = ID_OK;
  overlay_on_command(CMD_SETTINGS);
  EXPECT_EQ(display_state.text_rgb[0], 255);
  EXPECT_EQ(display_state.text_rgb[1], 128);
  {
    DisplayLockHold hold;  // the frame timer releases entries meanwhile
    EXPECT_EQ(ring_walk_slot(0), nullptr);
  }
  // Cancel applies nothing.
  strcpy(config.text_color, "000000");
  fake.dialog_result = ID_CANCEL;
  overlay_on_command(CMD_SETTINGS);
  EXPECT_EQ(display_state.text_rgb[0], 255);
}

// The settings dialog's OK keeps what was set at once; when that save
// fails, one line names the file and the reason and the overlay says so in
// its info text; the program goes on.
TEST_F(Handlers, SettingsOkSavesAndReportsAFailedSave) {
  start();
  char path[CONFIG_PATH_BYTES];
  ASSERT_EQ(1, config_file_path(path, sizeof path));
  strcpy(config.text_color, "ff8000");
  fake.dialog_result = ID_OK;
  overlay_on_command(CMD_SETTINGS);
  Config back;
  config_set_defaults(back);
  ASSERT_EQ(1, load_config(back));
  EXPECT_STREQ(back.text_color, "ff8000") << path;
  EXPECT_EQ(settings_save_failed(), 0) << config_failure();

  // A file where the settings' folder should be: the save cannot be made.
  std::string blocked = std::string(path) + ".blocker";
  FILE* f = fopen(blocked.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  std::string unwritable = blocked + "/quillmere.ini";
  set_config_file_override(unwritable.c_str());
  testing::internal::CaptureStderr();
  overlay_on_command(CMD_SETTINGS);
  std::string said = testing::internal::GetCapturedStderr();
  remove(blocked.c_str());
  EXPECT_EQ(settings_save_failed(), 1);
#ifndef _WIN32
  // (On Windows the line goes to the debugger channel.)
  EXPECT_NE(said.find("quillmere: the settings could not be saved: " + unwritable + ": "), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
#endif
  EXPECT_EQ(std::u16string(display_state.info_text), std::u16string(kSettingsNotSaved));
  EXPECT_EQ(display_state.text_rgb[0], 255);  // applied all the same
}

TEST_F(Handlers, TimerIsReplacedOnlyWhenThePeriodChanges) {
  start(960, 540, true);
  const uint32_t first = display_state.timer_id;
  EXPECT_NE(first, 0u);
  apply_settings(shell_overlay(), config);
  EXPECT_EQ(display_state.timer_id, first);
  strcpy(config.draw_interval, "16");
  apply_settings(shell_overlay(), config);
  EXPECT_NE(display_state.timer_id, 0u);
  EXPECT_NE(display_state.timer_id, first);
  EXPECT_EQ(display_state.draw_interval, 16);
  stop_display();
  EXPECT_EQ(display_state.timer_id, 0u);
  EXPECT_EQ(display_state.frame_buffer.load(), nullptr);
}

// A draw_interval of 0 runs the frame timer at the refresh rate the
// window system reports; the setting itself stays 0.
TEST_F(Handlers, AZeroIntervalRunsAtTheDisplaysRefreshRate) {
  fake.refresh_mhz = 144000;
  strcpy(config.draw_interval, "0");
  start(960, 540, true);
  EXPECT_EQ(display_state.draw_interval, 7);
  const uint32_t first = display_state.timer_id;
  EXPECT_NE(first, 0u);
  fake.refresh_mhz = 144000;  // the same rate: the timer is kept
  apply_settings(shell_overlay(), config);
  EXPECT_EQ(display_state.timer_id, first);
  fake.refresh_mhz = 59940;  // another monitor's rate: a new timer
  apply_settings(shell_overlay(), config);
  EXPECT_EQ(display_state.draw_interval, 17);
  EXPECT_NE(display_state.timer_id, first);
  fake.refresh_mhz = 0;  // not known: 60 Hz
  strcpy(config.draw_interval, "8");
  apply_settings(shell_overlay(), config);
  EXPECT_EQ(display_state.draw_interval, 8);
  strcpy(config.draw_interval, "0");
  apply_settings(shell_overlay(), config);
  EXPECT_EQ(display_state.draw_interval, 17);
  EXPECT_STREQ(config.draw_interval, "0");
  // Dragged onto a monitor of another rate: the period follows it.
  const uint32_t before_move = display_state.timer_id;
  fake.refresh_mhz = 120000;
  overlay_on_enter_size_move();
  overlay_on_exit_size_move();
  EXPECT_EQ(display_state.draw_interval, 8);
  EXPECT_NE(display_state.timer_id, before_move);
  const uint32_t after_move = display_state.timer_id;
  overlay_on_enter_size_move();
  overlay_on_exit_size_move();  // the same monitor: the timer is kept
  EXPECT_EQ(display_state.timer_id, after_move);
  strcpy(config.draw_interval, "16");
  apply_settings(shell_overlay(), config);
  fake.refresh_mhz = 60000;
  overlay_on_exit_size_move();  // a period of its own: not the monitor's
  EXPECT_EQ(display_state.draw_interval, 16);
  stop_display();
}

TEST_F(Handlers, ContextMenuShowsTheFollowMarkAndCancelsChoosing) {
  start();
  overlay_on_command(CMD_FOLLOW);
  EXPECT_EQ(overlay_pick_mode(), 1);
  EXPECT_EQ(fake.picks, 1);
  overlay_on_context_menu(5, 5);
  EXPECT_EQ(overlay_pick_mode(), 0);
  EXPECT_EQ(fake.menus, 1);
  EXPECT_EQ(fake.menu_checked, 0);
  // A later deactivation chooses nothing.
  fake.under_cursor = 0x999;
  overlay_on_activate(1);
  EXPECT_EQ(config.follow_target, 0u);
}

TEST_F(Handlers, ChoosingAndEndingFollowMode) {
  start();
  overlay_on_command(CMD_FOLLOW);
  fake.under_cursor = 0x999;
  overlay_on_activate(1);
  EXPECT_EQ(overlay_pick_mode(), 0);
  EXPECT_EQ(config.follow_target, 0x999u);
  EXPECT_EQ(display_state.follow_target, 0x999u);
  overlay_on_context_menu(0, 0);
  EXPECT_EQ(fake.menu_checked, 1);
  overlay_on_command(CMD_FOLLOW);  // ends it, never chooses again
  EXPECT_EQ(overlay_pick_mode(), 0);
  EXPECT_EQ(config.follow_target, 0u);
  EXPECT_EQ(display_state.follow_target, 0u);
}

TEST_F(Handlers, AnActivationThatIsNoDeactivationEndsChoosingWithoutATarget) {
  start();
  overlay_on_command(CMD_FOLLOW);
  fake.under_cursor = 0x999;
  overlay_on_activate(0);
  EXPECT_EQ(overlay_pick_mode(), 0);
  EXPECT_EQ(config.follow_target, 0u);
  overlay_on_command(CMD_FOLLOW);
  overlay_on_nc_left_down();  // a press on the overlay cancels too
  EXPECT_EQ(overlay_pick_mode(), 0);
}

// Follow checks: the frame's form only asks, once; the UI thread's form acts.
class Follow : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    start(400, 300);
    // These tests run the follow checks themselves: a frame timer running
    // beside them would read the recording window system while they set it.
    {
      DisplayLockHold hold;
      stop_frame_timer();
    }
    platform_timer_reap();
    fake.target = 0x777;
    config.follow_target = fake.target;
    apply_settings(shell_overlay(), config);
    fake.overlay = ScreenRect{0, 0, 400, 300};
    fake.target_rect = fake.overlay;
    fake.at_point = 0x100;  // the overlay is in front
    // The tests make the frame's checks themselves: keep the timer's frames
    // from making them too, at the same time.
    set_presenting(0);
  }
};

// The frame's form of the check under display_lock, as the frame timer
// makes it.
void frame_follow_check() {
  DisplayLockHold hold;
  follow_check(shell_overlay(), 0);
}

TEST_F(Follow, AMovedTargetIsRequestedOnceThenFollowed) {
  fake.target_rect = ScreenRect{10, 0, 410, 300};
  ASSERT_NE(fake.ui_timer_fn, nullptr);
  fake.ui_timer_fn();  // the UI thread samples the target
  frame_follow_check();
  frame_follow_check();  // a second frame while the UI is busy
  EXPECT_EQ(fake.follow_posts, 1);
  EXPECT_EQ(follow_request_pending(), 1);
  overlay_on_follow_target();
  EXPECT_EQ(follow_request_pending(), 0);
  EXPECT_EQ(display_state.frame_x, 10);
  EXPECT_EQ(display_state.frame_width, 400);  // size unchanged
  fake.overlay = fake.target_rect;  // the next present moved it
  // The sample taken before the move was dropped: no second request from
  // it, nor from the next one.
  frame_follow_check();
  EXPECT_EQ(fake.follow_posts, 1);
  fake.ui_timer_fn();
  frame_follow_check();
  EXPECT_EQ(fake.follow_posts, 1);
}

// The frame path reads only the sample: no overlay_rect, window_rect or
// window_at_point (X round trips on X11) while it holds display_lock.
TEST_F(Follow, TheFrameAsksTheWindowSystemNothing) {
  fake.target_rect = ScreenRect{10, 20, 410, 320};
  fake.at_point = fake.target;
  fake.ui_timer_fn();
  EXPECT_EQ(fake.queries, 3);
  fake.queries = 0;
  for (int i = 0; i < 50; i++) frame_follow_check();
  EXPECT_EQ(fake.queries, 0);
  EXPECT_EQ(fake.follow_posts, 1);
  overlay_on_follow_target();  // the UI thread reads afresh and acts
  EXPECT_EQ(display_state.frame_x, 10);
  EXPECT_EQ(display_state.frame_y, 20);
  EXPECT_EQ(fake.raises, 1);
}

// What one sample asks for, against a 400 x 300 frame at 0, 0.
TEST_F(Follow, WhatASampleAsksFor) {
  const ScreenRect here = {0, 0, 400, 300};
  struct Case {
    const char* what;
    int32_t overlay_read, target_read, in_front;
    ScreenRect target;
    int32_t wants;
  } cases[] = {
      {"in place, behind", 1, 1, 0, here, 0},
      {"moved", 1, 1, 0, {10, 0, 410, 300}, FOLLOW_MOVE},
      {"moved and grown", 1, 1, 0, {10, 0, 500, 300}, FOLLOW_MOVE | FOLLOW_SIZE},
      {"right edge out", 1, 1, 0, {0, 0, 500, 300}, FOLLOW_SIZE},
      {"bottom edge in", 1, 1, 0, {0, 0, 400, 200}, FOLLOW_SIZE},
      {"in front", 1, 1, 1, here, FOLLOW_RAISE},
      {"gone, something of its own in front", 1, 0, 1, {5, 5, 6, 6}, FOLLOW_RAISE},
      {"gone", 1, 0, 0, {5, 5, 6, 6}, 0},
      {"overlay unreadable", 0, 1, 1, {5, 5, 6, 6}, 0},
  };
  for (const Case& c : cases) {
    FollowSample s = {};
    s.target = fake.target;
    s.overlay_read = c.overlay_read;
    s.target_read = c.target_read;
    s.target_in_front = c.in_front;
    s.overlay = here;
    s.target_rect = c.target;
    EXPECT_EQ(follow_wants(s, 400, 300), c.wants) << c.what;
    follow_sample_publish(s);
    follow_request_taken();
    fake.follow_posts = 0;
    frame_follow_check();
    EXPECT_EQ(fake.follow_posts, c.wants ? 1 : 0) << c.what;
  }
  follow_request_taken();
}

// A sample says something only about the target it was taken for.
TEST_F(Follow, ASampleOfAnotherTargetIsIgnored) {
  FollowSample s = {};
  s.target = 0x888;
  s.overlay_read = s.target_read = 1;
  s.overlay = ScreenRect{0, 0, 400, 300};
  s.target_rect = ScreenRect{50, 50, 450, 350};
  follow_sample_publish(s);
  frame_follow_check();
  EXPECT_EQ(fake.follow_posts, 0);
  s.target = fake.target;
  follow_sample_publish(s);
  frame_follow_check();
  EXPECT_EQ(fake.follow_posts, 1);
}

// The sampling timer runs at the frame's period while a target is
// followed, and not at all otherwise.
TEST_F(Follow, TheSamplerRunsWhileFollowingAtTheFramePeriod) {
  EXPECT_EQ(fake.ui_timer_starts, 1);
  EXPECT_EQ(fake.ui_timer_period, 8);
  apply_settings(shell_overlay(), config);  // nothing changed
  EXPECT_EQ(fake.ui_timer_starts, 1);
  EXPECT_EQ(fake.ui_timer_stops, 0);
  std::strcpy(config.draw_interval, "16");
  apply_settings(shell_overlay(), config);
  EXPECT_EQ(fake.ui_timer_stops, 1);
  EXPECT_EQ(fake.ui_timer_starts, 2);
  EXPECT_EQ(fake.ui_timer_period, 16);
  fake.target_rect = ScreenRect{10, 0, 410, 300};
  fake.ui_timer_fn();
  overlay_on_command(CMD_FOLLOW);  // following ends
  EXPECT_EQ(config.follow_target, 0u);
  EXPECT_EQ(fake.ui_timer_stops, 2);
  EXPECT_EQ(fake.ui_timer_fn, nullptr);
  frame_follow_check();  // the last sample went with the target
  EXPECT_EQ(fake.follow_posts, 0);
  // Following again, then the display stops: so does the timer.
  config.follow_target = fake.target;
  apply_settings(shell_overlay(), config);
  EXPECT_EQ(fake.ui_timer_starts, 3);
  stop_display();
  EXPECT_EQ(fake.ui_timer_stops, 3);
}

TEST_F(Follow, ARightEdgeThatMovesChangesTheSizeNotThePlace) {
  fake.target_rect = ScreenRect{0, 0, 400, 300};
  fake.target_rect.right = 500;
  follow_check(shell_overlay(), 1);
  EXPECT_EQ(display_state.frame_width, 500);
  EXPECT_EQ(display_state.frame_height, 300);
  EXPECT_EQ(display_state.frame_x, 0);
  fake.target_rect = ScreenRect{0, 0, 400, 300};
  fake.overlay = ScreenRect{0, 0, 400, 300};
  fake.target_rect = ScreenRect{50, 60, 450, 360};
  follow_check(shell_overlay(), 1);
  EXPECT_EQ(display_state.frame_x, 50);
  EXPECT_EQ(display_state.frame_y, 60);
  EXPECT_EQ(display_state.frame_width, 400);
}

TEST_F(Follow, ATargetOverTheMiddleRaisesTheOverlay) {
  fake.overlay = ScreenRect{-101, 0, 400, 301};
  fake.target_rect = fake.overlay;
  fake.at_point = fake.target;
  follow_check(shell_overlay(), 1);
  EXPECT_EQ(fake.raises, 1);
  EXPECT_EQ(fake.point_x, 149);  // 299 / 2, truncated
  EXPECT_EQ(fake.point_y, 150);
  fake.at_point = 0x100;
  follow_check(shell_overlay(), 1);
  EXPECT_EQ(fake.raises, 1);
}

TEST_F(Follow, AClosedTargetMovesNothingAndFollowingStaysOn) {
  fake.target_readable = 0;
  fake.at_point = 0;
  follow_check(shell_overlay(), 1);
  EXPECT_EQ(display_state.frame_x, 0);
  EXPECT_EQ(fake.raises, 0);
  EXPECT_EQ(config.follow_target, fake.target);
  fake.overlay_readable = 0;  // nothing at all without the overlay's own place
  fake.target_readable = 1;
  fake.target_rect = ScreenRect{5, 5, 100, 100};
  follow_check(shell_overlay(), 1);
  EXPECT_EQ(display_state.frame_x, 0);
}

}  // namespace
