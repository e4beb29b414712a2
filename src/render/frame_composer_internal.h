#pragma once
// The frame composer's clock and state, for tests.
//   frame_tick_at(window, now) : frame_tick at the moment `now` (the border
//                                fades by `now` too), so that a test moves
//                                the clock instead of waiting for it
//   reset_frame_composer()     : nothing presented yet, no pin, no follow hook
#include "render/frame_composer.h"

void frame_tick_at(WindowRef window, TimeMs now);
void reset_frame_composer();
