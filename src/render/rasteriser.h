#pragma once
// The glyph rasteriser: the one routine that draws and measures text.
//   draw_text(text, x, y, opacity) : draw at pen (x, y = top of the line);
//                                    answers the width in pixels; with
//                                    opacity 0 or less only measures
//   reset_glyph_cache(line_height) : empty the cache for a new font
//
// draw_text reads the UTF-16 text as code points (a lone surrogate is
// U+FFFD). A text that is plain (left to right, no marks or joiners,
// nothing outside the basic plane, every character in the font's own face)
// is drawn character by character; any other text is shaped by the glyph
// source (fallback faces, colour emoji, marks, right-to-left runs, emoji
// sequences) and drawn glyph by glyph; its shaping is kept in a fixed
// store of shaped texts, so that a text on screen is shaped once.
//
// It reads, from display_state: font (the glyph source's font),
// line_height, edge_width (0 = plain text, anything else = text with a
// one-pixel outline), text_rgb, edge_rgb and frame_buffer. Everything runs
// under display_lock. Nothing is allocated: the cache, the glyph bitmap
// buffer and the frame are fixed storage.
#include <cstdint>

#include "platform/glyphs.h"

enum {
  GLYPH_CACHE_BYTES = 4194304,   // the whole cache block
  GLYPH_BITMAP_BYTES = 65536,    // the largest bitmap of a plain character
  SHAPED_BITMAP_BYTES = 262144,  // the largest of a shaped glyph (colour too)
  GLYPH_ENTRY_HEADER_BYTES = 20, // allowance for each entry's header
  SHAPED_TEXTS = 64,             // shaped texts kept
  SHAPED_TEXT_UNITS = 160,       // the longest text kept (units, with the zero)
  SHAPED_TEXT_GLYPHS = 256,      // glyphs kept per text
  TEXT_POINTS = 1024,            // the most code points drawn of one text
};

// Cache keys of shaped glyphs: this bit, the colour nature, the face and
// the glyph id; a plain character's key is its code point.
const uint32_t GLYPH_KEY_SHAPED = 0x80000000u;
inline uint32_t shaped_glyph_key(uint32_t face, uint32_t glyph, uint32_t colour) {
  return GLYPH_KEY_SHAPED | (colour ? 0x20000000u : 0u) | ((face & 0xFFu) << 21) | (glyph & 0x1FFFFFu);
}

int32_t draw_text(const char16_t* text, int32_t x, int32_t y, int32_t opacity);

void reset_glyph_cache(int32_t line_height);

// ---------------------------------------------------------------------------
// The parts of draw_text, for the layouts' tests and the rasteriser's own.

// One cache entry; its pixels (width * height, four bytes each: blue,
// green, red, alpha, not premultiplied) follow the header.
struct GlyphEntry {
  uint32_t code;      // the key: code point or shaped_glyph_key; 0 = empty
  uint32_t last_use;  // use_counter of the last lookup that found or claimed it
  int16_t origin_x;
  int16_t origin_y;
  int16_t width;
  int16_t height;
  int16_t advance;
  int16_t reserved;
};
static_assert(sizeof(GlyphEntry) == GLYPH_ENTRY_HEADER_BYTES,
              "the header fills its allowance");

uint8_t* glyph_entry_pixels(GlyphEntry* entry);

int32_t glyph_cell_side();        // max(line_height, 30) + 2
int32_t glyph_cell_capacity();    // side * side * 4
int32_t glyph_entry_count();      // 4 MiB / (capacity + 20)
uint32_t glyph_use_counter();
GlyphEntry* glyph_entry_at(int32_t index);

// Finds the entry of `code` (*hit = 1, last_use refreshed) or claims the
// victim (*hit = 0, emptied, last_use = use_counter).
GlyphEntry* lookup_glyph(uint32_t code, int* hit);

// 1 when draw_text takes the text character by character.
int text_is_plain(const char16_t* text);

// How many times the glyph source was asked to shape a text since the
// last reset of the cache.
uint32_t shaping_requests();

// Colour a bitmap of levels 0..64 (rows (width + 3) & ~3 bytes apart) into
// the entry, whose width and height hold the black box: plain in text_rgb,
// or edged with an outline in edge_rgb (the entry grows by 2 each way).
void colour_plain(GlyphEntry* entry, const uint8_t* bitmap);
void colour_edged(GlyphEntry* entry, const uint8_t* bitmap);

// Blends the entry into the frame with its origin at pen (x, y).
void blit_glyph(const GlyphEntry* entry, int32_t x, int32_t y, int32_t opacity);

// Replaces the platform's glyph source (tests); null puts it back.
// Every text drawn through a replaced source is plain.
typedef uint32_t (*GlyphSourceFn)(uint32_t code, GlyphMetrics* metrics,
                                  uint32_t size, uint8_t* buffer);
void set_glyph_source(GlyphSourceFn source);
