#pragma once
// Colour glyphs on Windows: the layers of a face's COLR/CPAL glyph, as
// DirectWrite's colour glyph runs give them
// (IDWriteFactory2::TranslateColorGlyphRun), each rasterised to grey
// coverage by a glyph run analysis and laid over the ones below it in the
// layer's colour. dwrite.dll and DWriteCreateFactory are looked up at run
// time: where the system has neither (or no IDWriteFactory2), every call
// answers "none" and the glyph source draws monochrome through GDI.
//   colour_glyphs_available : 1 when colour glyph runs can be had
//   colour_face_of_dc       : the DirectWrite face of the DC's font
//   colour_face_release     : release one such face
//   colour_glyph_bitmap     : one glyph's colour bitmap and metrics
//   colour_glyphs_close     : release the factory (no face left)
#include <windows.h>

#include <cstdint>

#include "platform/glyphs.h"

int colour_glyphs_available();

// The DirectWrite face of the font selected in `dc`, or null.
void* colour_face_of_dc(HDC dc);

void colour_face_release(void* face);

// The answer of colour_glyph_bitmap for a glyph that has no colour layers
// (DWRITE_E_NOCOLOR) or cannot be drawn in colour: draw it through GDI.
const uint32_t COLOUR_NONE = 0xFFFFFFFEu;

// Glyph `glyph` of `face` at `em` pixels a em, its layers composed. Fills
// the box and origins of `metrics` (and colour = 1; the advance is left as
// it is) and answers as platform_glyph_bitmap does: the bitmap's bytes
// (four a pixel: blue, green, red, alpha, not premultiplied), 0 for a
// glyph without ink, GLYPH_FAILED when `size` is too small; COLOUR_NONE
// when it has no colour layers. The size request and the bitmap request
// come in pairs: the last glyph composed is kept for the second.
uint32_t colour_glyph_bitmap(void* face, float em, uint16_t glyph, GlyphMetrics* metrics, uint32_t size,
                             uint8_t* buffer);

void colour_glyphs_close();
