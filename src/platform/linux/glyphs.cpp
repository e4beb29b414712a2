// Glyph source on Linux: fontconfig finds the face, FreeType renders it.
#include "platform/glyphs.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <stdlib.h>
#include <string.h>

// What the font has already rendered: the answer and bitmap of each unit
// asked for, so that a glyph asked again (the rasteriser asks again for
// every blank and for every glyph its cache has let go) is copied, not
// rendered. Found by a hash of the unit and a short probe; the bitmaps go one
// after the other into a fixed pool, which starts afresh (with every memo)
// when it is full.
enum {
  GLYPH_MEMO_SLOTS = 4096,  // a power of two
  GLYPH_MEMO_PROBE = 8,
  GLYPH_MEMO_POOL_BYTES = 2 * 1024 * 1024,
};

struct GlyphMemo {
  uint32_t code_plus_one;  // 0: nothing kept here
  uint32_t bytes;          // the answer: 0 for a blank, else the bitmap's size
  uint32_t offset;         // of the bitmap in the pool
  GlyphMetrics metrics;
};

struct GlyphFont {
  FT_Face face;
  int32_t height;
  char family[128];
  uint32_t loaded_code;  // the unit whose glyph the face's slot holds
  int loaded;
  GlyphMemo memo[GLYPH_MEMO_SLOTS];
  uint32_t pool_used;
  uint8_t pool[GLYPH_MEMO_POOL_BYTES];
};

namespace {

FT_Library library = nullptr;
int fontconfig_ready = 0;

int family_is(FcPattern* match, const char* face) {
  FcChar8* family = nullptr;
  for (int n = 0; FcPatternGetString(match, FC_FAMILY, n, &family) == FcResultMatch; ++n) {
    if (FcStrCmpIgnoreCase(family, reinterpret_cast<const FcChar8*>(face)) == 0) return 1;
  }
  return 0;
}

// The best match for the pattern; null when fontconfig has no font at all.
FcPattern* match_font(const char* face, int japanese) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return nullptr;
  if (face[0]) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face));
  if (japanese) FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  return match;
}

// The Windows Japanese faces that Linux does not have, each with the
// installed faces that stand in for it, best first: the proportional ones
// for the proportional faces ("MS UI Gothic", the default, and "MS
// PGothic"), fixed-width ones for "MS Gothic". The IPA faces come first:
// their metrics follow the Windows faces'.
struct FaceStandIn {
  const char* windows_face;
  const char* installed[3];
};
const FaceStandIn stand_ins[] = {
    {"MS UI Gothic", {"IPAPGothic", "Noto Sans CJK JP", nullptr}},
    {"MS PGothic", {"IPAPGothic", "Noto Sans CJK JP", nullptr}},
    {"ＭＳ Ｐゴシック", {"IPAPGothic", "Noto Sans CJK JP", nullptr}},
    {"MS Gothic", {"IPAGothic", "Noto Sans Mono CJK JP", nullptr}},
    {"ＭＳ ゴシック", {"IPAGothic", "Noto Sans Mono CJK JP", nullptr}},
};

// The first installed stand-in of a Windows face; null when `face` is none
// of them or none of its stand-ins is installed.
FcPattern* match_stand_in(const char* face) {
  for (const FaceStandIn& s : stand_ins) {
    if (FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(face),
                           reinterpret_cast<const FcChar8*>(s.windows_face)) != 0)
      continue;
    for (int i = 0; i < 3 && s.installed[i]; ++i) {
      FcPattern* match = match_font(s.installed[i], 0);
      if (match && family_is(match, s.installed[i])) return match;
      if (match) FcPatternDestroy(match);
    }
    return nullptr;
  }
  return nullptr;
}

// Opens the face named `face`; a Windows Japanese face that is not
// installed gives its stand-in, any other face that is not installed (or
// no name) the best gothic face for Japanese text.
FT_Face open_face(const char* face, char* family, size_t family_size) {
  if (!fontconfig_ready) {
    if (!FcInit()) return nullptr;
    fontconfig_ready = 1;
  }
  FcPattern* match = face[0] ? match_font(face, 0) : nullptr;
  if (match && !family_is(match, face)) {
    FcPatternDestroy(match);
    match = nullptr;
  }
  if (!match && face[0]) match = match_stand_in(face);
  if (!match) match = match_font(face, 1);
  if (!match) return nullptr;
  FT_Face opened = nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    if (FT_New_Face(library, reinterpret_cast<const char*>(file), index, &opened) != 0)
      opened = nullptr;
  }
  FcChar8* name = nullptr;
  family[0] = 0;
  if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) {
    strncpy(family, reinterpret_cast<const char*>(name), family_size - 1);
    family[family_size - 1] = 0;
  }
  FcPatternDestroy(match);
  return opened;
}

int32_t scaled(int32_t units, int32_t size, int32_t em) {
  if (em <= 0) return 0;
  int64_t v = static_cast<int64_t>(units) * size;
  return static_cast<int32_t>(v >= 0 ? (v + em / 2) / em : -((-v + em / 2) / em));
}

// The text-metric height as Windows gives it: the OS/2 table's Windows
// ascent and descent scaled to the character height; faces without that
// table fall back to FreeType's line metrics.
int32_t text_metric_height(FT_Face face, int32_t size) {
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 && os2->version != 0xFFFF && (os2->usWinAscent || os2->usWinDescent)) {
    return scaled(os2->usWinAscent, size, face->units_per_EM) +
           scaled(os2->usWinDescent, size, face->units_per_EM);
  }
  return static_cast<int32_t>((face->size->metrics.ascender - face->size->metrics.descender + 32) >> 6);
}

// The character height for a size of 0 (the system's default font size).
const int32_t DEFAULT_SIZE = 16;

}  // namespace

