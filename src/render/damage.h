#pragma once
// Which parts of a frame change from one frame to the next, in cells: the
// frame is cut into cells of cell_w by cell_h pixels (the last column and
// row of cells may stick out of it), one bit each. damage_clear gives
// DAMAGE_TILE_W by DAMAGE_TILE_H tiles, damage_clear_cells cells of other
// powers of two from DAMAGE_CELL_MIN_W by DAMAGE_CELL_MIN_H up (a size
// between two is taken up to the next).
//   damage_clear(map, w, h)     : no tile marked, for a w by h frame
//   damage_clear_cells(map, w, h, cell_w, cell_h) : the same in other cells
//   damage_fill(map)            : every cell of the frame
//   damage_mark(map, x, y, w, h): the cells a rectangle touches (clipped to
//                                 the frame; an empty one marks nothing)
//   damage_merge(into, from)    : into gets from's cells too (same frame,
//                                 same cells)
//   damage_copy(into, from)
//   damage_spans(map, row, ...) : the runs of marked cells in one cell row,
//                                 as pixel columns [begin, end) clipped to
//                                 the frame
//   damage_rects(map, out, cap) : rectangles (clipped to the frame) that
//                                 cover exactly the marked cells: the runs
//                                 of each cell row, a run that continues
//                                 the same run of the row above joined to
//                                 it; answers how many, or -1 when more
//                                 than `cap` would be needed
//
// Several threads may mark one map at once, each in cell rows of its own,
// through the quiet forms, which leave `any` alone; damage_settle sets it
// from the bits once they are done:
//   damage_clear_rows(map, r0, r1)      : no cell of rows [r0, r1) marked
//   damage_mark_quiet(map, x, y, w, h)  : damage_mark without `any`
//   damage_mark_cell(map, col, row)     : one cell, without `any`
//   damage_settle(map)
//
// Fixed storage, nothing allocated; a frame of up to 16384 by 16384.
#include <cstdint>

#include "platform/present.h"

enum {
  DAMAGE_TILE_W = 32,
  DAMAGE_TILE_H = 16,
  DAMAGE_CELL_MIN_W = 8,
  DAMAGE_CELL_MIN_H = 4,
  DAMAGE_COLS = 16384 / DAMAGE_CELL_MIN_W,  // the most cells of one row
  DAMAGE_ROWS = 16384 / DAMAGE_CELL_MIN_H,  // the most cell rows
  DAMAGE_WORDS = DAMAGE_COLS / 64,          // the most words of one cell row
  DAMAGE_SPANS = DAMAGE_COLS / 2 + 1,       // the most runs one cell row holds
};

struct DamageMap {
  int32_t width, height;    // the frame's, in pixels
  int32_t cell_w, cell_h;   // one cell's, in pixels
  int32_t shift_w, shift_h; // their logarithms
  int32_t cols, rows;       // its cells
  int32_t stride;           // words of one cell row in `bits`
  int32_t any;              // 1 when a cell may be marked
  uint64_t bits[DAMAGE_ROWS * DAMAGE_WORDS];
};

void damage_clear(DamageMap* map, int32_t width, int32_t height);
void damage_clear_cells(DamageMap* map, int32_t width, int32_t height, int32_t cell_w,
                        int32_t cell_h);
void damage_fill(DamageMap* map);
void damage_mark(DamageMap* map, int64_t x, int64_t y, int64_t width, int64_t height);
void damage_merge(DamageMap* into, const DamageMap* from);
void damage_copy(DamageMap* into, const DamageMap* from);
int damage_row_marked(const DamageMap* map, int32_t row);

void damage_clear_rows(DamageMap* map, int32_t row_begin, int32_t row_end);
void damage_mark_quiet(DamageMap* map, int64_t x, int64_t y, int64_t width, int64_t height);
inline void damage_mark_cell(DamageMap* map, int32_t col, int32_t row) {
  map->bits[static_cast<int64_t>(row) * map->stride + (col >> 6)] |= 1ull << (col & 63);
}
void damage_settle(DamageMap* map);

// The runs of cell row `row`: begins[i], ends[i] in pixels; answers how
// many (at most DAMAGE_SPANS, which the arrays must hold).
int32_t damage_spans(const DamageMap* map, int32_t row, int32_t* begins, int32_t* ends);

int32_t damage_rects(const DamageMap* map, PresentRect* out, int32_t capacity);
