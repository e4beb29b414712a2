/*
 * Stands in for the window system in the shell tests. The functions collected in fake_platform
 * either record a call in the shared global fake or answer from values a test put there, so a test
 * sets fields, calls a handler and then reads the counters. ShellFixture resets that state and
 * installs the table in SetUp; a test that needs a running display then calls start, and TearDown
 * undoes both. Nothing here locks fake, so a running frame timer must not read it while a test
 * changes it.
 */
#include "shell/fake_platform.h"

#include <cstdio>
#include <filesystem>
#include <string>
#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include "render/frame_hooks.h"
#include "settings/config.h"
#include "shell/apply_settings.h"
#include "shell/display.h"
#include "platform/timer.h"
#include "shell/resources.h"
#include "render/surface_internal.h"
#include "shell/overlay_internal.h"

FakeWindows fake;

namespace {

const WindowRef OVERLAY = 0x100;
const WindowRef INPUT_BOX = 0x200;

WindowRef create_overlay(int32_t, int32_t, int32_t, int32_t) { return OVERLAY; }
WindowRef create_input_box(WindowRef) { return INPUT_BOX; }
int on_monitor(const ScreenRect*) { return 1; }
// Kept as edges, not as a size: x -1000 with width 4480 is stored as left -1000, right 3480.
void move_size(int32_t x, int32_t y, int32_t w, int32_t h) { fake.move_sizes.push_back({x, y, x + w, y + h}); }
int monitors(ScreenRect* out) {
  *out = fake.monitors;
  // An empty rectangle answers 0, which is how a test makes the monitors unknown.
  return fake.monitors.right > fake.monitors.left;
}
void show(int32_t) {}
int32_t loop() { return 0; }
void post_command(int32_t id) { fake.commands.push_back(id); }
void post_close() { ++fake.closes; }
// Runs the destroy handler before returning, so one overlay_on_close raises both destroys and
// quits.
void destroy() { ++fake.destroys; overlay_on_destroy(); }
void post_quit(int32_t) { ++fake.quits; }
void post_follow() { ++fake.follow_posts; }
void focus_box() { ++fake.focus_calls; }
void move_box(int32_t x, int32_t y, int32_t w, int32_t h) {
  fake.box_x = x;
  fake.box_y = y;
  fake.box_w = w;
  fake.box_h = h;
}
int32_t box_text(char16_t* out, int32_t capacity) {
  return utf16_copy(out, capacity, fake.box_text.c_str());
}
void set_box_text(const char16_t* t) { fake.box_text = t; }
int32_t screen_height() { return fake.screen_height; }
int menu(int32_t, int32_t, int32_t checked) {
  ++fake.menus;
  fake.menu_checked = checked;
  return 1;
}
int32_t dialog(int32_t which) {
  fake.dialogs.push_back(which);
  return fake.dialog_result;
}
void begin_pick() { ++fake.picks; }
int overlay_rect(ScreenRect* r) {
  ++fake.queries;
  *r = fake.overlay;
  return fake.overlay_readable;
}
int window_rect(WindowRef w, ScreenRect* r) {
  ++fake.queries;
  // On failure r is left unwritten, unlike overlay_rect, which fills it even when it answers 0.
  if (w != fake.target || !fake.target_readable) return 0;
  *r = fake.target_rect;
  return 1;
}
WindowRef at_point(int32_t x, int32_t y) {
  ++fake.queries;
  fake.point_x = x;
  fake.point_y = y;
  return fake.at_point;
}
WindowRef under_cursor() { return fake.under_cursor; }
void raise() { ++fake.raises; }
uint32_t start_ui_timer(int32_t period_ms, void (*fn)()) {
  ++fake.ui_timer_starts;
  fake.ui_timer_fn = fn;
  fake.ui_timer_period = period_ms;
  return 0x51;
}
void stop_ui_timer(uint32_t id) {
  // Only the id handed out by start_ui_timer counts as a stop.
  if (id != 0x51) return;
  ++fake.ui_timer_stops;
  fake.ui_timer_fn = nullptr;
}
int32_t refresh_rate() { return fake.refresh_mhz; }

}  // namespace

// Filled by position, so the order must match the members of ShellPlatform.
const ShellPlatform fake_platform = {
    create_overlay, create_input_box, on_monitor, move_size,  show,     loop,
    post_command,   post_close,       destroy,    post_quit,  post_follow, focus_box,
    move_box,       box_text,         set_box_text, screen_height, menu, dialog,
    begin_pick,     overlay_rect,     window_rect, at_point,  under_cursor, raise,
    nullptr,        nullptr,          monitors,   nullptr,
    nullptr,        nullptr,          nullptr,
    start_ui_timer, stop_ui_timer,    refresh_rate,
};

// The settings file the handlers save to (the settings dialog's OK): one of
// the test's own, never the user's.
std::string fixture_settings_file() {
  // The process id in the name keeps test processes running side by side off each other's file.
  return (std::filesystem::temp_directory_path() /
          ("quillmere-shell-test-" + std::to_string(static_cast<long>(getpid())) + ".ini"))
      .string();
}

void ShellFixture::SetUp() {
  set_config_file_override(fixture_settings_file().c_str());
  fake = FakeWindows();
  reset_display_state();
  reset_surface_state();
  reset_tweet_ring();
  reset_shell_state();
  config_set_defaults(config);
  set_shell_platform(&fake_platform);
  set_shell_windows(OVERLAY, INPUT_BOX);
}

void ShellFixture::start(int32_t width, int32_t height, bool with_timer) {
  apply_settings(OVERLAY, config);
  // A failed assertion returns from start only; the calling test goes on, without presenting
  // switched on.
  ASSERT_EQ(start_display(OVERLAY, INPUT_BOX, width, height), 1);
  if (!with_timer) {
    {
      // The lock is held just for the stop and released before the reap.
      DisplayLockHold hold;
      stop_frame_timer();
    }
    platform_timer_reap();
  }
  set_presenting(1);
}

void ShellFixture::TearDown() {
  std::remove(fixture_settings_file().c_str());
  std::remove((fixture_settings_file() + ".lock").c_str());
  set_config_file_override(nullptr);
  // Comes before the platform is taken away, because stopping the display also stops a follow
  // timer through stop_ui_timer.
  if (display_lock_created()) stop_display();
  set_shell_platform(nullptr);
  set_frame_follow_hook(nullptr);
  reset_shell_state();
  reset_surface_state();
  reset_display_state();
  reset_tweet_ring();
}
