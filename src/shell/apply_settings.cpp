// Settings application: values, font and frame timer under one hold of
// display_lock.
#include "shell/apply_settings.h"

#include "render/surface.h"
#include "shell/display.h"
#include "shell/follow.h"
#include "shell/settings_values.h"
#include "shell/shell_platform.h"

void apply_settings(WindowRef window, const Config& c) {
  DisplayLockHold hold;
  const int period_changed = apply_settings_values(c);
  make_font(applied_font.face, applied_font.size, applied_font.edge_mode);
  if (period_changed && display_state.frame_buffer.load(std::memory_order_acquire)) {
    start_frame_timer(window);  // stops the running one first
  }
  follow_sampler_update();  // the target or the period may have changed
  const ShellPlatform* p = shell_platform();
  if (p && p->input_box_colours_changed) p->input_box_colours_changed();
}

void refresh_frame_period(WindowRef window, const Config& c) {
  if (read_draw_interval(c.draw_interval) != 0) return;
  DisplayLockHold hold;
  const int32_t period = frame_period(c.draw_interval);
  if (period == display_state.draw_interval) return;
  display_state.draw_interval = period;
  if (display_state.frame_buffer.load(std::memory_order_acquire)) start_frame_timer(window);
  follow_sampler_update();
}
