// The glyph cache, the colouring and the blending, with hand-made glyphs.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "core/display_state.h"
#include "render/rasteriser_internal.h"
#include "render/surface_internal.h"
#include "support/test_glyphs.h"

namespace {

const int32_t WHITE[3] = {255, 255, 255};
const int32_t BLACK[3] = {0, 0, 0};

void set_rgb(int32_t* dst, const int32_t* src) {
  dst[0] = src[0];
  dst[1] = src[1];
  dst[2] = src[2];
}

class Rasteriser : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_display_state();
    reset_surface_state();
    test_glyphs_clear();
    set_glyph_source(test_glyph_source);
    set_rgb(display_state.text_rgb, WHITE);
    set_rgb(display_state.edge_rgb, BLACK);
    display_state.line_height = 20;
    display_state.edge_width = 0;
    reset_glyph_cache(20);
  }
  void TearDown() override {
    set_glyph_source(nullptr);
    reset_surface_state();
  }

  FrameBuffer* frame(int32_t w, int32_t h) {
    EXPECT_TRUE(create_surface(0, w, h));
    return display_state.frame_buffer.load();
  }

  // The cache entry holding `code`, or null.
  static GlyphEntry* cached(uint32_t code) {
    for (int32_t i = 0; i < glyph_entry_count(); ++i)
      if (glyph_entry_at(i)->code == code) return glyph_entry_at(i);
    return nullptr;
  }
  static int32_t index_of(const GlyphEntry* e) {
    for (int32_t i = 0; i < glyph_entry_count(); ++i)
      if (glyph_entry_at(i) == e) return i;
    return -1;
  }
};

// One cached pixel (blue, green, red, alpha) against a colour and alpha.
void expect_cached(const uint8_t* px, const int32_t rgb[3], int alpha, int i) {
  EXPECT_EQ(px[0], rgb[2]) << i;
  EXPECT_EQ(px[1], rgb[1]) << i;
  EXPECT_EQ(px[2], rgb[0]) << i;
  EXPECT_EQ(px[3], alpha) << i;
}

uint32_t bgra(int b, int g, int r, int a) {
  return static_cast<uint32_t>(b) | static_cast<uint32_t>(g) << 8 |
         static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(a) << 24;
}

// ---------------------------------------------------------------- the cache

TEST_F(Rasteriser, CacheGeometryFollowsLineHeight) {
  struct {
    int32_t line_height, side, entries;
  } cases[] = {
      {0, 32, 1019}, {20, 32, 1019}, {30, 32, 1019}, {31, 33, 4194304 / (33 * 33 * 4 + 20)},
      {40, 42, 592}, {100, 102, 100}, {-5, 32, 1019},
  };
  for (const auto& c : cases) {
    reset_glyph_cache(c.line_height);
    EXPECT_EQ(glyph_cell_side(), c.side) << c.line_height;
    EXPECT_EQ(glyph_cell_capacity(), c.side * c.side * 4) << c.line_height;
    EXPECT_EQ(glyph_entry_count(), c.entries) << c.line_height;
    EXPECT_EQ(glyph_use_counter(), 0u);
  }
}

TEST_F(Rasteriser, UseCounterCountsEveryTextButNull) {
  EXPECT_EQ(draw_text(nullptr, 0, 0, 255), 0);
  EXPECT_EQ(glyph_use_counter(), 0u);
  EXPECT_EQ(draw_text(u"", 0, 0, 255), 0);
  EXPECT_EQ(draw_text(u"", 0, 0, 0), 0);
  EXPECT_EQ(glyph_use_counter(), 2u);
}

