// The rasteriser and the font against the system's real glyph source
// (FreeType and fontconfig on Linux, GDI under Wine).
#include <gtest/gtest.h>

#include <string.h>

#include <cstdio>

#include "core/display_state.h"
#include "platform/glyphs.h"
#include "render/rasteriser_internal.h"
#include "render/surface_internal.h"

namespace {

class RealFont : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_display_state();
    reset_surface_state();
    set_glyph_source(nullptr);
    display_state.text_rgb[0] = 255;
    display_state.text_rgb[1] = 255;
    display_state.text_rgb[2] = 255;
  }
  void TearDown() override { reset_surface_state(); }
};

int count_lit(const FrameBuffer* fb) {
  int lit = 0;
  for (int32_t i = 0; i < fb->width * fb->height; ++i) lit += (fb->pixels[i] >> 24) != 0;
  return lit;
}

TEST_F(RealFont, DefaultFaceShowsJapanese) {
  make_font("MS UI Gothic", 24, 0);
  ASSERT_NE(display_state.font, nullptr);
  ASSERT_TRUE(create_surface(0, 400, 100));
  const char16_t text[] = u"あいうえお漢字";
  const int32_t measured = draw_text(text, 0, 0, 0);
  EXPECT_GT(measured, 7 * 12);  // full-width characters, about one em each
  FrameBuffer* fb = display_state.frame_buffer.load();
  EXPECT_EQ(count_lit(fb), 0) << "measuring draws nothing";
  EXPECT_EQ(draw_text(text, 0, 0, 255), measured);
  EXPECT_GT(count_lit(fb), 200);

  // The missing-glyph box has the same shape for every character; real
  // glyphs of different characters differ.
  GlyphMetrics a = {}, b = {};
  uint32_t na = platform_glyph_bitmap(display_state.font, u'あ', &a, 0, nullptr);
  uint32_t nb = platform_glyph_bitmap(display_state.font, u'漢', &b, 0, nullptr);
  ASSERT_NE(na, GLYPH_FAILED);
  ASSERT_NE(nb, GLYPH_FAILED);
  EXPECT_GT(na, 0u);
  static uint8_t ba[65536], bb[65536];
  platform_glyph_bitmap(display_state.font, u'あ', &a, sizeof ba, ba);
  platform_glyph_bitmap(display_state.font, u'漢', &b, sizeof bb, bb);
  EXPECT_TRUE(a.black_box_x != b.black_box_x || a.black_box_y != b.black_box_y ||
              memcmp(ba, bb, na < nb ? na : nb) != 0);
}

// Whether the font draws あ and 漢 as two different glyphs (a face without
// them gives the same missing-glyph box for both).
bool draws_japanese(GlyphFont* font) {
  static uint8_t a_bits[65536], b_bits[65536];
  GlyphMetrics a = {}, b = {};
  const uint32_t na = platform_glyph_bitmap(font, u'あ', &a, sizeof a_bits, a_bits);
  const uint32_t nb = platform_glyph_bitmap(font, u'漢', &b, sizeof b_bits, b_bits);
  if (na == GLYPH_FAILED || nb == GLYPH_FAILED || na == 0 || nb == 0) return false;
  return na != nb || memcmp(a_bits, b_bits, na) != 0;
}

TEST_F(RealFont, MissingOrEmptyFaceGetsAJapaneseSubstitute) {
#ifdef _WIN32
  // GDI picks its own substitute for a face it does not know (Liberation
  // Sans under Wine, without Japanese); the test prefix maps the default
  // face to IPAPGothic, a proportional Japanese face as on a Japanese
  // system.
  const char* faces[] = {"MS UI Gothic"};
#else
  const char* faces[] = {"MS UI Gothic", "", "No Such Face At All"};
#endif
  for (const char* face : faces) {
    GlyphFont* font = platform_font_create(face, 24);
    ASSERT_NE(font, nullptr) << face;
    EXPECT_TRUE(draws_japanese(font)) << face << " -> " << platform_font_family(font);
    EXPECT_GT(platform_font_height(font), 20) << face;
    platform_font_destroy(font);
  }
#ifndef _WIN32
  // An installed face is used as asked, Japanese or not.
  GlyphFont* font = platform_font_create("DejaVu Sans", 24);
  ASSERT_NE(font, nullptr);
  EXPECT_STREQ(platform_font_family(font), "DejaVu Sans");
  platform_font_destroy(font);
#endif
}

int32_t advance(GlyphFont* font, char16_t code) {
  GlyphMetrics m = {};
  platform_glyph_bitmap(font, code, &m, 0, nullptr);
  return m.cell_inc_x;
}

// The proportional Windows faces stay proportional where they are not
// installed (Linux; the test Wine prefix), "MS Gothic" stays fixed-width;
// each still draws Japanese.
TEST_F(RealFont, WindowsFacesKeepTheirSpacing) {
  const struct {
    const char* face;
    bool proportional;
  } cases[] = {{"MS UI Gothic", true}, {"MS PGothic", true}, {"MS Gothic", false}};
  for (const auto& c : cases) {
    GlyphFont* font = platform_font_create(c.face, 24);
    ASSERT_NE(font, nullptr) << c.face;
    const char* family = platform_font_family(font);
    EXPECT_TRUE(draws_japanese(font)) << c.face << " -> " << family;
    const int32_t i = advance(font, u'i'), w = advance(font, u'W');
    EXPECT_GT(i, 0) << c.face;
    if (c.proportional) {
      EXPECT_LT(i, w) << c.face << " -> " << family << " is fixed-width";
    } else {
      EXPECT_EQ(i, w) << c.face << " -> " << family << " is proportional";
    }
    platform_font_destroy(font);
  }
}

