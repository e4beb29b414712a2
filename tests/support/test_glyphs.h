#pragma once
// A glyph source of hand-made bitmaps for tests of the rasteriser and of
// what draws through it. Install with set_glyph_source(test_glyph_source)
// after test_glyphs_clear(); every code point not defined answers GLYPH_FAILED.
//   test_glyph_define(code, w, h, origin_x, origin_y, advance, levels)
//       levels: w * h bytes, row by row without padding (null = all 64)
//   test_glyph_blank(code, advance)   : a glyph without pixels
//   test_glyph_oversize(code, bytes)  : answers a bitmap size of `bytes`
//   test_glyph_requests(code)         : size requests made for the unit
#include <string.h>

#include <cstdint>

#include "platform/glyphs.h"
#include "render/rasteriser_internal.h"

struct TestGlyph {
  uint32_t code;
  int defined;
  int blank;
  uint32_t oversize;
  GlyphMetrics metrics;
  uint8_t levels[64 * 64];
  int requests;
};

enum { TEST_GLYPH_SLOTS = 64 };

inline TestGlyph* test_glyph_table() {
  static TestGlyph table[TEST_GLYPH_SLOTS];
  return table;
}

inline void test_glyphs_clear() {
  memset(test_glyph_table(), 0, sizeof(TestGlyph) * TEST_GLYPH_SLOTS);
}

// The slot of `code`; with `make`, a free slot is taken for it (the last
// slot is shared by everything once the table is full).
inline TestGlyph& test_glyph(uint32_t code, int make = 0) {
  TestGlyph* t = test_glyph_table();
  for (int i = 0; i < TEST_GLYPH_SLOTS - 1; ++i) {
    if (t[i].code == code) return t[i];
    if (t[i].code == 0 && make) {
      t[i].code = code;
      return t[i];
    }
  }
  return t[TEST_GLYPH_SLOTS - 1];
}

inline void test_glyph_define(uint32_t code, uint32_t w, uint32_t h, int32_t origin_x,
                              int32_t origin_y, int32_t advance, const uint8_t* levels) {
  TestGlyph& g = test_glyph(code, 1);
  memset(&g, 0, sizeof g);
  g.code = code;
  g.defined = 1;
  g.metrics.black_box_x = w;
  g.metrics.black_box_y = h;
  g.metrics.origin_x = origin_x;
  g.metrics.origin_y = origin_y;
  g.metrics.cell_inc_x = advance;
  for (uint32_t i = 0; i < w * h && i < sizeof g.levels; ++i) g.levels[i] = levels ? levels[i] : 64;
}

inline void test_glyph_blank(uint32_t code, int32_t advance) {
  test_glyph_define(code, 1, 1, 0, 0, advance, nullptr);
  test_glyph(code).blank = 1;
}

inline void test_glyph_oversize(uint32_t code, uint32_t bytes) {
  test_glyph_define(code, 1, 1, 0, 0, 10, nullptr);
  test_glyph(code).oversize = bytes;
}

inline int test_glyph_requests(uint32_t code) { return test_glyph(code).requests; }

inline uint32_t test_glyph_source(uint32_t code, GlyphMetrics* metrics, uint32_t size,
                                  uint8_t* buffer) {
  TestGlyph& g = test_glyph(code);
  if (!g.defined || g.code != code) return GLYPH_FAILED;
  *metrics = g.metrics;
  if (size == 0 || !buffer) ++g.requests;
  if (g.blank) return 0;
  if (g.oversize) return g.oversize;
  const uint32_t w = g.metrics.black_box_x, h = g.metrics.black_box_y;
  const uint32_t pitch = (w + 3) & ~3u;
  if (size == 0 || !buffer) return pitch * h;
  if (pitch * h > size) return GLYPH_FAILED;
  memset(buffer, 0, pitch * h);
  for (uint32_t i = 0; i < h; ++i) memcpy(buffer + i * pitch, g.levels + i * w, w);
  return pitch * h;
}
