#pragma once
// Which parts of a frame change from one frame to the next, in tiles: the
// frame is cut into DAMAGE_TILE_W by DAMAGE_TILE_H pixel tiles (the last
// column and row of tiles may stick out of it), one bit each.
//   damage_clear(map, w, h)     : no tile marked, for a w by h frame
//   damage_fill(map)            : every tile of the frame
//   damage_mark(map, x, y, w, h): the tiles a rectangle touches (clipped to
//                                 the frame; an empty one marks nothing)
//   damage_merge(into, from)    : into gets from's tiles too (same frame)
//   damage_copy(into, from)
//   damage_spans(map, row, ...) : the runs of marked tiles in one tile row,
//                                 as pixel columns [begin, end) clipped to
//                                 the frame
//   damage_rects(map, out, cap) : rectangles (clipped to the frame) that
//                                 cover exactly the marked tiles: the runs
//                                 of each tile row, a run that continues
//                                 the same run of the row above joined to
//                                 it; answers how many, or -1 when more
//                                 than `cap` would be needed
//
// Fixed storage, nothing allocated; a frame of up to 16384 by 16384.
#include <cstdint>

#include "platform/present.h"

enum {
  DAMAGE_TILE_W = 32,
  DAMAGE_TILE_H = 16,
  DAMAGE_COLS = 16384 / DAMAGE_TILE_W,
  DAMAGE_ROWS = 16384 / DAMAGE_TILE_H,
  DAMAGE_WORDS = DAMAGE_COLS / 64,  // words of one tile row
  DAMAGE_SPANS = DAMAGE_COLS / 2 + 1,  // the most runs one tile row holds
};

struct DamageMap {
  int32_t width, height;  // the frame's, in pixels
  int32_t cols, rows;     // its tiles
  int32_t any;            // 1 when a tile may be marked
  uint64_t bits[DAMAGE_ROWS][DAMAGE_WORDS];
};

void damage_clear(DamageMap* map, int32_t width, int32_t height);
void damage_fill(DamageMap* map);
void damage_mark(DamageMap* map, int64_t x, int64_t y, int64_t width, int64_t height);
void damage_merge(DamageMap* into, const DamageMap* from);
void damage_copy(DamageMap* into, const DamageMap* from);
int damage_row_marked(const DamageMap* map, int32_t row);

// The runs of tile row `row`: begins[i], ends[i] in pixels; answers how
// many (at most DAMAGE_SPANS, which the arrays must hold).
int32_t damage_spans(const DamageMap* map, int32_t row, int32_t* begins, int32_t* ends);

int32_t damage_rects(const DamageMap* map, PresentRect* out, int32_t capacity);
