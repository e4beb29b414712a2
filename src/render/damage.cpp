#include "render/damage.h"

#include <cstring>

namespace {

int32_t tiles(int32_t pixels, int32_t tile, int32_t limit) {
  if (pixels <= 0) return 0;
  const int32_t n = (pixels + tile - 1) / tile;
  return n > limit ? limit : n;
}

// Marks tile columns [c0, c1) of one tile row.
void mark_columns(uint64_t* words, int32_t c0, int32_t c1) {
  while (c0 < c1) {
    const int32_t w = c0 >> 6;
    const int32_t b0 = c0 & 63;
    const int32_t b1 = (c1 - (w << 6)) < 64 ? c1 - (w << 6) : 64;
    const uint64_t high = b1 == 64 ? ~0ull : (1ull << b1) - 1;
    words[w] |= high & ~((1ull << b0) - 1);
    c0 = (w << 6) + b1;
  }
}

}  // namespace

void damage_clear(DamageMap* map, int32_t width, int32_t height) {
  map->width = width > 0 ? width : 0;
  map->height = height > 0 ? height : 0;
  map->cols = tiles(width, DAMAGE_TILE_W, DAMAGE_COLS);
  map->rows = tiles(height, DAMAGE_TILE_H, DAMAGE_ROWS);
  memset(map->bits, 0, static_cast<size_t>(map->rows) * sizeof map->bits[0]);
  map->any = 0;
}

void damage_fill(DamageMap* map) {
  for (int32_t r = 0; r < map->rows; ++r) mark_columns(map->bits[r], 0, map->cols);
  map->any = map->rows > 0 && map->cols > 0;
}

void damage_mark(DamageMap* map, int64_t x, int64_t y, int64_t width, int64_t height) {
  int64_t x1 = x + width, y1 = y + height;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x1 > map->width) x1 = map->width;
  if (y1 > map->height) y1 = map->height;
  if (x >= x1 || y >= y1) return;
  const int32_t c0 = static_cast<int32_t>(x / DAMAGE_TILE_W);
  int32_t c1 = static_cast<int32_t>((x1 + DAMAGE_TILE_W - 1) / DAMAGE_TILE_W);
  const int32_t r0 = static_cast<int32_t>(y / DAMAGE_TILE_H);
  int32_t r1 = static_cast<int32_t>((y1 + DAMAGE_TILE_H - 1) / DAMAGE_TILE_H);
  if (c1 > map->cols) c1 = map->cols;
  if (r1 > map->rows) r1 = map->rows;
  for (int32_t r = r0; r < r1; ++r) mark_columns(map->bits[r], c0, c1);
  map->any = 1;
}

void damage_merge(DamageMap* into, const DamageMap* from) {
  if (!from->any) return;
  const int32_t rows = into->rows < from->rows ? into->rows : from->rows;
  const int32_t words = (into->cols + 63) / 64;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t w = 0; w < words; ++w) into->bits[r][w] |= from->bits[r][w];
  into->any = 1;
}

void damage_copy(DamageMap* into, const DamageMap* from) {
  into->width = from->width;
  into->height = from->height;
  into->cols = from->cols;
  into->rows = from->rows;
  into->any = from->any;
  memcpy(into->bits, from->bits, static_cast<size_t>(from->rows) * sizeof from->bits[0]);
}

int damage_row_marked(const DamageMap* map, int32_t row) {
  if (row < 0 || row >= map->rows) return 0;
  const int32_t words = (map->cols + 63) / 64;
  for (int32_t w = 0; w < words; ++w)
    if (map->bits[row][w]) return 1;
  return 0;
}

int32_t damage_spans(const DamageMap* map, int32_t row, int32_t* begins, int32_t* ends) {
  if (row < 0 || row >= map->rows || !map->any) return 0;
  const uint64_t* words = map->bits[row];
  int32_t n = 0;
  int32_t c = 0;
  while (c < map->cols) {
    // The next marked column from c.
    uint64_t w = words[c >> 6] >> (c & 63);
    if (w == 0) {
      c = ((c >> 6) + 1) << 6;
      continue;
    }
    c += __builtin_ctzll(w);
    if (c >= map->cols) break;
    const int32_t start = c;
    // The next unmarked one.
    for (;;) {
      uint64_t u = ~words[c >> 6] >> (c & 63);
      if (u == 0 || (c & 63) + __builtin_ctzll(u) >= 64) {
        c = ((c >> 6) + 1) << 6;
        if (c >= map->cols) break;
        continue;
      }
      c += __builtin_ctzll(u);
      break;
    }
    if (c > map->cols) c = map->cols;
    begins[n] = start * DAMAGE_TILE_W;
    const int32_t end = c * DAMAGE_TILE_W;
    ends[n] = end < map->width ? end : map->width;
    ++n;
  }
  return n;
}

int32_t damage_rects(const DamageMap* map, PresentRect* out, int32_t capacity) {
  if (!map->any) return 0;
  static int32_t begins[DAMAGE_SPANS], ends[DAMAGE_SPANS];
  // The rectangles still open at the row above: their index in `out`,
  // in the order of their columns.
  static int32_t open[DAMAGE_SPANS], next_open[DAMAGE_SPANS];
  int32_t open_count = 0;
  int32_t count = 0;
  for (int32_t r = 0; r < map->rows; ++r) {
    const int32_t n = damage_spans(map, r, begins, ends);
    const int32_t top = r * DAMAGE_TILE_H;
    const int32_t bottom = top + DAMAGE_TILE_H < map->height ? top + DAMAGE_TILE_H : map->height;
    int32_t next_count = 0;
    int32_t k = 0;  // walks the open rectangles, which are sorted too
    for (int32_t i = 0; i < n; ++i) {
      while (k < open_count && out[open[k]].x < begins[i]) ++k;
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
    memcpy(open, next_open, static_cast<size_t>(next_count) * sizeof open[0]);
    open_count = next_count;
  }
  return count;
}
