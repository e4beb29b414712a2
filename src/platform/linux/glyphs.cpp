// Glyph source on Linux: fontconfig finds the face and, for characters it
// lacks, the faces that have them; FreeType renders (colour emoji with
// FT_LOAD_COLOR); HarfBuzz shapes and FriBidi orders the texts that need it.
#include "platform/glyphs.h"

#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <ft2build.h>
#include <hb-ft.h>
#include <hb.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "platform/glyph_text.h"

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

enum {
  SHAPE_FACES = 48,         // the own face and the fallbacks opened for it
  SHAPE_POINTS = 1024,      // the longest text shaped at once
  SHAPE_RUNS = 256,         // runs of one level, face and script
  CHAR_FACE_SLOTS = 1024,   // a power of two: the face chosen per character
};

// One face glyphs are drawn from: the own face (index 0) or a fallback.
struct ShapeFace {
  FT_Face face;        // null: not opened (yet)
  hb_font_t* shaper;
  int source;          // its place in the fallback list; -1 the own face
  int colour;          // a colour face: FT_LOAD_COLOR
  int32_t strike;      // a bitmap face's strike height in pixels, scaled to
                       // the font's line height; 0 for an outline face
};

struct CharFace {
  uint32_t code_plus_one;  // 0: nothing kept
  int32_t face;            // -1: no face has it
  int32_t emoji;
};

struct ShapeRun {
  int32_t start, length, face, level;
  hb_script_t script;
};

struct GlyphFont {
  FT_Face face;
  int32_t height;
  int32_t size;
  char family[128];
  uint32_t loaded_code;  // the memo key whose glyph the face's slot holds
  int loaded;
  FcFontSet* fallbacks;  // fontconfig's sorted list for the face
  ShapeFace faces[SHAPE_FACES];
  int32_t face_count;
  CharFace char_faces[CHAR_FACE_SLOTS];
  hb_buffer_t* buffer;
  int32_t point_face[SHAPE_POINTS];
  hb_script_t point_script[SHAPE_POINTS];
  FriBidiCharType types[SHAPE_POINTS];
  FriBidiBracketType brackets[SHAPE_POINTS];
  FriBidiLevel levels[SHAPE_POINTS];
  ShapeRun runs[SHAPE_RUNS];
  int32_t run_order[SHAPE_RUNS];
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

namespace {

const uint32_t SHAPED_KEY = 0x80000000u;  // memo keys of a face's glyph ids

uint32_t shaped_key(uint32_t face, uint32_t glyph) {
  return SHAPED_KEY | (face << 21) | (glyph & 0x1FFFFFu);
}

// Opens fallback `source` of the list as face slot `slot` at the font's size.
int open_fallback(GlyphFont* font, int source, ShapeFace* slot) {
  FcPattern* p = font->fallbacks->fonts[source];
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) return 0;
  FcPatternGetInteger(p, FC_INDEX, 0, &index);
  FT_Face face = nullptr;
  if (FT_New_Face(library, reinterpret_cast<const char*>(file), index, &face) != 0) return 0;
  slot->strike = 0;
  if (FT_IS_SCALABLE(face)) {
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(font->size)) != 0) {
      FT_Done_Face(face);
      return 0;
    }
  } else {
    // A face of bitmaps only (colour emoji): its largest strike, scaled.
    int best = -1;
    for (int i = 0; i < face->num_fixed_sizes; ++i)
      if (best < 0 || face->available_sizes[i].y_ppem > face->available_sizes[best].y_ppem) best = i;
    if (best < 0 || FT_Select_Size(face, best) != 0) {
      FT_Done_Face(face);
      return 0;
    }
    slot->strike = face->available_sizes[best].height;
    if (slot->strike <= 0) {
      FT_Done_Face(face);
      return 0;
    }
  }
  slot->colour = FT_HAS_COLOR(face) ? 1 : 0;
  slot->shaper = hb_ft_font_create_referenced(face);
  if (!slot->shaper) {
    FT_Done_Face(face);
    return 0;
  }
  hb_ft_font_set_load_flags(slot->shaper, slot->colour ? FT_LOAD_DEFAULT | FT_LOAD_COLOR
                                                       : FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP);
  slot->face = face;
  slot->source = source;
  return 1;
}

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
  font->size = size;
  font->faces[0].face = font->face;
  font->faces[0].source = -1;
  font->faces[0].shaper = hb_ft_font_create_referenced(font->face);
  font->buffer = hb_buffer_create();
  if (!font->faces[0].shaper || !hb_buffer_allocation_successful(font->buffer) ||
      !hb_buffer_pre_allocate(font->buffer, 2 * SHAPE_POINTS)) {
    platform_font_destroy(font);
    return nullptr;
  }
  hb_ft_font_set_load_flags(font->faces[0].shaper, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP);
  font->face_count = 1;
  return font;
}

