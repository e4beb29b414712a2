#pragma once
// The glyph rasteriser: the one routine that draws and measures text.
//   draw_text(text, x, y, opacity) : draw at pen (x, y = top of the line);
//                                    answers the width in pixels; with
//                                    opacity 0 or less only measures
//   reset_glyph_cache(line_height) : empty the cache for a new font
//   begin_glyph_batch(fill, ctx)   : from here on draw_text queues its
//                                    blends; the frame is not touched yet
//   finish_glyph_batch()           : strip by strip, fill(ctx, y0, y1) the
//                                    rows [y0, y1) and blend the queued
//                                    glyphs that cover them, in the order
//                                    they were drawn (the same pixels as
//                                    filling first and blending at once)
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
  GLYPH_BITMAP_BYTES = 65536,    // the largest bitmap taken from the source
  GLYPH_ENTRY_HEADER_BYTES = 20, // allowance for each entry's header
};

int32_t draw_text(const char16_t* text, int32_t x, int32_t y, int32_t opacity);

void reset_glyph_cache(int32_t line_height);

typedef void (*BatchFillFn)(void* context, int32_t row_begin, int32_t row_end);
void begin_glyph_batch(BatchFillFn fill, void* context);
void finish_glyph_batch();
