#pragma once
// Display start and stop, and the placement operations that keep
// display_state in step with the overlay window.
//   start_display / stop_display : the long-lived objects (lock, post
//                                  worker, surface, frame timer, font)
//   set_overlay_position / set_overlay_size / set_input_box_shown : take
//          display_lock; nothing while there is no FrameBuffer
//   place_input_box : under the overlay; call with display_lock held
//   start_frame_timer / stop_frame_timer : the one periodic frame timer
//   display_is_still : nothing on the overlay changes by time alone
//
// While the overlay is still after a frame, the frame timer dozes
// (platform_timer_doze) for IDLE_REFRESH_MS and a period: the next call
// presents the bare frame again, as it would have then anyway. Whatever
// could change the frame wakes it (platform_timer_wake: an entry published,
// a post taken in, a status set, presenting switched, display_lock released
// by another thread), and the frame that shows the change follows at once.
//
// UI thread only (display_is_still: display_lock held, any thread).
#include <cstdint>

#include "core/display_state.h"

int start_display(WindowRef overlay, WindowRef input_box, int32_t width,
                  int32_t height);
void stop_display();

void set_overlay_position(int32_t x, int32_t y);
void set_overlay_size(int32_t width, int32_t height);
void set_input_box_shown(int32_t shown);
void place_input_box();

// Starts the periodic timer at display_state.draw_interval calling
// frame_tick(overlay); stores its id in display_state.timer_id (0 when it
// could not be made). Stops a running one first: never two at a time.
void start_frame_timer(WindowRef overlay);
// Stops it (timer_id 0 afterwards). Does not wait for a tick in progress.
void stop_frame_timer();

// 1 when nothing on the overlay moves or fades with time at `now`: no
// entry in the ring, no timed text, highlight or status showing, no post
// waiting for its delay, no window followed; in the list layout the list
// at rest instead of an empty ring. display_lock held.
int display_is_still(TimeMs now);
