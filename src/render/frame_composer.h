#pragma once
// The frame composer: one complete frame of the overlay, drawn from scratch.
//   frame_tick(window)            : the frame timer's entry; composes,
//                                   presents and runs the follow check
//   set_highlight(duration, win)  : sets or lengthens the highlight and, with
//                                   a window, presents a frame at once
//   compose_frame(now)            : background, entries, info and status
//                                   texts and border for the moment `now`,
//                                   without presenting (display_lock held,
//                                   FrameBuffer present)
#include <cstdint>

#include "core/clock.h"
#include "core/display_state.h"

void frame_tick(WindowRef window);

void set_highlight(int32_t duration, WindowRef window);

void compose_frame(TimeMs now);
