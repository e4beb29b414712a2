#pragma once
// Glyph source: the overlay font and its anti-aliased glyph bitmaps.
//   platform_font_create   : a font of `size` pixels character height
//   platform_font_height   : its text-metric line height
//   platform_glyph_bitmap  : one character's grey bitmap and metrics
//   platform_font_destroy  : release one font
//   platform_glyph_close   : release the source itself (display stop)
//
// A bitmap holds one byte per pixel, levels 0..64 (64 = fully covered),
// rows top to bottom, each row padded to a multiple of 4 bytes.
#include <cstdint>

struct GlyphFont;  // one font, selected for glyph requests

// What a glyph request gives besides the bitmap.
struct GlyphMetrics {
  uint32_t black_box_x;  // width of the inked box in pixels
  uint32_t black_box_y;  // height of the inked box
  int32_t origin_x;      // left of the box relative to the pen
  int32_t origin_y;      // top of the box above the baseline
  int32_t cell_inc_x;    // horizontal pen advance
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

// One character's glyph. With size 0 (buffer may be null) answers the
// number of bytes of the bitmap, 0 for a glyph without pixels (a blank), or
// GLYPH_FAILED, and fills `metrics`. With a buffer of `size` bytes, also
// fills the buffer when the bitmap fits, answering the same count, or
// GLYPH_FAILED when it does not. A null font answers GLYPH_FAILED.
uint32_t platform_glyph_bitmap(GlyphFont* font, char16_t code,
                               GlyphMetrics* metrics, uint32_t size,
                               uint8_t* buffer);

// The family name of the face actually used (after any substitution).
const char* platform_font_family(GlyphFont* font);

// The system's own handle of the font, for the input box: an HFONT on
// Windows, an FT_Face on Linux.
uintptr_t platform_font_native(GlyphFont* font);
