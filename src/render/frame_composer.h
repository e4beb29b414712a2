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
//   forget_presented_frame()      : the next frame_tick presents whatever
//                                   it composes (the surface was made anew)
//   present_whole_frame_soon()    : the window lost what it showed (an
//                                   exposure): the next frame_tick presents
//                                   the whole frame; any thread, no lock
//   frame_presented_pixels()      : the pixels the window was handed since
//                                   program start (a whole frame counts
//                                   all of its pixels); any thread, for
//                                   measuring what presents cost
//
// A frame_tick whose frame would be bare (no entry in the ring, no timed
// item showing) and equal to the bare frame it presented last, at the same
// place, does not compose, and presents those pixels again only once
// IDLE_REFRESH_MS have passed: an idle overlay costs next to nothing. The
// follow check runs either way.
//
// Only what changed: the frame buffer keeps the frame composed last, and
// the next is composed over the tiles (render/damage.h) that the glyphs of
// either frame cover (the background is filled there alone), and presented
// as the rectangles of the tiles composed since the last present. A frame
// whose glyphs are those of the last, at the same places, composes and
// presents nothing (again with the whole frame once IDLE_REFRESH_MS have
// passed). The first frame, a new surface or place, presenting switched
// back on, and any change of size, background, colours, font or layout
// compose and present the whole frame. The pixels are those of a whole
// compose in every case.
#include <cstdint>

#include "core/clock.h"
#include "core/display_state.h"

enum {
  IDLE_REFRESH_MS = 1000,  // a bare frame is presented again at least this often
  // An unpinned frame fades as a flash does: at once, not as a notice.
  UNPIN_FADE_MS = 500,
};

void frame_tick(WindowRef window);

void forget_presented_frame();

void present_whole_frame_soon();

int64_t frame_presented_pixels();

void set_highlight(int32_t duration, WindowRef window);

// Pinned (1): the highlight is held, and every later set_highlight holds
// it too, until it is unpinned (0), which lets it fade within UNPIN_FADE_MS. With
// a window a frame is presented at once.
void pin_highlight(int32_t pinned, WindowRef window);
int32_t highlight_pinned();

void compose_frame(TimeMs now);
