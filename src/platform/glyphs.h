#pragma once
// Glyph source: the overlay font and its anti-aliased glyph bitmaps.
//   platform_font_create   : a font of `size` pixels character height
//   platform_font_height   : its text-metric line height
//   platform_glyph_bitmap  : one character's grey bitmap and metrics
//   platform_shape_text    : glyphs of a text that needs more than its
//                            characters one by one (other faces, marks,
//                            right-to-left runs, emoji sequences)
//   platform_shaped_bitmap : one such glyph's bitmap (grey or colour)
//   platform_font_destroy  : release one font
//   platform_glyph_close   : release the source itself (display stop)
//
// A bitmap holds one byte per pixel, levels 0..64 (64 = fully covered),
// rows top to bottom, each row padded to a multiple of 4 bytes. A colour
// glyph's bitmap holds four bytes per pixel (blue, green, red, alpha, not
// premultiplied), rows width * 4 bytes apart.
#include <cstdint>

struct GlyphFont;  // one font, selected for glyph requests

// What a glyph request gives besides the bitmap.
struct GlyphMetrics {
  uint32_t black_box_x;  // width of the inked box in pixels
  uint32_t black_box_y;  // height of the inked box
  int32_t origin_x;      // left of the box relative to the pen
  int32_t origin_y;      // top of the box above the baseline
  int32_t cell_inc_x;    // horizontal pen advance
  uint32_t colour;       // 1: a colour bitmap (four bytes a pixel)
};

// The answer of a glyph request that cannot be had.
const uint32_t GLYPH_FAILED = 0xFFFFFFFFu;

// Makes a font of the face `face` (a narrow, zero-terminated name) whose
// character height (em size) is `size` pixels; 0 asks for the system's
// default size. A face that the system does not have is replaced by a
// substitute: on Linux always a gothic face that can show Japanese text,
// on Windows the one GDI chooses. Answers null only when no font at all
// can be made.
GlyphFont* platform_font_create(const char* face, int32_t size);

// Releases a font made by platform_font_create; null is ignored.
void platform_font_destroy(GlyphFont* font);

// Releases what the source keeps between fonts (the font device context,
// the font library). A later platform_font_create makes them again.
void platform_glyph_close();

// The font's text-metric height in pixels (ascent plus descent).
int32_t platform_font_height(GlyphFont* font);

// One code point's glyph from the font's own face. With size 0 (buffer may be null) answers the
// number of bytes of the bitmap, 0 for a glyph without pixels (a blank), or
// GLYPH_FAILED, and fills `metrics`. With a buffer of `size` bytes, also
// fills the buffer when the bitmap fits, answering the same count, or
// GLYPH_FAILED when it does not. A null font answers GLYPH_FAILED.
uint32_t platform_glyph_bitmap(GlyphFont* font, uint32_t code,
                               GlyphMetrics* metrics, uint32_t size,
                               uint8_t* buffer);

// 1 when the font's own face has a glyph for the code point.
int platform_font_has(GlyphFont* font, uint32_t code);

// One glyph of a shaped text, in visual order (left to right).
struct ShapedGlyph {
  uint32_t glyph;    // glyph id in its face
  uint16_t face;     // 0: the font's own face, else one of its fallbacks
  uint16_t colour;   // 1: the face draws it in colour
  int32_t advance;   // pen advance, 1/64 pixel
  int32_t offset_x;  // from the pen, 1/64 pixel, right
  int32_t offset_y;  // from the baseline, 1/64 pixel, up
};

// Shapes the code points text[0, n) as one line: each character from the
// font's own face or, when it lacks it, the first installed face that has
// it; runs in the order of the bidirectional algorithm (the paragraph's
// direction from its first strong character); marks, joining scripts and
// emoji sequences shaped. A character that no face has gives the own
// face's missing-glyph box, once. Answers the glyphs written (at most
// `capacity`), 0 when nothing could be shaped.
int32_t platform_shape_text(GlyphFont* font, const uint32_t* text, int32_t n, ShapedGlyph* out,
                            int32_t capacity);

// The bitmap of glyph `glyph` of face `face` (as platform_shape_text named
// them), scaled to the font's size, answered as platform_glyph_bitmap
// answers; metrics->colour tells a colour bitmap from a grey one.
uint32_t platform_shaped_bitmap(GlyphFont* font, uint32_t face, uint32_t glyph,
                                GlyphMetrics* metrics, uint32_t size, uint8_t* buffer);

// The family name of the face actually used (after any substitution).
const char* platform_font_family(GlyphFont* font);

// The system's own handle of the font, for the input box: an HFONT on
// Windows, an FT_Face on Linux.
uintptr_t platform_font_native(GlyphFont* font);
