/*
 * Records which parts of a frame changed, as one bit per cell in rows of 64-bit words, and turns
 * the marked cells into pixel rectangles. damage_clear_cells or damage_copy must set up the map
 * first, since the other calls rely on its sizes and stride. Marks are rounded out to whole cells,
 * and damage_rects joins equal spans of adjacent rows. The `any` flag lets merging and
 * damage_rects skip an unmarked map, so after quiet marks or cleared rows damage_settle must bring
 * it up to date.
 */
#include "render/damage.h"

#include <cstring>

namespace {

int32_t cells(int32_t pixels, int32_t shift, int32_t limit) {
  if (pixels <= 0) return 0;
  // Rounds up so that a partial cell at the edge counts: 100 pixels with shift 3 give 13 cells.
  // The sum is 64-bit because it could overflow near the int32_t maximum.
  const int32_t n = static_cast<int32_t>((static_cast<int64_t>(pixels) + (1 << shift) - 1) >> shift);
  return n > limit ? limit : n;
}

// The logarithm of the power of two at or above `size`, from `least` on.
int32_t shift_for(int32_t size, int32_t least) {
  // For example, size 20 from least 3 gives 5, a cell of 32 pixels. A size of zero or less gives
  // `least`.
  int32_t shift = least;
  while (shift < 14 && (1 << shift) < size) ++shift;
  return shift;
}

uint64_t* row_words(DamageMap* map, int32_t row) {
  return map->bits + static_cast<int64_t>(row) * map->stride;
}

const uint64_t* row_words(const DamageMap* map, int32_t row) {
  return map->bits + static_cast<int64_t>(row) * map->stride;
}

// Marks cell columns [c0, c1) of one cell row.
void mark_columns(uint64_t* words, int32_t c0, int32_t c1) {
  // Each pass fills the part of the range in one word. For [60, 70) the first sets bits 60 to 63
  // of word 0, the second bits 0 to 5 of word 1.
  while (c0 < c1) {
    const int32_t w = c0 >> 6;
    const int32_t b0 = c0 & 63;
    const int32_t b1 = (c1 - (w << 6)) < 64 ? c1 - (w << 6) : 64;
    // A shift by 64 is undefined, so a range that reaches the word's end takes the full mask.
    const uint64_t high = b1 == 64 ? ~0ull : (1ull << b1) - 1;
    words[w] |= high & ~((1ull << b0) - 1);
    c0 = (w << 6) + b1;
  }
}

// The cells of a rectangle, clipped to the frame; answers 0 when it holds
// none.
int mark_cells(DamageMap* map, int64_t x, int64_t y, int64_t width, int64_t height) {
  int64_t x1 = x + width, y1 = y + height;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x1 > map->width) x1 = map->width;
  if (y1 > map->height) y1 = map->height;
  if (x >= x1 || y >= y1) return 0;
  const int32_t c0 = static_cast<int32_t>(x >> map->shift_w);
  // The end rounds up while the start rounds down, so each touched cell is marked: with 8-pixel
  // cells, x 5 and width 10 cover pixels 5 to 14 and mark columns 0 and 1.
  int32_t c1 = static_cast<int32_t>((x1 + map->cell_w - 1) >> map->shift_w);
  const int32_t r0 = static_cast<int32_t>(y >> map->shift_h);
  int32_t r1 = static_cast<int32_t>((y1 + map->cell_h - 1) >> map->shift_h);
  // The column and row limits can leave the grid smaller than the frame, so clipping to the frame
  // alone does not keep the writes inside the bits.
  if (c1 > map->cols) c1 = map->cols;
  if (r1 > map->rows) r1 = map->rows;
  for (int32_t r = r0; r < r1; ++r) mark_columns(row_words(map, r), c0, c1);
  return 1;
}

}  // namespace

void damage_clear_cells(DamageMap* map, int32_t width, int32_t height, int32_t cell_w,
                        int32_t cell_h) {
  map->shift_w = shift_for(cell_w, 3);
  map->shift_h = shift_for(cell_h, 2);
  map->cell_w = 1 << map->shift_w;
  map->cell_h = 1 << map->shift_h;
  map->width = width > 0 ? width : 0;
  map->height = height > 0 ? height : 0;
  map->cols = cells(width, map->shift_w, DAMAGE_COLS);
  map->rows = cells(height, map->shift_h, DAMAGE_ROWS);
  map->stride = (map->cols + 63) / 64;
  // Only the words of the current grid are zeroed; what lies beyond them is stale and must not be
  // read.
  memset(map->bits, 0, static_cast<size_t>(map->rows) * map->stride * sizeof map->bits[0]);
  map->any = 0;
}

void damage_clear(DamageMap* map, int32_t width, int32_t height) {
  damage_clear_cells(map, width, height, DAMAGE_TILE_W, DAMAGE_TILE_H);
}

void damage_fill(DamageMap* map) {
  for (int32_t r = 0; r < map->rows; ++r) mark_columns(row_words(map, r), 0, map->cols);
  map->any = map->rows > 0 && map->cols > 0;
}

void damage_mark(DamageMap* map, int64_t x, int64_t y, int64_t width, int64_t height) {
  if (mark_cells(map, x, y, width, height)) map->any = 1;
}

void damage_mark_quiet(DamageMap* map, int64_t x, int64_t y, int64_t width, int64_t height) {
  // Leaves `any` as it was, so damage_rects may still answer 0 until damage_settle runs.
  mark_cells(map, x, y, width, height);
}

void damage_clear_rows(DamageMap* map, int32_t row_begin, int32_t row_end) {
  if (row_begin < 0) row_begin = 0;
  if (row_end > map->rows) row_end = map->rows;
  if (row_begin >= row_end) return;
  memset(row_words(map, row_begin), 0,
         static_cast<size_t>(row_end - row_begin) * map->stride * sizeof map->bits[0]);
}