void platform_font_destroy(GlyphFont* font) {
  if (!font) return;
  for (int32_t i = 0; i < font->face_count; ++i) {
    if (font->faces[i].shaper) hb_font_destroy(font->faces[i].shaper);
    // hb_ft_font_create_referenced holds a reference of its own.
    if (i > 0 && font->faces[i].face) FT_Done_Face(font->faces[i].face);
  }
  if (font->buffer) hb_buffer_destroy(font->buffer);
  if (font->fallbacks) FcFontSetDestroy(font->fallbacks);
  if (font->face) FT_Done_Face(font->face);
  free(font);
}

void platform_glyph_close() {
  if (library) FT_Done_FreeType(library);
  library = nullptr;
}

int32_t platform_font_height(GlyphFont* font) { return font ? font->height : 0; }

int platform_font_has(GlyphFont* font, uint32_t code) {
  return font && font->face && FT_Get_Char_Index(font->face, code) != 0;
}

namespace {

// Copies the slot's rendered bitmap as levels 0..64 (rows padded to 4).
uint32_t copy_grey(const FT_Bitmap& bm, uint32_t size, uint8_t* buffer) {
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

int32_t scale_round(int32_t v, int64_t num, int64_t den) {
  const int64_t p = static_cast<int64_t>(v) * num;
  return static_cast<int32_t>(p >= 0 ? (p + den / 2) / den : -((-p + den / 2) / den));
}

// The scaled size of a colour bitmap side.
uint32_t scaled_side(uint32_t side, int64_t num, int64_t den) {
  const int64_t v = (static_cast<int64_t>(side) * num + den / 2) / den;
  return v < 1 ? 1u : static_cast<uint32_t>(v);
}

// One premultiplied BGRA source channel sample at (x, y), clamped.
inline double sample(const FT_Bitmap& bm, int32_t x, int32_t y, int c) {
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x >= static_cast<int32_t>(bm.width)) x = static_cast<int32_t>(bm.width) - 1;
  if (y >= static_cast<int32_t>(bm.rows)) y = static_cast<int32_t>(bm.rows) - 1;
  return bm.buffer[static_cast<ptrdiff_t>(y) * bm.pitch + x * 4 + c];
}

// The colour bitmap scaled to tw x th: each target pixel the average of
// the source area it covers (bilinear where it grows), in premultiplied
// values, stored not premultiplied.
void scale_colour(const FT_Bitmap& bm, uint32_t tw, uint32_t th, uint8_t* out) {
  const double fx = static_cast<double>(bm.width) / tw, fy = static_cast<double>(bm.rows) / th;
  for (uint32_t ty = 0; ty < th; ++ty) {
    for (uint32_t tx = 0; tx < tw; ++tx) {
      double acc[4] = {0, 0, 0, 0};
      if (fx >= 1.0 && fy >= 1.0) {
        const double x0 = tx * fx, x1 = x0 + fx, y0 = ty * fy, y1 = y0 + fy;
        double total = 0;
        for (int32_t sy = static_cast<int32_t>(y0); sy < y1 && sy < static_cast<int32_t>(bm.rows); ++sy) {
          const double wy = (sy + 1 < y1 ? sy + 1 : y1) - (sy > y0 ? sy : y0);
          for (int32_t sx = static_cast<int32_t>(x0); sx < x1 && sx < static_cast<int32_t>(bm.width); ++sx) {
            const double w = wy * ((sx + 1 < x1 ? sx + 1 : x1) - (sx > x0 ? sx : x0));
            for (int c = 0; c < 4; ++c) acc[c] += w * sample(bm, sx, sy, c);
            total += w;
          }
        }
        if (total > 0)
          for (int c = 0; c < 4; ++c) acc[c] /= total;
      } else {
        const double sx = (tx + 0.5) * fx - 0.5, sy = (ty + 0.5) * fy - 0.5;
        const int32_t ix = sx < 0 ? -1 : static_cast<int32_t>(sx), iy = sy < 0 ? -1 : static_cast<int32_t>(sy);
        const double ax = sx - ix, ay = sy - iy;
        for (int c = 0; c < 4; ++c)
          acc[c] = (1 - ay) * ((1 - ax) * sample(bm, ix, iy, c) + ax * sample(bm, ix + 1, iy, c)) +
                   ay * ((1 - ax) * sample(bm, ix, iy + 1, c) + ax * sample(bm, ix + 1, iy + 1, c));
      }
      uint8_t* px = out + (static_cast<size_t>(ty) * tw + tx) * 4;
      const double a = acc[3];
      if (a < 0.5) {
        px[0] = px[1] = px[2] = px[3] = 0;
        continue;
      }
      for (int c = 0; c < 3; ++c) {
        double v = acc[c] * 255.0 / a + 0.5;
        px[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
      px[3] = static_cast<uint8_t>(a + 0.5 > 255 ? 255 : a + 0.5);
    }
  }
}

// Renders the memo key's glyph (a code point of the own face, or a glyph id
// of one of the font's faces); answers as platform_glyph_bitmap does.
uint32_t render_glyph(GlyphFont* font, uint32_t key, GlyphMetrics* metrics, uint32_t size,
                      uint8_t* buffer) {
  const int shaped = (key & SHAPED_KEY) != 0;
  const uint32_t face_index = shaped ? (key >> 21) & 0xFFu : 0;
  if (face_index >= static_cast<uint32_t>(font->face_count) || !font->faces[face_index].face)
    return GLYPH_FAILED;
  const ShapeFace& sf = font->faces[face_index];
  FT_Face face = sf.face;
  // The size request and the bitmap request come in pairs: render once.
  if (!font->loaded || font->loaded_code != key) {
    font->loaded = 0;
    const FT_UInt index = shaped ? (key & 0x1FFFFFu) : FT_Get_Char_Index(face, key);
    const FT_Int32 flags = sf.colour ? FT_LOAD_DEFAULT | FT_LOAD_COLOR : FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP;
    if (FT_Load_Glyph(face, index, flags) != 0) return GLYPH_FAILED;
    if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
      return GLYPH_FAILED;
    font->loaded = 1;
    font->loaded_code = key;
  }
  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bm = slot->bitmap;
  metrics->colour = 0;
  if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {
    // A bitmap strike is scaled from its own height to the line's.
    const int64_t num = sf.strike ? font->height : 1;
    const int64_t den = sf.strike ? sf.strike : 1;
    const uint32_t tw = bm.width ? scaled_side(bm.width, num, den) : 0;
    const uint32_t th = bm.rows ? scaled_side(bm.rows, num, den) : 0;
    metrics->black_box_x = tw;
    metrics->black_box_y = th;
    metrics->origin_x = scale_round(slot->bitmap_left, num, den);
    metrics->origin_y = scale_round(slot->bitmap_top, num, den);
    metrics->cell_inc_x = scale_round(static_cast<int32_t>(slot->advance.x), num, den * 64);
    metrics->colour = 1;
    if (tw == 0 || th == 0) return 0;
    const uint64_t bytes = static_cast<uint64_t>(tw) * th * 4;
    if (bytes >= GLYPH_FAILED) return GLYPH_FAILED;
    if (size == 0 || !buffer) return static_cast<uint32_t>(bytes);
    if (bytes > size) return GLYPH_FAILED;
    scale_colour(bm, tw, th, buffer);
    return static_cast<uint32_t>(bytes);
  }
  metrics->black_box_x = bm.width;
  metrics->black_box_y = bm.rows;
  metrics->origin_x = slot->bitmap_left;
  metrics->origin_y = slot->bitmap_top;
  metrics->cell_inc_x = static_cast<int32_t>((slot->advance.x + 32) >> 6);
  if (bm.width == 0 || bm.rows == 0) return 0;
  return copy_grey(bm, size, buffer);
}

// The memo of `key`, made now if there is none; null when the glyph
// cannot be kept (a failure, or a bitmap larger than the whole pool).
const GlyphMemo* memo_of(GlyphFont* font, uint32_t key_code) {
  const uint32_t key = key_code + 1;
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
  const uint32_t bytes = render_glyph(font, key_code, &metrics, 0, nullptr);
  if (bytes == GLYPH_FAILED || bytes > GLYPH_MEMO_POOL_BYTES) return nullptr;
  if (bytes > GLYPH_MEMO_POOL_BYTES - font->pool_used) {
    memset(font->memo, 0, sizeof font->memo);
    font->pool_used = 0;
    m = &font->memo[home];
  }
  if (bytes > 0 && render_glyph(font, key_code, &metrics, bytes, font->pool + font->pool_used) != bytes)
    return nullptr;
  m->code_plus_one = key;
  m->bytes = bytes;
  m->offset = font->pool_used;
  m->metrics = metrics;
  font->pool_used += bytes;
  return m;
}

uint32_t answer_memo(GlyphFont* font, uint32_t key, GlyphMetrics* metrics, uint32_t size,
                     uint8_t* buffer) {
  const GlyphMemo* m = memo_of(font, key);
  if (!m) return render_glyph(font, key, metrics, size, buffer);
  *metrics = m->metrics;
  if (m->bytes == 0 || size == 0 || !buffer) return m->bytes;
  if (m->bytes > size) return GLYPH_FAILED;
  memcpy(buffer, font->pool + m->offset, m->bytes);
  return m->bytes;
}

// ------------------------------------------------------------ shaping

// Characters that belong to the character before them: marks and the
// emoji components.
int attaches(uint32_t c) {
  if (emoji_component(c)) return 1;
  const hb_unicode_general_category_t g = hb_unicode_general_category(hb_unicode_funcs_get_default(), c);
  return g == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
         g == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK || g == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

int face_has(GlyphFont* font, int32_t f, uint32_t c) {
  return f >= 0 && f < font->face_count && font->faces[f].face &&
         FT_Get_Char_Index(font->faces[f].face, c) != 0;
}

// The face slot of fallback `source`, opened now if it is not yet.
int32_t slot_of(GlyphFont* font, int source) {
  for (int32_t i = 1; i < font->face_count; ++i)
    if (font->faces[i].source == source) return font->faces[i].face ? i : -1;
  if (font->face_count >= SHAPE_FACES) return -1;
  ShapeFace* slot = &font->faces[font->face_count];
  memset(slot, 0, sizeof *slot);
  slot->source = source;
  const int opened = open_fallback(font, source, slot);
  slot->source = source;  // a face that failed is not tried again
  ++font->face_count;
  return opened ? font->face_count - 1 : -1;
}

int fallbacks_ready(GlyphFont* font) {
  if (font->fallbacks) return 1;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return 0;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(font->family));
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  font->fallbacks = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  return font->fallbacks != nullptr;
}

// The first face of the fallback list that has `c` (a colour face only
// when `colour`); -1 when none.
int32_t search_fallbacks(GlyphFont* font, uint32_t c, int colour) {
  if (!fallbacks_ready(font)) return -1;
  for (int i = 0; i < font->fallbacks->nfont; ++i) {
    FcPattern* p = font->fallbacks->fonts[i];
    if (colour) {
      FcBool is_colour = FcFalse;
      if (FcPatternGetBool(p, FC_COLOR, 0, &is_colour) != FcResultMatch || !is_colour) continue;
    }
    FcCharSet* set = nullptr;
    if (FcPatternGetCharSet(p, FC_CHARSET, 0, &set) != FcResultMatch || !FcCharSetHasChar(set, c)) continue;
    const int32_t slot = slot_of(font, i);
    if (slot > 0 && face_has(font, slot, c)) return slot;
  }
  return -1;
}

// The face `c` is drawn from: the own face when it has it (an emoji from a
// colour face first), else the first fallback that has it; -1 none.
int32_t face_for(GlyphFont* font, uint32_t c, int emoji) {
  if (!emoji && face_has(font, 0, c)) return 0;
  const uint32_t key = (c << 1 | (emoji ? 1u : 0u)) + 1;
  CharFace* memo = &font->char_faces[(key * 2654435761u) >> 22];  // 10 bits
  if (memo->code_plus_one == key) return memo->face;
  int32_t f = emoji ? search_fallbacks(font, c, 1) : -1;
  if (f < 0 && face_has(font, 0, c)) f = 0;
  if (f < 0) f = search_fallbacks(font, c, 0);
  memo->code_plus_one = key;
  memo->face = f;
  return f;
}

// Picks the face of every character: clusters (a character and what
// attaches to it) stay in one face when one face has them all.
void choose_faces(GlyphFont* font, const uint32_t* text, int32_t n) {
  int32_t base = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t c = text[i];
    if (i > 0 && attaches(c)) {
      const int32_t f = font->point_face[i - 1];
      if (face_has(font, f, c) || default_ignorable(c)) {
        font->point_face[i] = f;
        continue;
      }
      // The base's face lacks the mark: a face with the whole cluster.
      int32_t g = face_for(font, c, 0);
      for (int32_t k = base; k < i && g >= 0; ++k)
        if (!face_has(font, g, text[k])) g = -1;
      if (g >= 0)
        for (int32_t k = base; k < i; ++k) font->point_face[k] = g;
      font->point_face[i] = g >= 0 ? g : f;
      continue;
    }
    base = i;
    font->point_face[i] = face_for(font, c, starts_emoji(text, n, i));
  }
}

int real_script(hb_script_t s) {
  return s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN;
}

// Each character's script; common and inherited ones take their
// neighbour's (the one before, at the start the first one after).
void choose_scripts(GlyphFont* font, const uint32_t* text, int32_t n) {
  hb_unicode_funcs_t* u = hb_unicode_funcs_get_default();
  hb_script_t last = HB_SCRIPT_COMMON;
  int32_t first_real = -1;
  for (int32_t i = 0; i < n; ++i) {
    const hb_script_t s = hb_unicode_script(u, text[i]);
    if (real_script(s)) {
      last = s;
      if (first_real < 0) first_real = i;
    }
    font->point_script[i] = last;
  }
  if (first_real > 0)
    for (int32_t i = 0; i < first_real; ++i) font->point_script[i] = font->point_script[first_real];
}

// The runs in visual order: from the highest level down to the lowest odd
// one, every stretch of runs at that level or above is reversed.
void order_runs(GlyphFont* font, int32_t count) {
  int32_t high = 0, low_odd = 255;
  for (int32_t i = 0; i < count; ++i) {
    font->run_order[i] = i;
    const int32_t l = font->runs[i].level;
    if (l > high) high = l;
    if ((l & 1) && l < low_odd) low_odd = l;
  }
  for (int32_t level = high; level >= low_odd && level > 0; --level) {
    for (int32_t i = 0; i < count;) {
      if (font->runs[font->run_order[i]].level < level) {
        ++i;
        continue;
      }
      int32_t j = i;
      while (j < count && font->runs[font->run_order[j]].level >= level) ++j;
      for (int32_t a = i, b = j - 1; a < b; ++a, --b) {
        const int32_t t = font->run_order[a];
        font->run_order[a] = font->run_order[b];
        font->run_order[b] = t;
      }
      i = j;
    }
  }
}

}  // namespace

int32_t platform_shape_text(GlyphFont* font, const uint32_t* text, int32_t n, ShapedGlyph* out,
                            int32_t capacity) {
  if (!font || !font->face || !text || n <= 0 || capacity <= 0) return 0;
  if (n > SHAPE_POINTS) n = SHAPE_POINTS;
  choose_faces(font, text, n);
  choose_scripts(font, text, n);
  const FriBidiChar* chars = reinterpret_cast<const FriBidiChar*>(text);
  fribidi_get_bidi_types(chars, n, font->types);
  fribidi_get_bracket_types(chars, n, font->types, font->brackets);
  FriBidiParType direction = FRIBIDI_PAR_ON;
  if (!fribidi_get_par_embedding_levels_ex(font->types, font->brackets, n, &direction, font->levels))
    memset(font->levels, 0, sizeof(FriBidiLevel) * static_cast<size_t>(n));
  // Runs of one level, face and script.
  int32_t count = 0;
  for (int32_t i = 0; i < n && count < SHAPE_RUNS;) {
    int32_t j = i + 1;
    const int32_t face = font->point_face[i];
    while (j < n && font->levels[j] == font->levels[i] && font->point_face[j] == face &&
           font->point_script[j] == font->point_script[i])
      ++j;
    ShapeRun& r = font->runs[count++];
    r.start = i;
    r.length = j - i;
    r.face = face < 0 ? 0 : face;  // no face has it: the own face's box
    r.level = font->levels[i];
    r.script = font->point_script[i];
    i = j;
  }
  order_runs(font, count);
  int32_t written = 0;
  for (int32_t k = 0; k < count && written < capacity; ++k) {
    const ShapeRun& r = font->runs[font->run_order[k]];
    const ShapeFace& sf = font->faces[r.face];
    hb_buffer_t* b = font->buffer;
    hb_buffer_clear_contents(b);
    hb_buffer_add_codepoints(b, text, n, static_cast<unsigned>(r.start), r.length);
    hb_buffer_set_direction(b, (r.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(b, r.script);
    hb_buffer_guess_segment_properties(b);
    hb_shape(sf.shaper, b, nullptr, 0);
    unsigned glyphs = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(b, &glyphs);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(b, nullptr);
    // A bitmap face shapes at its strike's size: scaled to the line's.
    const int64_t num = sf.strike ? font->height : 1;
    const int64_t den = sf.strike ? sf.strike : 1;
    for (unsigned g = 0; g < glyphs && written < capacity; ++g) {
      ShapedGlyph& o = out[written++];
      o.glyph = info[g].codepoint;
      o.face = static_cast<uint16_t>(r.face);
      o.colour = static_cast<uint16_t>(sf.colour);
      o.advance = scale_round(pos[g].x_advance, num, den);
      o.offset_x = scale_round(pos[g].x_offset, num, den);
      o.offset_y = scale_round(pos[g].y_offset, num, den);
    }
  }
  // The shaper loads glyphs into the faces' slots.
  font->loaded = 0;
  return written;
}

uint32_t platform_shaped_bitmap(GlyphFont* font, uint32_t face, uint32_t glyph, GlyphMetrics* metrics,
                                uint32_t size, uint8_t* buffer) {
  if (!font || !font->face || face >= static_cast<uint32_t>(font->face_count) || glyph > 0x1FFFFFu)
    return GLYPH_FAILED;
  return answer_memo(font, shaped_key(face, glyph), metrics, size, buffer);
}

uint32_t platform_glyph_bitmap(GlyphFont* font, uint32_t code, GlyphMetrics* metrics,
                               uint32_t size, uint8_t* buffer) {
  if (!font || !font->face || code >= SHAPED_KEY - 1) return GLYPH_FAILED;
  return answer_memo(font, code, metrics, size, buffer);
}

const char* platform_font_family(GlyphFont* font) { return font ? font->family : ""; }

uintptr_t platform_font_native(GlyphFont* font) {
  return font ? reinterpret_cast<uintptr_t>(font->face) : 0;
}
