#pragma once
// The frame composer's clock and state, for tests.
//   frame_tick_at(window, now) : frame_tick at the moment `now` (the border
//                                fades by `now` too), so that a test moves
//                                the clock instead of waiting for it
//   reset_frame_composer()     : nothing presented yet, no pin, no follow hook,
//                                the present's cells as they were made
//   set_present_cells(w, h, compare) : the cells that partial frames are
//                                compared and presented in (at least 8 by
//                                4, at most 16 high); compare 0 presents
//                                every cell composed, changed or not
#include "render/frame_composer.h"

void frame_tick_at(WindowRef window, TimeMs now);
void reset_frame_composer();
void set_present_cells(int32_t cell_w, int32_t cell_h, int compare);