TEST_F(Rasteriser, FillsFromTheEndAndRefreshesOnHit) {
  test_glyph_define(u'A', 2, 2, 0, 10, 7, nullptr);
  test_glyph_define(u'B', 2, 2, 0, 10, 9, nullptr);
  const int32_t last = glyph_entry_count() - 1;
  EXPECT_EQ(draw_text(u"A", 0, 0, 0), 7);
  EXPECT_EQ(index_of(cached(u'A')), last);
  EXPECT_EQ(draw_text(u"BA", 0, 0, 0), 16);
  EXPECT_EQ(index_of(cached(u'B')), last - 1);
  EXPECT_EQ(cached(u'A')->last_use, 2u);
  EXPECT_EQ(cached(u'B')->last_use, 2u);
  // Each glyph was asked once; the second A came from the cache.
  EXPECT_EQ(test_glyph_requests(u'A'), 1);
  EXPECT_EQ(test_glyph_requests(u'B'), 1);
}

TEST_F(Rasteriser, VictimIsTheLeastRecentlyUsedFirstInStorageOrder) {
  const int32_t n = glyph_entry_count();
  for (int32_t i = 0; i < n; ++i) {
    glyph_entry_at(i)->code = 0x4E00 + i;
    glyph_entry_at(i)->last_use = 50;
  }
  glyph_entry_at(7)->last_use = 3;
  glyph_entry_at(9)->last_use = 3;  // the same age later in storage order
  int hit = 1;
  GlyphEntry* v = lookup_glyph(u'Z', &hit);
  EXPECT_EQ(hit, 0);
  EXPECT_EQ(index_of(v), 7);
  EXPECT_EQ(v->code, 0u);
  EXPECT_EQ(v->last_use, glyph_use_counter());

  // An empty entry is taken as the victim when met, and then only an older
  // entry after it displaces it.
  for (int32_t i = 0; i < n; ++i) glyph_entry_at(i)->last_use = 50;
  glyph_entry_at(7)->code = u'Z';
  glyph_entry_at(2)->code = 0;
  glyph_entry_at(2)->last_use = 40;
  glyph_entry_at(5)->last_use = 45;  // younger than the empty one's stamp: kept
  glyph_entry_at(0)->last_use = 10;  // older, but before the empty entry
  v = lookup_glyph(u'Y', &hit);
  EXPECT_EQ(index_of(v), 2);
  glyph_entry_at(2)->code = u'Y';
  glyph_entry_at(2)->last_use = 40;
  glyph_entry_at(6)->last_use = 39;
  v = lookup_glyph(u'X', &hit);
  EXPECT_EQ(index_of(v), 0);  // no empty entry left: the oldest, entry 0

  // A hit stops the scan and stamps the entry.
  v = lookup_glyph(0x4E00 + 11, &hit);
  EXPECT_EQ(hit, 1);
  EXPECT_EQ(index_of(v), 11);
}

TEST_F(Rasteriser, BlanksAdvanceAndAreNeverCached) {
  test_glyph_blank(u' ', 5);
  test_glyph_define(u'A', 2, 2, 0, 10, 7, nullptr);
  EXPECT_EQ(draw_text(u" A  ", 0, 0, 0), 5 + 7 + 5 + 5);
  EXPECT_EQ(draw_text(u" ", 0, 0, 0), 5);
  EXPECT_EQ(test_glyph_requests(u' '), 4);  // asked again every time
  EXPECT_EQ(cached(u' '), nullptr);
  // The entry claimed for the blank stays empty: A sits at the end, the
  // blank's claims left nothing behind.
  EXPECT_EQ(index_of(cached(u'A')), glyph_entry_count() - 1);
}

TEST_F(Rasteriser, UnavailableGlyphsAreLeftOutWithoutAdvance) {
  test_glyph_define(u'A', 2, 2, 0, 10, 7, nullptr);
  test_glyph_oversize(u'L', GLYPH_BITMAP_BYTES + 1);
  test_glyph_define(u'W', 31, 31, 0, 10, 9, nullptr);  // 31*31*4 fits 32*32*4, edged it does not
  // 'X' is not defined: the source answers GLYPH_FAILED.
  EXPECT_EQ(draw_text(u"XALW", 0, 0, 0), 7 + 9);
  EXPECT_EQ(cached(u'X'), nullptr);
  EXPECT_EQ(cached(u'L'), nullptr);
  EXPECT_NE(cached(u'W'), nullptr);

  display_state.edge_width = 1;
  reset_glyph_cache(20);
  EXPECT_EQ(draw_text(u"XALW", 0, 0, 0), 7);
  EXPECT_EQ(cached(u'W'), nullptr);
  EXPECT_NE(cached(u'A'), nullptr);
}