TEST_F(RealFont, LineHeightFollowsTextMetricsAndOutline) {
  make_font("MS UI Gothic", 24, 0);
  const int32_t plain = display_state.line_height;
  // The face standing in for "MS UI Gothic" here is IPAPGothic (on Linux
  // and as the Wine prefix's replacement), whose vertical metrics are
  // IPAGothic's: Windows ascent 1802 and descent 401 of 2048 units, each
  // scaled to 24 pixels and rounded: 21 + 5, as GDI gives it.
  const char* family = platform_font_family(display_state.font);
  if (strcmp(family, "IPAPGothic") == 0 || strcmp(family, "IPAGothic") == 0 ||
      strcmp(family, "MS UI Gothic") == 0)
    EXPECT_EQ(plain, 26) << family;
  else
    EXPECT_GT(plain, 20) << family;
  make_font("MS UI Gothic", 24, 1);
  EXPECT_EQ(display_state.line_height, plain + 2);
  EXPECT_EQ(glyph_cell_side(), 32);  // a line under 30 pixels keeps the smallest cell
  make_font("MS UI Gothic", 40, 1);
  EXPECT_EQ(glyph_cell_side(), display_state.line_height + 2);
}

TEST_F(RealFont, OutlineSurroundsTheGlyph) {
  display_state.text_rgb[0] = 255;
  display_state.text_rgb[1] = 0;
  display_state.text_rgb[2] = 0;
  display_state.edge_rgb[2] = 255;
  make_font("MS UI Gothic", 32, 1);
  ASSERT_TRUE(create_surface(0, 100, 60));
  const int32_t width = draw_text(u"永", 10, 5, 255);
  EXPECT_GT(width, 20);
  FrameBuffer* fb = display_state.frame_buffer.load();
  int red = 0, blue = 0;
  int32_t top = fb->height, bottom = -1;
  for (int32_t i = 0; i < fb->width * fb->height; ++i) {
    const uint32_t p = fb->pixels[i];
    const uint32_t b = p & 0xFF, r = (p >> 16) & 0xFF;
    red += r > 200 && b < 50;
    blue += b > 200 && r < 50;
    if (p >> 24) {
      const int32_t row = i / fb->width;
      if (row < top) top = row;
      if (row > bottom) bottom = row;
    }
  }
  EXPECT_GT(red, 30) << "the body in the text colour";
  EXPECT_GT(blue, 30) << "the rim in the outline colour";
  // The baseline lies at the bottom of the line (y + line_height): the
  // block's top is y + line_height - origin_y, and the outline adds a row
  // above and below the black box.
  GlyphMetrics m = {};
  ASSERT_NE(platform_glyph_bitmap(display_state.font, u'永', &m, 0, nullptr), GLYPH_FAILED);
  const int32_t y0 = 5 + display_state.line_height - m.origin_y;
  // (A system may leave the black box's last row without ink.)
  const int32_t h = static_cast<int32_t>(m.black_box_y);
  EXPECT_GE(top, y0);
  EXPECT_LE(top, y0 + 1);
  EXPECT_GE(bottom, y0 + h - 1);
  EXPECT_LE(bottom, y0 + h + 1);
}

// The font sizes at the ends of the range: the largest (also the one the
// overlay's height picks on the tallest overlay) still fits the glyph
// buffers and the cache and draws; a 1-pixel font draws without fault, and
// what it gives is printed.
TEST_F(RealFont, LargestAndSmallestSizesFitTheBuffers) {
  const char16_t text[] = u"漢字Wg";
  make_font("MS UI Gothic", 0, 1);            // the size from the height,
  ASSERT_TRUE(create_surface(0, 64, 16384));  // of the tallest overlay
  EXPECT_EQ(current_font_size(), FONT_SIZE_LIMIT);
  destroy_surface();
  for (int32_t size : {static_cast<int32_t>(FONT_SIZE_LIMIT), 1}) {
    make_font("MS UI Gothic", size, 1);
    ASSERT_NE(display_state.font, nullptr) << size;
    const int32_t lh = display_state.line_height;
    EXPECT_GE(lh, 1) << size;
    EXPECT_GE(glyph_entry_count(), 12) << size << ": line height " << lh;
    for (const char16_t* c = text; *c; ++c) {
      GlyphMetrics m = {};
      uint32_t need = platform_glyph_bitmap(display_state.font, *c, &m, 0, nullptr);
      ASSERT_NE(need, GLYPH_FAILED) << size;
      EXPECT_LE(need, static_cast<uint32_t>(GLYPH_BITMAP_BYTES)) << size << ", unit " << int(*c);
    }
    ASSERT_TRUE(create_surface(0, 4 * (lh + 40) + 64, lh + 8));
    const int32_t width = draw_text(text, 2, 2, 255);
    const int lit = count_lit(display_state.frame_buffer.load());
    std::printf("[ figure ] font size %d: line height %d, \"%s\" %d px wide, %d pixels lit, %d cache cells\n",
                size, lh, "漢字Wg", width, lit, glyph_entry_count());
    EXPECT_GT(width, 0) << size;
    EXPECT_GT(lit, 0) << size;
    destroy_surface();
  }
}

TEST_F(RealFont, SizeZeroBeforeAnySurfaceStillMakesAFont) {
  make_font("MS UI Gothic", 0, 0);
  ASSERT_NE(display_state.font, nullptr);
  EXPECT_GT(display_state.line_height, 0);
  EXPECT_GT(draw_text(u"abc", 0, 0, 0), 0);
}

TEST_F(RealFont, PresentWithoutAWindowFails) {
  ASSERT_TRUE(create_surface(0, 16, 16));
  EXPECT_EQ(present_frame(0), 0);
}

}  // namespace
