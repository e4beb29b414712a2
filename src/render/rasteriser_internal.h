#pragma once
// The rasteriser's parts, for its tests, the layouts' tests and the
// benchmarks: the glyph cache's entries, the colouring and blending steps
// of draw_text, and the glyph source's replacement.
#include "render/rasteriser.h"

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
// The same, only the frame rows [row_begin, row_end), as a strip of a
// batch blends them: all of the glyph's rows in the strip at once.
void blit_glyph_strip(const GlyphEntry* entry, int32_t x, int32_t y, int32_t opacity,
                      int32_t row_begin, int32_t row_end);

// The blend's form: 1 = AVX2 where the processor has it, 0 = SSE2 (or the
// plain loop where there is no SSE2); answers 1 when AVX2 is now used. By
// default the processor decides, and QM_BLEND=sse2 keeps SSE2.
int set_glyph_blend(int avx2);

// How many of the started helper threads a frame may use (0 = the frame's
// own thread alone); benchmarks and tests compare the two.
void set_band_threads(int32_t n);

// Replaces the platform's glyph source (tests); null puts it back.
// Every text drawn through a replaced source is plain.
typedef uint32_t (*GlyphSourceFn)(uint32_t code, GlyphMetrics* metrics,
                                  uint32_t size, uint8_t* buffer);
void set_glyph_source(GlyphSourceFn source);