// A pair is one code point, asked of the source once; a half without its
// partner is U+FFFD, never the half itself.
TEST_F(Rasteriser, SurrogatePairIsOneCodePointAndALoneHalfIsReplaced) {
  test_glyph_define(0xD83D, 2, 2, 0, 10, 4, nullptr);
  test_glyph_define(0xDE00, 2, 2, 0, 10, 6, nullptr);
  test_glyph_define(0x1F600, 2, 2, 0, 10, 9, nullptr);
  test_glyph_define(0xFFFD, 2, 2, 0, 10, 5, nullptr);
  struct {
    const char16_t* text;
    int32_t width;
  } cases[] = {
      {u"\U0001F600", 9},
      {u"\xD83D", 5},
      {u"\xDE00", 5},
      {u"\xDE00\xD83D", 10},
      {u"\xD83D\U0001F600\xDE00", 19},
  };
  for (const auto& c : cases) EXPECT_EQ(draw_text(c.text, 0, 0, 0), c.width);
  EXPECT_EQ(test_glyph_requests(0xD83D), 0);
  EXPECT_EQ(test_glyph_requests(0xDE00), 0);
  EXPECT_NE(cached(0x1F600), nullptr);
}

// --------------------------------------------------------------- colouring

TEST_F(Rasteriser, PlainColouringMapsLevelsToAlpha) {
  const int32_t text[3] = {10, 20, 30};
  set_rgb(display_state.text_rgb, text);
  // Five wide: the source rows are eight bytes apart.
  const uint8_t levels[10] = {0, 1, 32, 63, 64, 64, 32, 16, 8, 0};
  test_glyph_define(u'P', 5, 2, 1, 15, 6, levels);
  draw_text(u"P", 0, 0, 0);
  GlyphEntry* e = cached(u'P');
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->width, 5);
  EXPECT_EQ(e->height, 2);
  EXPECT_EQ(e->origin_x, 1);
  EXPECT_EQ(e->origin_y, 15);
  EXPECT_EQ(e->advance, 6);
  const int alphas[10] = {0, 3, 127, 251, 255, 255, 127, 63, 31, 0};
  const uint8_t* px = glyph_entry_pixels(e);
  for (int i = 0; i < 10; ++i) expect_cached(px + i * 4, text, alphas[i], i);
}

TEST_F(Rasteriser, EdgedIsolatedPixelMakesAThreeByThreeBlock) {
  const int32_t text[3] = {200, 100, 50};
  const int32_t edge[3] = {1, 2, 3};
  set_rgb(display_state.text_rgb, text);
  set_rgb(display_state.edge_rgb, edge);
  display_state.edge_width = 1;
  const uint8_t one[1] = {64};
  test_glyph_define(u'.', 1, 1, 2, 3, 4, one);
  draw_text(u".", 0, 0, 0);
  GlyphEntry* e = cached(u'.');
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->width, 3);
  EXPECT_EQ(e->height, 3);
  EXPECT_EQ(e->origin_x, 2);  // the origin stays
  EXPECT_EQ(e->origin_y, 3);
  const uint8_t* px = glyph_entry_pixels(e);
  const int expect_alpha[9] = {72, 144, 72, 144, 255, 144, 72, 144, 72};
  for (int i = 0; i < 9; ++i) expect_cached(px + i * 4, i == 4 ? text : edge, expect_alpha[i], i);
}