void damage_settle(DamageMap* map) {
  const int64_t n = static_cast<int64_t>(map->rows) * map->stride;
  uint64_t seen = 0;
  for (int64_t i = 0; i < n; ++i) seen |= map->bits[i];
  map->any = seen != 0;
}

void damage_merge(DamageMap* into, const DamageMap* from) {
  if (!from->any) return;
  // Bits of different cell sizes stand for different pixels and cannot be combined. The frame
  // sizes may differ; then only the rows and words that both maps have are merged.
  if (into->cell_w != from->cell_w || into->cell_h != from->cell_h) return;
  const int32_t rows = into->rows < from->rows ? into->rows : from->rows;
  const int32_t words = into->stride < from->stride ? into->stride : from->stride;
  for (int32_t r = 0; r < rows; ++r) {
    uint64_t* to = row_words(into, r);
    const uint64_t* add = row_words(from, r);
    for (int32_t w = 0; w < words; ++w) to[w] |= add[w];
  }
  into->any = 1;
}

void damage_copy(DamageMap* into, const DamageMap* from) {
  into->width = from->width;
  into->height = from->height;
  into->cell_w = from->cell_w;
  into->cell_h = from->cell_h;
  into->shift_w = from->shift_w;
  into->shift_h = from->shift_h;
  into->cols = from->cols;
  into->rows = from->rows;
  into->stride = from->stride;
  into->any = from->any;
  memcpy(into->bits, from->bits,
         static_cast<size_t>(from->rows) * from->stride * sizeof from->bits[0]);
}

int damage_row_marked(const DamageMap* map, int32_t row) {
  if (row < 0 || row >= map->rows) return 0;
  const uint64_t* words = row_words(map, row);
  for (int32_t w = 0; w < map->stride; ++w)
    if (words[w]) return 1;
  return 0;
}

// Writes the runs of marked cells in one row as pixel ranges [begin, end), from left to right.
// Runs are separated by at least one unmarked cell, so the arrays need room for (cols + 1) / 2
// entries. With 8-pixel cells, marked columns 4 to 6 give 32 and 56, or 32 and 50 if the frame is
// 50 wide.
int32_t damage_spans(const DamageMap* map, int32_t row, int32_t* begins, int32_t* ends) {
  if (row < 0 || row >= map->rows) return 0;
  const uint64_t* words = row_words(map, row);
  const int32_t cols = map->cols;
  int32_t n = 0;
  int32_t c = 0;
  while (c < cols) {
    // The next marked column from c.
    uint64_t w = words[c >> 6] >> (c & 63);
    // Nothing is left in this word, so go to the next; the count of trailing zeros is undefined
    // for 0.
    if (w == 0) {
      c = ((c >> 6) + 1) << 6;
      continue;
    }
    c += __builtin_ctzll(w);
    // A merge from a wider map can set bits past the last column of the final word; they must not
    // start a span here, nor lengthen one below.
    if (c >= cols) break;
    const int32_t start = c;
    // The next unmarked one.
    for (;;) {
      // The shift brings in zeros from the top, so u is 0 when the word is marked from c to its
      // end, and the run may go on in the next word.
      uint64_t u = ~words[c >> 6] >> (c & 63);
      if (u == 0) {
        c = ((c >> 6) + 1) << 6;
        if (c >= cols) break;
        continue;
      }
      c += __builtin_ctzll(u);
      break;
    }
    if (c > cols) c = cols;
    begins[n] = start * map->cell_w;
    const int32_t end = c * map->cell_w;
    ends[n] = end < map->width ? end : map->width;
    ++n;
  }
  return n;
}

// Answers the number of rectangles, ordered by top row and then column, or -1 when `capacity` is
// too small; `out` then holds only a part of the damage.
int32_t damage_rects(const DamageMap* map, PresentRect* out, int32_t capacity) {
  if (!map->any) return 0;
  // The work arrays are static, so two calls must not run at the same time.
  static int32_t begins[DAMAGE_SPANS], ends[DAMAGE_SPANS];
  // The rectangles still open at the row above: their index in `out`,
  // in the order of their columns.
  static int32_t open[DAMAGE_SPANS], next_open[DAMAGE_SPANS];
  int32_t open_count = 0;
  int32_t count = 0;
  for (int32_t r = 0; r < map->rows; ++r) {
    const int32_t n = damage_spans(map, r, begins, ends);
    const int32_t top = r * map->cell_h;
    const int32_t bottom = top + map->cell_h < map->height ? top + map->cell_h : map->height;
    int32_t next_count = 0;
    int32_t k = 0;  // walks the open rectangles, which are sorted too
    for (int32_t i = 0; i < n; ++i) {
      while (k < open_count && out[open[k]].x < begins[i]) ++k;
      // A rectangle grows only if both edges match. With 4-pixel cell rows, the same span in rows
      // 0 and 1 gives one rectangle of height 8; a different end starts a new one.
      if (k < open_count && out[open[k]].x == begins[i] &&
          out[open[k]].x + out[open[k]].width == ends[i]) {
        PresentRect& grown = out[open[k]];
        grown.height = bottom - grown.y;
        next_open[next_count++] = open[k];
        ++k;
        continue;
      }
      if (count == capacity) return -1;
      out[count] = PresentRect{begins[i], top, ends[i] - begins[i], bottom - top};
      next_open[next_count++] = count++;
    }
    // Only rectangles that reach this row stay open, so an empty row closes them all and nothing
    // grows across a gap.
    memcpy(open, next_open, static_cast<size_t>(next_count) * sizeof open[0]);
    open_count = next_count;
  }
  return count;
}
