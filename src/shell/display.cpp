// Display start and stop, the placement operations and the frame timer.
#include "shell/display.h"

#include "core/tweet_ring.h"
#include "moderation/queue.h"
#include "platform/timer.h"
#include "render/frame_composer.h"
#include "render/layout.h"
#include "render/surface.h"
#include "shell/follow.h"
#include "shell/frame_timing.h"
#include "shell/overlay.h"
#include "shell/service_bridge.h"
#include "shell/shell_platform.h"

namespace {

int frame_dozed = 0;  // under display_lock: the last tick began a doze

void frame_timer_tick(uint32_t id, uint64_t window) {
  // Read before anything is looked at: a wake after this cancels a doze.
  const uint64_t wakes = platform_timer_wakes();
  const TimeMs began = now_ms();
  // What waited its delay goes into the ring before the frame draws it.
  if (display_lock_created()) {
    DisplayLockHold hold;
    moderation_pump(began);
    // The list stood still through the doze, as it would have through the
    // frames it skipped: the layout's clock reads the frame before as one
    // period ago, so what came meanwhile slides in, not to the top at once.
    if (frame_dozed && display_state.scroll_mode == 0)
      last_vertical_ms = began - static_cast<TimeMs>(display_state.draw_interval);
    frame_dozed = 0;
  }
  frame_timing_tick(frame_tick, window);
  if (display_lock_created()) {
    DisplayLockHold hold;
    if (display_is_still(began))
      frame_dozed = platform_timer_doze(id, IDLE_REFRESH_MS + display_state.draw_interval, wakes);
  }
}

}  // namespace

int display_is_still(TimeMs now) {
  if (display_state.scroll_mode != 0) {
    if (ring_walk_slot(0)) return 0;  // an entry (even one that has finished)
  } else if (!vertical_list_at_rest()) {
    return 0;  // the list slides, or has an entry to lay out or release
  }
  if (display_state.follow_target || highlight_pinned()) return 0;
  if (fade_level(display_state.highlight_duration, display_state.highlight_since, now) != 0) return 0;
  if (display_state.info_text[0] && fade_level(display_state.info_duration, display_state.info_since, now) != 0)
    return 0;
  if (display_state.status_code.load(std::memory_order_acquire) != 0 &&
      fade_level(display_state.status_duration.load(std::memory_order_acquire),
                 display_state.status_since.load(std::memory_order_acquire), now) != 0) {
    return 0;
  }
  return !moderation_waiting_on_delay();
}

void start_frame_timer(WindowRef overlay) {
  stop_frame_timer();
  display_state.timer_id =
      platform_timer_start(display_state.draw_interval, frame_timer_tick, overlay);
}

void stop_frame_timer() {
  if (display_state.timer_id != 0) platform_timer_stop(display_state.timer_id);
  display_state.timer_id = 0;
}

int start_display(WindowRef overlay, WindowRef input_box, int32_t width,
                  int32_t height) {
  display_state.input_box = input_box;
  display_state.input_box_shown = 0;
  const ShellPlatform* p = shell_platform();
  if (p && p->set_input_box_font && display_state.font) {
    p->set_input_box_font(display_state.font);
  }
  set_presenting(0);
  display_lock_create();
  display_lock_take();
  shell_start_post_worker();
  create_surface(overlay, width, height);  // a failure leaves no FrameBuffer
  present_frame(overlay);
  start_frame_timer(overlay);
  display_lock_release();
  return 1;
}

void stop_display() {
  display_lock_take();
  if (stream_worker_started()) shell_stop_stream();
  stop_frame_timer();
  follow_sampler_stop();
  shell_stop_post_worker();
  destroy_surface();
  display_lock_release();
  // A tick that was waiting for the lock finds no FrameBuffer and ends;
  // its thread is gone before the lock is closed.
  platform_timer_reap();
  display_lock_close();
  delete_font();
}

void set_overlay_position(int32_t x, int32_t y) {
  DisplayLockHold hold;
  if (!display_state.frame_buffer.load(std::memory_order_acquire)) return;
  display_state.frame_x = x;
  display_state.frame_y = y;
  place_input_box();
}

void set_overlay_size(int32_t width, int32_t height) {
  DisplayLockHold hold;
  // While the display runs a surface that could not be made is tried again
  // at the next size: without it the overlay would stay empty for good.
  if (!display_state.frame_buffer.load(std::memory_order_acquire) &&
      !display_lock_created()) {
    return;
  }
  const WindowRef overlay = shell_overlay();
  create_surface(overlay, width, height);
  present_frame(overlay);
}

void set_input_box_shown(int32_t shown) {
  DisplayLockHold hold;
  if (!display_state.frame_buffer.load(std::memory_order_acquire)) return;
  if (shown == display_state.input_box_shown) return;
  display_state.input_box_shown = shown;
  place_input_box();
}

void place_input_box() {
  const ShellPlatform* p = shell_platform();
  if (!display_state.input_box || !p) return;
  const int32_t x = display_state.frame_x;
  const int32_t width = display_state.frame_width;
  int32_t y = display_state.frame_y + display_state.frame_height - 2;
  int32_t height = 0;
  if (display_state.input_box_shown == 1) {
    height = display_state.line_height;
    const int32_t screen = p->primary_screen_height();
    if (y + height > screen) y = screen - height;
  }
  p->move_input_box(x, y, width, height);
}