TEST_F(Rasteriser, EdgedMixesOutlineIntoPartialCoverage) {
  display_state.edge_width = 1;
  const uint8_t pair[2] = {64, 32};
  test_glyph_define(u'-', 2, 1, 0, 0, 3, pair);
  draw_text(u"-", 0, 0, 0);
  GlyphEntry* e = cached(u'-');
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->width, 4);
  ASSERT_EQ(e->height, 3);
  const uint8_t* px = glyph_entry_pixels(e);
  // Source (1, 0), level 32: o = 127; its neighbours sum S = 64, m = 144;
  // v = 128 * 144 / 255 = 72; alpha 199; white text, black outline:
  // 255 * 127 / 199 = 162.
  const uint8_t* p = px + (1 * 4 + 2) * 4;
  EXPECT_EQ(p[3], 199);
  EXPECT_EQ(p[0], 162);
  EXPECT_EQ(p[2], 162);
  // Source (0, 0), level 64: solid, text colour at full alpha (v = 0).
  p = px + (1 * 4 + 1) * 4;
  EXPECT_EQ(p[3], 255);
  EXPECT_EQ(p[0], 255);
  // Beyond the right end, (2, 0): S = 32, m = 72, outline colour.
  p = px + (1 * 4 + 3) * 4;
  EXPECT_EQ(p[3], 72);
  EXPECT_EQ(p[0], 0);
  // Above the first pixel, (0, -1): S = 64 + 32 / 2 = 80, m = 180.
  p = px + (0 * 4 + 1) * 4;
  EXPECT_EQ(p[3], 180);
  // The corner (-1, -1): only the diagonal 64 / 2 = 32, m = 72.
  EXPECT_EQ(px[3], 72);
}

TEST_F(Rasteriser, EdgeStrengthIsCappedAt255) {
  display_state.edge_width = 1;
  // A hole in a solid 3x3 block: S = 4 * 64 + 4 * 32 = 384.
  const uint8_t ring[9] = {64, 64, 64, 64, 0, 64, 64, 64, 64};
  test_glyph_define(u'o', 3, 3, 0, 0, 4, ring);
  draw_text(u"o", 0, 0, 0);
  const uint8_t* px = glyph_entry_pixels(cached(u'o'));
  const uint8_t* centre = px + (2 * 5 + 2) * 4;
  EXPECT_EQ(centre[3], 255);
  EXPECT_EQ(centre[0], 0);  // outline colour
}

// ---------------------------------------------------------------- blending

TEST_F(Rasteriser, BlendCases) {
  struct {
    const char* name;
    uint32_t frame_pixel;  // premultiplied b, g, r, a
    int src_level;         // of the glyph's one pixel, in the colour below
    int32_t text[3];
    int32_t opacity;
    uint32_t expect;
  } cases[] = {
      // Opaque frame: c + floor((src - c) * s / 256), s = 254, rounding
      // towards minus infinity when src < c.
      {"opaque", bgra(0, 0, 0, 255), 64, {255, 255, 255}, 255, bgra(253, 253, 253, 255)},
      {"opaque-same", bgra(50, 0, 200, 255), 64, {200, 0, 50}, 255, bgra(50, 0, 200, 255)},
      {"opaque-down", bgra(100, 100, 100, 255), 64, {200, 0, 50}, 255, bgra(50, 0, 199, 255)},
      // Room for the glyph's alpha: c + floor(src * s / 256), alpha da + s.
      {"room", bgra(0, 0, 0, 0), 32, {200, 100, 10}, 255, bgra(4, 49, 98, 126)},
      {"room-half", bgra(10, 10, 10, 100), 64, {255, 255, 255}, 128, bgra(136, 136, 136, 227)},
      // Alpha 1 and s = 254: floor(c * 1 / 1) + floor(src * 254 / 256).
      {"overflow", bgra(0, 0, 1, 1), 64, {200, 100, 0}, 255, bgra(0, 99, 199, 255)},
      {"overflow-mid", bgra(30, 60, 90, 200), 64, {0, 0, 255}, 128, bgra(19 + 126, 38, 57, 255)},
      // Alpha 3 at opacity 85 gives s = 0: untouched.
      {"zero", bgra(1, 2, 3, 4), 1, {255, 255, 255}, 85, bgra(1, 2, 3, 4)},
  };
  for (const auto& c : cases) {
    SetUp();
    set_rgb(display_state.text_rgb, c.text);
    const uint8_t level[1] = {static_cast<uint8_t>(c.src_level)};
    test_glyph_define(u'#', 1, 1, 0, display_state.line_height, 1, level);
    FrameBuffer* fb = frame(1, 1);
    fb->pixels[0] = c.frame_pixel;
    draw_text(u"#", 0, 0, c.opacity);
    EXPECT_EQ(fb->pixels[0], c.expect) << c.name << std::hex << " got " << fb->pixels[0];
  }
}

