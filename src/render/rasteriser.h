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
//   glyph_batch_repeats()          : 1 when the batch holds exactly the
//                                    blits of the batch finished last
//   finish_glyph_batch_changes(...) : finish_glyph_batch over the pixels
//                                    that the last batch or this one
//                                    covers alone, marking the cells that
//                                    changed (see below)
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
#include "platform/present.h"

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

typedef void (*BatchFillFn)(void* context, int32_t row_begin, int32_t row_end);
void begin_glyph_batch(BatchFillFn fill, void* context);
void finish_glyph_batch();

// Partial frames. While a batch is open every glyph it draws keeps the
// box of frame pixels it covers (up to 16384 boxes a batch).
struct DamageMap;
// The same blits (entries with the same keys, pens and opacities) in the
// same order as the last finished batch, the cache not emptied between,
// neither batch blended at once (a spill): the frame's glyph pixels are
// the ones that batch drew.
int glyph_batch_repeats();
// Finishes the batch over a frame that holds what the last finished batch
// composed (its glyphs over `background`, nothing changed since), drawing
// only what may change: the cells (those of `changes`, at most 16 pixels
// high) that the last batch's glyphs, the `refill` rectangles (pixels of
// something else that may have to go back to the background, such as a
// border) or this batch's glyphs touch. With `compare` those cells are
// composed strip by strip in a scratch of the thread, from the background
// up, compared with the frame, and copied into it where they differ;
// `changes` (cleared by the caller for this frame) gets every cell that
// differed. Without, the last batch's boxes and the refill rectangles are
// filled in the frame and this batch's glyphs blended over them, and
// `changes` gets every cell touched. A batch that repeats the last one
// draws nothing. Answers 1 so; 0 when the batch went to the whole frame
// instead (it was blended at once, a spill, or the last batch had more
// boxes than are kept), as finish_glyph_batch with the row fill given to
// begin_glyph_batch, `changes` left alone.
// `paint` rectangles (a value each, in order, clipped to the frame) are
// put over the glyphs of the cells compared, as the caller draws them over
// the whole frame afterwards (the border), so that the compare sees the
// pixels the frame ends with.
struct PaintRect {
  PresentRect rect;
  uint32_t value;
};
int finish_glyph_batch_changes(const PresentRect* refill, int32_t refill_count,
                               const PaintRect* paint, int32_t paint_count,
                               uint32_t background, int compare, DamageMap* changes);
// 1 when a glyph was blended outside any batch since the last call (a
// test's or a benchmark's draw_text): the frame holds pixels no batch knows.
int take_drawn_outside();

// Starts, once, the helper threads that blend the strips of frames with
// many glyphs beside the frame's own thread (create_surface calls it; it
// allocates, so never on the frame path). Without it every strip runs on
// the caller's thread.
void start_band_threads();
