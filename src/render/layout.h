#pragma once
// The two scroll layouts. Each lays out and draws every live ring entry for
// one frame; the frame composer calls one of them per frame with
// display_lock held, after the background fill.
//   horizontal_layout() : lanes right to left (scroll_mode not 0)
//   assign_lane(k, now) : the lane of a newly measured entry in slot k
//   vertical_layout()   : the list sliding down (scroll_mode 0)
//   measure_new_entry   : the first measure of an entry, for both
// The *_at forms take the frame's clock reading and the text drawer, so a
// frame can be composed for any moment (the command-line renderer, tests).
#include <cstdint>

#include "core/clock.h"

// The text drawer's shape: draws `text` with its pen at (x, y) at `opacity`
// and answers the width in pixels; with opacity 0 or less it only measures.
typedef int (*LayoutTextFn)(const char16_t* text, int x, int y, int opacity);

enum { LAYOUT_LANES = 1000 };  // lanes beyond these are never given out

struct TweetSlot;
// An entry not measured yet is measured now; answers 1 when it was new and
// has a width, so that the layout places it.
int measure_new_entry(TweetSlot* s, LayoutTextFn draw);

void horizontal_layout();
void horizontal_layout_at(TimeMs now, LayoutTextFn draw);

// Answers 1 when slot k (a ring slot index, 0..999) found a free lane;
// sets the slot's position and opacity in every case.
int assign_lane(int k, TimeMs now);

void vertical_layout();
void vertical_layout_at(TimeMs now, LayoutTextFn draw);

// Answers 1 when the list stands still and goes on standing still until
// something is published: every entry laid out, none waiting above the top
// edge, none finished at the head of the ring (the next frame would release
// it). display_lock held.
int vertical_list_at_rest();

// The clock reading of the previous vertical frame; 0 at start.
extern TimeMs last_vertical_ms;
// The line height the list was last laid out with; 0 at start. When the
// line height changes (a new font size), the next vertical frame spaces
// the entries already placed one new line apart, in the same order, the
// newest where its place scales to (still waiting, or at the top).
extern int32_t last_vertical_line;