TEST_F(Rasteriser, MeasuringLeavesTheFrameAndMatchesDrawing) {
  test_glyph_define(u'A', 3, 4, 1, 12, 6, nullptr);
  test_glyph_blank(u' ', 4);
  FrameBuffer* fb = frame(40, 30);
  const int32_t measured = draw_text(u"A A", 2, 2, 0);
  for (int32_t i = 0; i < 40 * 30; ++i) ASSERT_EQ(fb->pixels[i], 0u);
  EXPECT_EQ(draw_text(u"A A", 2, 2, 255), measured);
  EXPECT_EQ(measured, 16);
  // Baseline at y + line_height: the box's top is y + 20 - 12 = 10.
  EXPECT_EQ(fb->pixels[10 * 40 + 3] >> 24, 254u);
  EXPECT_EQ(fb->pixels[9 * 40 + 3], 0u);
  EXPECT_EQ(fb->pixels[13 * 40 + 3 + 10] >> 24, 254u);  // the second A at pen 12
  EXPECT_EQ(fb->pixels[14 * 40 + 3], 0u);
}

TEST_F(Rasteriser, ClippingAtEveryEdge) {
  // A solid 4x4 block; the frame is 10x10; line_height 20 and origin_y 20
  // put the block's top at the pen's y.
  test_glyph_define(u'B', 4, 4, 0, 20, 4, nullptr);
  struct {
    int32_t x, y;
    int changed;
  } cases[] = {
      {3, 3, 16},   {-2, 3, 8},  {8, 3, 8},   {3, -2, 8},  {3, 8, 8},  {-2, -2, 4}, {8, 8, 4},
      {-4, 3, 0},   {-5, 3, 0},  {10, 3, 0},  {11, 3, 0},  {3, -4, 0}, {3, -5, 0},  {3, 10, 0},
      {3, 11, 0},   {-100000, 3, 0}, {2000000000, 3, 0}, {3, -2000000000, 0},
  };
  for (const auto& c : cases) {
    FrameBuffer* fb = frame(10, 10);
    draw_text(u"B", c.x, c.y, 255);
    int changed = 0;
    for (int32_t py = 0; py < 10; ++py) {
      for (int32_t px = 0; px < 10; ++px) {
        const bool inside = px >= c.x && px < c.x + 4 && py >= c.y && py < c.y + 4;
        const bool lit = fb->pixels[py * 10 + px] != 0;
        changed += lit;
        EXPECT_EQ(lit, inside) << c.x << "," << c.y << " at " << px << "," << py;
      }
    }
    EXPECT_EQ(changed, c.changed) << c.x << "," << c.y;
  }
}

TEST_F(Rasteriser, PenNearTheEndOfTheRangeDrawsNothing) {
  test_glyph_define(u'B', 4, 4, 0, 20, 1000, nullptr);
  FrameBuffer* fb = frame(10, 10);
  EXPECT_EQ(draw_text(u"BBB", INT32_MAX - 1500, 0, 255), 3000);
  EXPECT_EQ(draw_text(u"BBB", INT32_MIN, 0, 255), 3000);
  for (int32_t i = 0; i < 100; ++i) ASSERT_EQ(fb->pixels[i], 0u);
}

TEST_F(Rasteriser, NoFrameMeansNothingDrawnButStillMeasured) {
  test_glyph_define(u'A', 2, 2, 0, 10, 7, nullptr);
  ASSERT_EQ(display_state.frame_buffer.load(), nullptr);
  EXPECT_EQ(draw_text(u"AA", 0, 0, 255), 14);
}

}  // namespace
