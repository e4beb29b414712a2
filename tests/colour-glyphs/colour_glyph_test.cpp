// Colour emoji on Windows, through the real glyph source under Wine: a face
// of the family "Segoe UI Emoji" made for the test (make_test_fonts.py,
// loaded for this process only) is the fallback face of an emoji that the
// overlay's face lacks. With its COLR/CPAL layers the emoji is drawn in
// the layers' colours (red under blue), one glyph wide, on the line's
// baseline, at the line's size, with the text's opacity and without an
// outline; a glyph of the face without layers, the same face without
// COLR, or a system without DirectWrite (dwrite.dll switched off) gives
// the monochrome glyph that GDI draws.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/display_state.h"
#include "platform/glyphs.h"
#include "render/rasteriser_internal.h"
#include "render/surface_internal.h"

namespace {

const char16_t EMOJI[] = u"\U0001F600";
const uint32_t EMOJI_POINT = 0x1F600;
const int32_t SIZE = 36;
// The glyph's design, in thousandths of the em (make_test_fonts.py): red
// square x 100..600, blue square x 400..900 on top, both y 0..700 above the
// baseline, advance 1000.
const int32_t INK_LEFT = 100, INK_RIGHT = 900, INK_TOP = 700, OVERLAP_LEFT = 400, OVERLAP_RIGHT = 600;

std::string font_file(const char* name) { return std::string(QM_COLOUR_FONT_DIR) + "/" + name; }

// Wine goes on matching the family name to a private face removed again:
// each test face is loaded in a process of its own (the suites run apart,
// see CMakeLists.txt). The face file loaded first in this process.
std::string first_loaded;

struct Pixel {
  int a, r, g, b;
};

Pixel at(const FrameBuffer* fb, int32_t x, int32_t y) {
  const uint32_t p = fb->pixels[size_t(y) * fb->width + x];
  return {int(p >> 24), int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
}

struct Ink {
  int lit = 0, red = 0, blue = 0, light = 0;  // light: all three channels high (white or grey)
  int max_green = 0;
  int x0 = 1 << 30, x1 = -1, y0 = 1 << 30, y1 = -1;
  int red_x1 = -1, blue_x0 = 1 << 30;
};

Ink ink(const FrameBuffer* fb) {
  Ink k;
  for (int32_t y = 0; y < fb->height; ++y)
    for (int32_t x = 0; x < fb->width; ++x) {
      const Pixel p = at(fb, x, y);
      if (p.a == 0) continue;
      ++k.lit;
      if (p.g > k.max_green) k.max_green = p.g;
      if (p.r > 100 && p.g > 100 && p.b > 100) ++k.light;
      if (p.a > 200 && p.r > 200 && p.g < 40 && p.b < 40) {
        ++k.red;
        if (x > k.red_x1) k.red_x1 = x;
      }
      if (p.a > 200 && p.b > 200 && p.r < 40 && p.g < 40) {
        ++k.blue;
        if (x < k.blue_x0) k.blue_x0 = x;
      }
      if (x < k.x0) k.x0 = x;
      if (x > k.x1) k.x1 = x;
      if (y < k.y0) k.y0 = y;
      if (y > k.y1) k.y1 = y;
    }
  return k;
}

class ColourGlyphs : public ::testing::Test {
 protected:
  void load(const char* name, int32_t size) {
    path = font_file(name);
    if (first_loaded.empty()) first_loaded = path;
    if (first_loaded != path) GTEST_SKIP() << "another face of the family was loaded in this process; run this suite alone";
    ASSERT_GT(AddFontResourceExA(path.c_str(), FR_PRIVATE, nullptr), 0) << path;
    loaded = 1;
    use_size(size);
  }
  void use_size(int32_t size) {
    make_font("MS UI Gothic", size, edge);
    ASSERT_NE(display_state.font, nullptr);
    ASSERT_FALSE(platform_font_has(display_state.font, EMOJI_POINT)) << "the overlay's face lacks it";
  }
  void SetUp() override {
    reset_display_state();
    reset_surface_state();
    set_glyph_source(nullptr);
    for (int c = 0; c < 3; ++c) display_state.text_rgb[c] = 255;  // white text
    ASSERT_TRUE(create_surface(0, 400, 200));
  }
  void TearDown() override {
    reset_surface_state();
    if (loaded) {
      EXPECT_TRUE(RemoveFontResourceExA(path.c_str(), FR_PRIVATE, nullptr));
    }
  }
  FrameBuffer* frame() { return display_state.frame_buffer.load(); }
  void clear() {
    FrameBuffer* fb = frame();
    memset(fb->pixels, 0, size_t(fb->width) * fb->height * 4);
  }
  ShapedGlyph shape_emoji() {
    const uint32_t text[] = {EMOJI_POINT};
    ShapedGlyph g[8];
    memset(g, 0, sizeof g);
    EXPECT_EQ(platform_shape_text(display_state.font, text, 1, g, 8), 1);
    return g[0];
  }
  // The emoji drawn alone at (x, 10).
  Ink draw(int32_t x, int32_t opacity, int32_t* width) {
    clear();
    *width = draw_text(EMOJI, x, 10, opacity);
    return ink(frame());
  }
  std::string path;
  int loaded = 0;
  int32_t edge = 0;
};

// Loads the face for the test at the line size SIZE; the test ends there
// when it could not, or was skipped.
#define LOAD_FACE(name)                               \
  do {                                                \
    load(name, SIZE);                                 \
    if (IsSkipped() || HasFatalFailure()) return;     \
  } while (0)

// The face's colour layers, each in its colour, the later on top; one
// glyph wide, on the baseline of the line's own letters.
TEST_F(ColourGlyphs, ColrLayersAreDrawnInTheirColours) {
  LOAD_FACE("colour-test.ttf");
  const ShapedGlyph g = shape_emoji();
  EXPECT_NE(g.face, 0) << "from the fallback face";
  EXPECT_EQ(g.colour, 1) << "a colour glyph";
  int32_t w = 0;
  const Ink k = draw(20, 255, &w);
  EXPECT_EQ(w, (g.advance + 32) >> 6);
  EXPECT_EQ(w, SIZE) << "the width of one glyph (advance of one em)";
  EXPECT_GT(k.red, SIZE * SIZE / 8) << "red layer";
  EXPECT_GT(k.blue, SIZE * SIZE / 4) << "blue layer";
  EXPECT_EQ(k.light, 0) << "no white (monochrome) ink";
  EXPECT_LT(k.max_green, 40);
  // Red left, blue right; where they overlap the blue (later) layer shows.
  const int32_t overlap_x0 = 20 + SIZE * OVERLAP_LEFT / 1000, overlap_x1 = 20 + SIZE * OVERLAP_RIGHT / 1000;
  EXPECT_LE(k.red_x1, overlap_x0 + 1);
  EXPECT_LE(k.blue_x0, overlap_x0 + 1);
  const Pixel mid = at(frame(), (overlap_x0 + overlap_x1) / 2, (k.y0 + k.y1) / 2);
  EXPECT_GT(mid.b, 200);
  EXPECT_LT(mid.r, 40);
  // The ink is the design's box at the line's size.
  EXPECT_NEAR(k.x0, 20 + SIZE * INK_LEFT / 1000, 1);
  EXPECT_NEAR(k.x1 + 1, 20 + SIZE * INK_RIGHT / 1000, 1);
  EXPECT_NEAR(k.y1 - k.y0 + 1, SIZE * INK_TOP / 1000, 1);
  // The squares stand on the baseline: their last row is that of "H".
  clear();
  draw_text(u"H", 200, 10, 255);
  const Ink h = ink(frame());
  EXPECT_NEAR(k.y1, h.y1, 1) << "on the line's baseline";
}

// Scaled to the line's size, at every size.
TEST_F(ColourGlyphs, ColourGlyphFollowsTheLineSize) {
  LOAD_FACE("colour-test.ttf");
  const int32_t sizes[] = {16, 24, 48, 72};
  for (int32_t s : sizes) {
    SCOPED_TRACE(s);
    ASSERT_NO_FATAL_FAILURE(use_size(s));
    int32_t w = 0;
    const Ink k = draw(10, 255, &w);
    EXPECT_EQ(w, s);
    EXPECT_NEAR(k.x1 - k.x0 + 1, s * (INK_RIGHT - INK_LEFT) / 1000, 2);  // edges partly covered
    EXPECT_NEAR(k.y1 - k.y0 + 1, s * INK_TOP / 1000, 2);
    EXPECT_GT(k.red, 0);
    EXPECT_GT(k.blue, 0);
    EXPECT_EQ(k.light, 0);
  }
}

// The text's opacity scales the glyph's own alpha; outlined text draws no
// outline around a colour glyph (the edge colour, green, never shows).
TEST_F(ColourGlyphs, OpacityBlendsAndNoOutline) {
  LOAD_FACE("colour-test.ttf");
  int32_t w = 0;
  const Ink full = draw(20, 255, &w);
  const int32_t cx = 20 + SIZE * 250 / 1000, cy = (full.y0 + full.y1) / 2;  // inside the red square only
  const Pixel opaque = at(frame(), cx, cy);
  EXPECT_GE(opaque.a, 250);
  EXPECT_GT(opaque.r, 240);
  draw(20, 128, &w);
  const Pixel half = at(frame(), cx, cy);
  EXPECT_NEAR(half.a, 128, 3);
  EXPECT_NEAR(half.r, 128, 3) << "premultiplied by the opacity";
  EXPECT_LT(half.g, 10);

  edge = 1;
  for (int c = 0; c < 3; ++c) display_state.edge_rgb[c] = c == 1 ? 255 : 0;
  ASSERT_NO_FATAL_FAILURE(use_size(SIZE));
  const Ink edged = draw(20, 255, &w);
  EXPECT_LT(edged.max_green, 40) << "no outline drawn";
  EXPECT_GT(edged.red, SIZE * SIZE / 8);
  EXPECT_GT(edged.blue, SIZE * SIZE / 4);
  // A letter of the line is outlined as before: white inside green.
  clear();
  draw_text(u"H", 20, 10, 255);
  int outline = 0;
  for (int32_t y = 0; y < frame()->height; ++y)
    for (int32_t x = 0; x < frame()->width; ++x) {
      const Pixel p = at(frame(), x, y);
      outline += p.a > 200 && p.g > 200 && p.r < 40 && p.b < 40;
    }
  EXPECT_GT(outline, 0);
}

// A glyph of the colour face that has no colour layers (DirectWrite
// answers DWRITE_E_NOCOLOR) is drawn as any other face's glyph: grey, in
// the text's colour.
TEST_F(ColourGlyphs, GlyphWithoutLayersIsMonochrome) {
  LOAD_FACE("colour-test.ttf");
  const uint32_t text[] = {0x1F601};
  ShapedGlyph g[4];
  ASSERT_EQ(platform_shape_text(display_state.font, text, 1, g, 4), 1);
  EXPECT_NE(g[0].face, 0);
  clear();
  EXPECT_EQ(draw_text(u"\U0001F601", 20, 10, 255), SIZE);
  const Ink k = ink(frame());
  EXPECT_EQ(k.red + k.blue, 0);
  EXPECT_GT(k.light, SIZE * SIZE / 5) << "white ink, the text's colour";
  EXPECT_NEAR(k.x1 - k.x0 + 1, SIZE * 600 / 1000, 1);
  EXPECT_NEAR(k.y1 - k.y0 + 1, SIZE * 500 / 1000, 1);
  // Beside it, the face's colour glyph is still in colour.
  clear();
  draw_text(u"\U0001F601\U0001F600", 20, 10, 255);
  const Ink both = ink(frame());
  EXPECT_GT(both.red, SIZE * SIZE / 8);
  EXPECT_GT(both.light, SIZE * SIZE / 5);
}

// The same face without colour layers: the monochrome glyph of today.
class PlainFace : public ColourGlyphs {};
TEST_F(PlainFace, FaceWithoutColrIsMonochrome) {
  LOAD_FACE("plain-test.ttf");
  const ShapedGlyph g = shape_emoji();
  EXPECT_NE(g.face, 0);
  EXPECT_EQ(g.colour, 0);
  int32_t w = 0;
  const Ink k = draw(20, 255, &w);
  EXPECT_EQ(w, SIZE);
  EXPECT_EQ(k.red + k.blue, 0);
  EXPECT_GT(k.light, SIZE * SIZE / 4) << "white ink, the text's colour";
  EXPECT_NEAR(k.x1 - k.x0 + 1, SIZE * (INK_RIGHT - INK_LEFT) / 1000, 1);
}

// Run with dwrite.dll switched off (WINEDLLOVERRIDES): the program starts
// and draws the colour face's glyph monochrome.
TEST(WithoutDirectWrite, ColourFaceIsMonochrome) {
  const char* expect = getenv("QM_EXPECT_NO_DIRECTWRITE");
  if (!expect || strcmp(expect, "1") != 0) GTEST_SKIP() << "runs with dwrite.dll switched off";
  char system[MAX_PATH];
  const UINT n = GetSystemDirectoryA(system, MAX_PATH);
  ASSERT_GT(n, 0u);
  ASSERT_EQ(LoadLibraryA((std::string(system, n) + "\\dwrite.dll").c_str()), nullptr)
      << "dwrite.dll is switched off";
  reset_display_state();
  reset_surface_state();
  set_glyph_source(nullptr);
  for (int c = 0; c < 3; ++c) display_state.text_rgb[c] = 255;
  ASSERT_TRUE(create_surface(0, 400, 200));
  const std::string path = font_file("colour-test.ttf");
  ASSERT_GT(AddFontResourceExA(path.c_str(), FR_PRIVATE, nullptr), 0);
  make_font("MS UI Gothic", SIZE, 0);
  ASSERT_NE(display_state.font, nullptr);
  const uint32_t text[] = {EMOJI_POINT};
  ShapedGlyph g[4];
  ASSERT_EQ(platform_shape_text(display_state.font, text, 1, g, 4), 1);
  EXPECT_NE(g[0].face, 0);
  EXPECT_EQ(g[0].colour, 0);
  FrameBuffer* fb = display_state.frame_buffer.load();
  memset(fb->pixels, 0, size_t(fb->width) * fb->height * 4);
  EXPECT_EQ(draw_text(EMOJI, 20, 10, 255), SIZE);
  const Ink k = ink(fb);
  EXPECT_EQ(k.red + k.blue, 0);
  EXPECT_GT(k.light, SIZE * SIZE / 4);
  reset_surface_state();
  RemoveFontResourceExA(path.c_str(), FR_PRIVATE, nullptr);
}

}  // namespace