GlyphFont* platform_font_create(const char* face, int32_t size) {
  if (!face) face = "";
  if (size <= 0) size = DEFAULT_SIZE;
  if (!library && FT_Init_FreeType(&library) != 0) {
    library = nullptr;
    return nullptr;
  }
  GlyphFont* font = static_cast<GlyphFont*>(calloc(1, sizeof(GlyphFont)));
  if (!font) return nullptr;
  font->face = open_face(face, font->family, sizeof font->family);
  if (!font->face || FT_Set_Pixel_Sizes(font->face, 0, static_cast<FT_UInt>(size)) != 0) {
    platform_font_destroy(font);
    return nullptr;
  }
  font->height = text_metric_height(font->face, size);
  return font;
}

void platform_font_destroy(GlyphFont* font) {
  if (!font) return;
  if (font->face) FT_Done_Face(font->face);
  free(font);
}

void platform_glyph_close() {
  if (library) FT_Done_FreeType(library);
  library = nullptr;
}

int32_t platform_font_height(GlyphFont* font) { return font ? font->height : 0; }

namespace {

// Renders `code` with FreeType; answers as platform_glyph_bitmap does.
uint32_t render_glyph(GlyphFont* font, char16_t code, GlyphMetrics* metrics, uint32_t size,
                      uint8_t* buffer) {
  FT_Face face = font->face;
  // The size request and the bitmap request come in pairs: render once.
  if (!font->loaded || font->loaded_code != code) {
    font->loaded = 0;
    FT_UInt index = FT_Get_Char_Index(face, code);
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) return GLYPH_FAILED;
    if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
      return GLYPH_FAILED;
    font->loaded = 1;
    font->loaded_code = code;
  }
  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bm = slot->bitmap;
  metrics->black_box_x = bm.width;
  metrics->black_box_y = bm.rows;
  metrics->origin_x = slot->bitmap_left;
  metrics->origin_y = slot->bitmap_top;
  metrics->cell_inc_x = static_cast<int32_t>((slot->advance.x + 32) >> 6);
  if (bm.width == 0 || bm.rows == 0) return 0;
  if (bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.pixel_mode != FT_PIXEL_MODE_MONO)
    return GLYPH_FAILED;
  const uint32_t pitch = (bm.width + 3u) & ~3u;
  const uint64_t bytes = static_cast<uint64_t>(pitch) * bm.rows;
  if (bytes >= GLYPH_FAILED) return GLYPH_FAILED;
  if (size == 0 || !buffer) return static_cast<uint32_t>(bytes);
  if (bytes > size) return GLYPH_FAILED;
  for (uint32_t i = 0; i < bm.rows; ++i) {
    const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(i) * bm.pitch;
    uint8_t* dst = buffer + static_cast<size_t>(i) * pitch;
    for (uint32_t j = 0; j < bm.width; ++j) {
      uint32_t v;
      if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
        v = (src[j] * 64u + 127u) / 255u;
      else
        v = (src[j >> 3] >> (7 - (j & 7))) & 1 ? 64u : 0u;
      dst[j] = static_cast<uint8_t>(v);
    }
    for (uint32_t j = bm.width; j < pitch; ++j) dst[j] = 0;
  }
  return static_cast<uint32_t>(bytes);
}

// The memo of `code`, made now if there is none; null when the glyph
// cannot be kept (a failure, or a bitmap larger than the whole pool).
const GlyphMemo* memo_of(GlyphFont* font, char16_t code) {
  const uint32_t key = static_cast<uint32_t>(code) + 1;
  const uint32_t home = (key * 2654435761u) >> 20;  // 12 bits: 0..4095
  GlyphMemo* m = &font->memo[home];
  for (uint32_t i = 0; i < GLYPH_MEMO_PROBE; ++i) {
    GlyphMemo* p = &font->memo[(home + i) & (GLYPH_MEMO_SLOTS - 1)];
    if (p->code_plus_one == key) return p;
    if (p->code_plus_one == 0) {
      m = p;  // the first free place on the probe
      break;
    }
  }
  GlyphMetrics metrics = {};
  const uint32_t bytes = render_glyph(font, code, &metrics, 0, nullptr);
  if (bytes == GLYPH_FAILED || bytes > GLYPH_MEMO_POOL_BYTES) return nullptr;
  if (bytes > GLYPH_MEMO_POOL_BYTES - font->pool_used) {
    memset(font->memo, 0, sizeof font->memo);
    font->pool_used = 0;
    m = &font->memo[home];
  }
  if (bytes > 0 && render_glyph(font, code, &metrics, bytes, font->pool + font->pool_used) != bytes)
    return nullptr;
  m->code_plus_one = key;
  m->bytes = bytes;
  m->offset = font->pool_used;
  m->metrics = metrics;
  font->pool_used += bytes;
  return m;
}

}  // namespace

uint32_t platform_glyph_bitmap(GlyphFont* font, char16_t code, GlyphMetrics* metrics,
                               uint32_t size, uint8_t* buffer) {
  if (!font || !font->face) return GLYPH_FAILED;
  const GlyphMemo* m = memo_of(font, code);
  if (!m) return render_glyph(font, code, metrics, size, buffer);
  *metrics = m->metrics;
  if (m->bytes == 0 || size == 0 || !buffer) return m->bytes;
  if (m->bytes > size) return GLYPH_FAILED;
  memcpy(buffer, font->pool + m->offset, m->bytes);
  return m->bytes;
}

const char* platform_font_family(GlyphFont* font) { return font ? font->family : ""; }

uintptr_t platform_font_native(GlyphFont* font) {
  return font ? reinterpret_cast<uintptr_t>(font->face) : 0;
}
