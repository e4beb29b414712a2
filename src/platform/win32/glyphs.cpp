// Glyph source on Windows: a GDI font selected into its own memory DC,
// glyphs from GetGlyphOutlineW as 65-level grey bitmaps.
#include "platform/glyphs.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

struct GlyphFont {
  HFONT font;
  int32_t height;
  char family[LF_FACESIZE];
};

namespace {

HDC font_dc = nullptr;
HGDIOBJ original_font = nullptr;  // what the DC held before our first font
GlyphFont* selected = nullptr;

int select_font(GlyphFont* font) {
  if (selected == font) return 1;
  HGDIOBJ previous = SelectObject(font_dc, font->font);
  if (!previous || previous == HGDI_ERROR) return 0;
  if (!original_font) original_font = previous;
  selected = font;
  return 1;
}

}  // namespace

GlyphFont* platform_font_create(const char* face, int32_t size) {
  if (!face) face = "";
  if (!font_dc) {
    font_dc = CreateCompatibleDC(nullptr);
    if (!font_dc) return nullptr;
  }
  HFONT handle = CreateFontA(-size, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEVICE_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, 0, face);
  if (!handle) return nullptr;
  GlyphFont* font = static_cast<GlyphFont*>(calloc(1, sizeof(GlyphFont)));
  if (!font) {
    DeleteObject(handle);
    return nullptr;
  }
  font->font = handle;
  if (!select_font(font)) {
    DeleteObject(handle);
    free(font);
    return nullptr;
  }
  TEXTMETRICA tm;
  font->height = GetTextMetricsA(font_dc, &tm) ? tm.tmHeight : 0;
  if (GetTextFaceA(font_dc, sizeof font->family, font->family) <= 0) font->family[0] = 0;
  return font;
}

void platform_font_destroy(GlyphFont* font) {
  if (!font) return;
  if (selected == font) {
    // A font cannot be deleted while a DC holds it.
    SelectObject(font_dc, original_font ? original_font : GetStockObject(SYSTEM_FONT));
    selected = nullptr;
  }
  DeleteObject(font->font);
  free(font);
}

void platform_glyph_close() {
  if (!font_dc) return;
  if (original_font) SelectObject(font_dc, original_font);
  DeleteDC(font_dc);
  font_dc = nullptr;
  original_font = nullptr;
  selected = nullptr;
}

int32_t platform_font_height(GlyphFont* font) { return font ? font->height : 0; }

uint32_t platform_glyph_bitmap(GlyphFont* font, char16_t code, GlyphMetrics* metrics,
                               uint32_t size, uint8_t* buffer) {
  if (!font || !font_dc || !select_font(font)) return GLYPH_FAILED;
  MAT2 identity;
  memset(&identity, 0, sizeof identity);
  identity.eM11.value = 1;
  identity.eM22.value = 1;
  GLYPHMETRICS gm;
  memset(&gm, 0, sizeof gm);
  DWORD answer = GetGlyphOutlineW(font_dc, code, GGO_GRAY8_BITMAP, &gm,
                                  buffer ? size : 0, buffer ? buffer : nullptr, &identity);
  metrics->black_box_x = gm.gmBlackBoxX;
  metrics->black_box_y = gm.gmBlackBoxY;
  metrics->origin_x = gm.gmptGlyphOrigin.x;
  metrics->origin_y = gm.gmptGlyphOrigin.y;
  metrics->cell_inc_x = gm.gmCellIncX;
  if (answer == GDI_ERROR) return GLYPH_FAILED;
  return answer;
}

const char* platform_font_family(GlyphFont* font) { return font ? font->family : ""; }

uintptr_t platform_font_native(GlyphFont* font) {
  return font ? reinterpret_cast<uintptr_t>(font->font) : 0;
}
