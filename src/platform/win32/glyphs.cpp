// Glyph source on Windows: a GDI font selected into its own memory DC,
// glyphs from GetGlyphOutlineW as 65-level grey bitmaps. Texts that need
// more go through Uniscribe (ScriptItemize, ScriptLayout, ScriptShape,
// ScriptPlace); characters the face lacks come from a fallback list tried
// with GetGlyphIndicesW: the system's font-link entries for the face, then
// Segoe UI, Segoe UI Symbol, Segoe UI Emoji, Yu Gothic UI, MS UI Gothic,
// then every other installed family. Emoji come from the face that has
// them (Segoe UI Emoji first): in colour where the face has colour layers
// (COLR) and the system has DirectWrite's colour glyph runs
// (glyphs_colour.h), else monochrome through GDI.
#include "platform/glyphs.h"

#include <windows.h>
#include <usp10.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "platform/glyph_text.h"
#include "platform/win32/glyphs_colour.h"

enum {
  SHAPE_FACES = 48,        // the own face and the fallbacks made for it
  SHAPE_POINTS = 1024,     // the longest text shaped at once
  SHAPE_UNITS = 2 * SHAPE_POINTS,
  SHAPE_ITEMS = 512,
  SHAPE_RUNS = 256,
  RUN_GLYPHS = 3 * SHAPE_UNITS / 2 + 16,  // what ScriptShape asks room for
  FALLBACK_NAMES = 1024,   // family names tried after the fixed list
  CHAR_FACE_SLOTS = 1024,  // a power of two
};

struct ShapeFace {
  HFONT font;  // null: not made, or no such face
  SCRIPT_CACHE cache;
  int name;    // its name in the fallback names; -1 the own face
  int default_known;
  WORD default_glyph;  // what Uniscribe gives for a character it lacks
  int colour_known;
  int colour;          // 1: colour layers drawn through DirectWrite
  int colour_failed;   // its DirectWrite face could not be had
  void* colour_face;   // that face, made at its first colour glyph
  float em;            // its em in pixels
};

struct CharFace {
  uint32_t code_plus_one;
  int32_t face;
};

struct ShapeRun {
  int32_t start, length;  // in UTF-16 units
  int32_t face;
  SCRIPT_ANALYSIS analysis;
};

struct GlyphFont {
  HFONT font;
  int32_t height;
  int32_t size;
  char family[LF_FACESIZE];
  ShapeFace faces[SHAPE_FACES];
  int32_t face_count;
  int names_ready;
  int32_t name_count;
  WCHAR names[FALLBACK_NAMES][LF_FACESIZE];
  uint8_t name_absent[FALLBACK_NAMES];
  CharFace char_faces[CHAR_FACE_SLOTS];
  uint32_t points[SHAPE_POINTS];  // the text composed (NFC)
  WCHAR composed[SHAPE_UNITS + 2];
  WCHAR units[SHAPE_UNITS + 2];
  int32_t unit_face[SHAPE_UNITS + 2];
  SCRIPT_ITEM items[SHAPE_ITEMS + 1];
  ShapeRun runs[SHAPE_RUNS];
  BYTE levels[SHAPE_RUNS];
  int visual[SHAPE_RUNS];
  WORD glyphs[RUN_GLYPHS];
  WORD clusters[SHAPE_UNITS];
  SCRIPT_VISATTR attrs[RUN_GLYPHS];
  int advances[RUN_GLYPHS];
  GOFFSET offsets[RUN_GLYPHS];
};

namespace {

HDC font_dc = nullptr;
HGDIOBJ original_font = nullptr;  // what the DC held before our first font
HFONT selected = nullptr;

int select_handle(HFONT handle) {
  if (selected == handle) return 1;
  HGDIOBJ previous = SelectObject(font_dc, handle);
  if (!previous || previous == HGDI_ERROR) return 0;
  if (!original_font) original_font = previous;
  selected = handle;
  return 1;
}

int select_font(GlyphFont* font) { return select_handle(font->font); }

// Puts the DC's font back to what it held before a handle is deleted.
void unselect(HFONT handle) {
  if (selected != handle) return;
  SelectObject(font_dc, original_font ? original_font : GetStockObject(SYSTEM_FONT));
  selected = nullptr;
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
  font->size = size;
  font->faces[0].font = handle;
  font->faces[0].name = -1;
  font->face_count = 1;
  return font;
}

void platform_font_destroy(GlyphFont* font) {
  if (!font) return;
  for (int32_t i = 0; i < font->face_count; ++i) {
    ShapeFace& f = font->faces[i];
    if (f.cache) ScriptFreeCache(&f.cache);
    colour_face_release(f.colour_face);
    if (i > 0 && f.font) {
      unselect(f.font);
      DeleteObject(f.font);
    }
  }
  // A font cannot be deleted while a DC holds it.
  unselect(font->font);
  DeleteObject(font->font);
  free(font);
}

void platform_glyph_close() {
  colour_glyphs_close();
  if (!font_dc) return;
  if (original_font) SelectObject(font_dc, original_font);
  DeleteDC(font_dc);
  font_dc = nullptr;
  original_font = nullptr;
  selected = nullptr;
}

int32_t platform_font_height(GlyphFont* font) { return font ? font->height : 0; }

namespace {

// Whether the face (selected now) has the code point.
int selected_has(ShapeFace* face, uint32_t c) {
  if (c <= 0xFFFF) {
    const WCHAR w = static_cast<WCHAR>(c);
    WORD index = 0xFFFF;
    if (GetGlyphIndicesW(font_dc, &w, 1, &index, GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR) return 0;
    return index != 0xFFFF;
  }
  // Outside the basic plane GDI answers for pairs only through Uniscribe:
  // the pair shaped, its glyph not the face's default one.
  WCHAR pair[2] = {static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10)),
                   static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF))};
  if (!face->default_known) {
    SCRIPT_FONTPROPERTIES properties;
    memset(&properties, 0, sizeof properties);
    properties.cBytes = sizeof properties;
    if (ScriptGetFontProperties(font_dc, &face->cache, &properties) != S_OK) return 0;
    face->default_glyph = properties.wgDefault;
    face->default_known = 1;
  }
  SCRIPT_ITEM items[3];
  SCRIPT_CONTROL control;
  SCRIPT_STATE state;
  memset(&control, 0, sizeof control);
  memset(&state, 0, sizeof state);
  int count = 0;
  if (ScriptItemize(pair, 2, 2, &control, &state, items, &count) != S_OK || count < 1) return 0;
  WORD glyphs[4] = {0, 0, 0, 0}, clusters[2];
  SCRIPT_VISATTR attrs[4];
  int shaped = 0;
  if (ScriptShape(font_dc, &face->cache, pair, 2, 4, &items[0].a, glyphs, clusters, attrs, &shaped) != S_OK)
    return 0;
  return shaped == 1 && glyphs[0] != 0 && glyphs[0] != face->default_glyph;
}

// Whether the face (selected now) draws in colour: it has colour layers
// and the system can draw them.
int selected_colour(ShapeFace* face) {
  if (!face->colour_known) {
    face->colour_known = 1;
    const DWORD colr = 'C' | 'O' << 8 | 'L' << 16 | static_cast<DWORD>('R') << 24;
    const DWORD bytes = GetFontData(font_dc, colr, 0, nullptr, 0);
    TEXTMETRICW tm;
    face->colour = bytes != GDI_ERROR && bytes > 0 && GetTextMetricsW(font_dc, &tm) &&
                   tm.tmHeight - tm.tmInternalLeading > 0 && colour_glyphs_available();
    if (face->colour) face->em = static_cast<float>(tm.tmHeight - tm.tmInternalLeading);
  }
  return face->colour && !face->colour_failed;
}

int face_has(GlyphFont* font, int32_t f, uint32_t c) {
  if (f < 0 || f >= font->face_count || !font->faces[f].font) return 0;
  if (!select_handle(font->faces[f].font)) return 0;
  return selected_has(&font->faces[f], c);
}

int CALLBACK add_family(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM data) {
  GlyphFont* font = reinterpret_cast<GlyphFont*>(data);
  if (!(type & TRUETYPE_FONTTYPE) || lf->lfFaceName[0] == L'@') return 1;
  for (int32_t i = 0; i < font->name_count; ++i)
    if (_wcsicmp(font->names[i], lf->lfFaceName) == 0) return 1;
  if (font->name_count >= FALLBACK_NAMES) return 0;
  wcsncpy(font->names[font->name_count], lf->lfFaceName, LF_FACESIZE - 1);
  font->names[font->name_count][LF_FACESIZE - 1] = 0;
  ++font->name_count;
  return 1;
}

void add_name(GlyphFont* font, const WCHAR* name) {
  LOGFONTW lf;
  memset(&lf, 0, sizeof lf);
  wcsncpy(lf.lfFaceName, name, LF_FACESIZE - 1);
  add_family(&lf, nullptr, TRUETYPE_FONTTYPE, reinterpret_cast<LPARAM>(font));
}

// The fallback names in the order they are tried.
void make_names(GlyphFont* font) {
  if (font->names_ready) return;
  font->names_ready = 1;
  // The font-link entries of the face: "FILE,Face name[,scales]" each.
  WCHAR face[LF_FACESIZE];
  if (MultiByteToWideChar(CP_ACP, 0, font->family, -1, face, LF_FACESIZE) > 0) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink",
                      0, KEY_READ, &key) == ERROR_SUCCESS) {
      static WCHAR links[8192];
      DWORD bytes = sizeof links - 2 * sizeof(WCHAR);
      DWORD type = 0;
      if (RegQueryValueExW(key, face, nullptr, &type, reinterpret_cast<BYTE*>(links), &bytes) == ERROR_SUCCESS &&
          type == REG_MULTI_SZ) {
        links[bytes / sizeof(WCHAR)] = 0;
        links[bytes / sizeof(WCHAR) + 1] = 0;
        for (WCHAR* p = links; *p; p += wcslen(p) + 1) {
          WCHAR* comma = wcschr(p, L',');
          if (!comma) continue;
          WCHAR name[LF_FACESIZE];
          int n = 0;
          for (WCHAR* q = comma + 1; *q && *q != L',' && n < LF_FACESIZE - 1; ++q) name[n++] = *q;
          name[n] = 0;
          if (n > 0) add_name(font, name);
        }
      }
      RegCloseKey(key);
    }
  }
  static const WCHAR* const fixed[] = {L"Segoe UI", L"Segoe UI Symbol", L"Segoe UI Emoji", L"Yu Gothic UI",
                                       L"MS UI Gothic"};
  for (const WCHAR* name : fixed) add_name(font, name);
  LOGFONTW all;
  memset(&all, 0, sizeof all);
  all.lfCharSet = DEFAULT_CHARSET;
  EnumFontFamiliesExW(font_dc, &all, add_family, reinterpret_cast<LPARAM>(font), 0);
}

// The face slot of fallback name `name` when that face has `c`, made now
// if it is not yet; -1 when it lacks `c` or the system has no such face
// (GDI would give a substitute). A face is kept only once it has been
// needed, so that the slots go to faces that draw something.
int32_t try_name(GlyphFont* font, int name, uint32_t c) {
  for (int32_t i = 1; i < font->face_count; ++i)
    if (font->faces[i].name == name) return face_has(font, i, c) ? i : -1;
  if (font->name_absent[name] || font->face_count >= SHAPE_FACES) return -1;
  HFONT handle = CreateFontW(-font->size, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEVICE_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, 0, font->names[name]);
  if (!handle) {
    font->name_absent[name] = 1;
    return -1;
  }
  WCHAR actual[LF_FACESIZE];
  ShapeFace probe;
  memset(&probe, 0, sizeof probe);
  int has = 0;
  if (!select_handle(handle) || GetTextFaceW(font_dc, LF_FACESIZE, actual) <= 0 ||
      _wcsicmp(actual, font->names[name]) != 0) {
    font->name_absent[name] = 1;
  } else {
    has = selected_has(&probe, c);
  }
  if (!has) {
    if (probe.cache) ScriptFreeCache(&probe.cache);
    unselect(handle);
    DeleteObject(handle);
    return -1;
  }
  ShapeFace* slot = &font->faces[font->face_count++];
  *slot = probe;
  slot->font = handle;
  slot->name = name;
  return font->face_count - 1;
}

int32_t search_fallbacks(GlyphFont* font, uint32_t c, int emoji) {
  make_names(font);
  if (emoji) {
    for (int32_t i = 0; i < font->name_count; ++i) {
      if (_wcsicmp(font->names[i], L"Segoe UI Emoji") != 0) continue;
      const int32_t f = try_name(font, i, c);
      if (f > 0) return f;
    }
  }
  for (int32_t i = 0; i < font->name_count; ++i) {
    const int32_t f = try_name(font, i, c);
    if (f > 0) return f;
  }
  return -1;
}

int32_t face_for(GlyphFont* font, uint32_t c, int emoji) {
  if (!emoji && face_has(font, 0, c)) return 0;
  const uint32_t key = (c << 1 | (emoji ? 1u : 0u)) + 1;
  CharFace* memo = &font->char_faces[(key * 2654435761u) >> 22];
  if (memo->code_plus_one == key) return memo->face;
  int32_t f = emoji ? search_fallbacks(font, c, 1) : -1;
  if (f < 0 && face_has(font, 0, c)) f = 0;
  if (f < 0) f = search_fallbacks(font, c, 0);
  memo->code_plus_one = key;
  memo->face = f;
  return f;
}

int is_mark(uint32_t c) {
  if (emoji_component(c)) return 1;
  if (c > 0xFFFF) return 0;
  const WCHAR w = static_cast<WCHAR>(c);
  WORD type = 0;
  if (!GetStringTypeW(CT_CTYPE3, &w, 1, &type)) return 0;
  return (type & (C3_NONSPACING | C3_VOWELMARK)) != 0;
}

// The paragraph's level: 1 when its first strong character is right to left.
int paragraph_level(const WCHAR* units, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    WORD type = 0;
    if (!GetStringTypeW(CT_CTYPE2, &units[i], 1, &type)) continue;
    if (type == C2_LEFTTORIGHT) return 0;
    if (type == C2_RIGHTTOLEFT) return 1;
  }
  return 0;
}

int32_t scaled64(int v) { return v * 64; }

int32_t to_units(const uint32_t* text, int32_t n, WCHAR* out) {
  int32_t units = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t c = text[i] > 0x10FFFF || (text[i] >= 0xD800 && text[i] <= 0xDFFF) ? 0xFFFD : text[i];
    if (c > 0xFFFF) {
      out[units++] = static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
      out[units++] = static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out[units++] = static_cast<WCHAR>(c);
    }
  }
  return units;
}

// NormalizeString (kernel32 from Windows 8, normaliz.dll before), looked up
// at run time; null where the system has neither.
typedef int(WINAPI* NormalizeFn)(int form, LPCWSTR source, int source_length, LPWSTR out, int out_length);
NormalizeFn normalizer() {
  static int looked = 0;
  static NormalizeFn fn = nullptr;
  if (!looked) {
    looked = 1;
    HMODULE k = GetModuleHandleW(L"kernel32.dll");
    FARPROC p = k ? GetProcAddress(k, "NormalizeString") : nullptr;
    if (!p) {
      HMODULE n = LoadLibraryW(L"normaliz.dll");
      p = n ? GetProcAddress(n, "NormalizeString") : nullptr;
    }
    fn = reinterpret_cast<NormalizeFn>(reinterpret_cast<void*>(p));
  }
  return fn;
}

// The text composed: a letter and the marks that compose with it become the
// one character the faces draw (Uniscribe does not compose). Answers the
// code points, the text itself when it cannot be composed.
const uint32_t* compose(GlyphFont* font, const uint32_t* text, int32_t* n) {
  NormalizeFn fn = normalizer();
  if (!fn) return text;
  const int32_t units = to_units(text, *n, font->units);
  const int made = fn(1 /* NormalizationC */, font->units, units, font->composed, SHAPE_UNITS);
  if (made <= 0) return text;
  int32_t count = 0;
  for (int i = 0; i < made && count < SHAPE_POINTS; ++i) {
    uint32_t c = font->composed[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < made && font->composed[i + 1] >= 0xDC00 &&
        font->composed[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (font->composed[i + 1] - 0xDC00u);
      ++i;
    }
    font->points[count++] = c;
  }
  *n = count;
  return font->points;
}

}  // namespace

int platform_font_has(GlyphFont* font, uint32_t code) {
  if (!font || !font_dc) return 0;
  return face_has(font, 0, code);
}

int32_t platform_shape_text(GlyphFont* font, const uint32_t* text, int32_t n, ShapedGlyph* out,
                            int32_t capacity) {
  if (!font || !font_dc || !text || n <= 0 || capacity <= 0) return 0;
  if (n > SHAPE_POINTS) n = SHAPE_POINTS;
  text = compose(font, text, &n);
  // The UTF-16 units and the face of each, clusters kept in one face.
  int32_t units = 0, base_unit = 0;
  int32_t base_face = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t c = text[i] > 0x10FFFF || (text[i] >= 0xD800 && text[i] <= 0xDFFF) ? 0xFFFD : text[i];
    int32_t f;
    // A selector or tag that the face lacks only chose the face: GDI
    // would draw it as a box.
    const int selector = (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) ||
                         (c >= 0xE0020 && c <= 0xE007F);
    if (selector && !face_has(font, base_face, c)) continue;
    if (i > 0 && is_mark(c)) {
      f = base_face;
      if (!face_has(font, f, c) && !default_ignorable(c)) {
        int32_t g = face_for(font, c, 0);
        for (int32_t k = i - 1; k >= 0 && g >= 0; --k) {
          if (!face_has(font, g, text[k])) g = -1;
          if (!is_mark(text[k])) break;
        }
        if (g >= 0) {
          for (int32_t u = base_unit; u < units; ++u) font->unit_face[u] = g;
          f = base_face = g;
        }
      }
    } else {
      f = face_for(font, c, starts_emoji(text, n, i));
      base_face = f;
      base_unit = units;
    }
    if (c > 0xFFFF) {
      font->units[units] = static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
      font->unit_face[units++] = f;
      font->units[units] = static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      font->units[units] = static_cast<WCHAR>(c);
    }
    font->unit_face[units++] = f;
  }
  font->units[units] = 0;
  SCRIPT_CONTROL control;
  SCRIPT_STATE state;
  memset(&control, 0, sizeof control);
  memset(&state, 0, sizeof state);
  state.uBidiLevel = static_cast<WORD>(paragraph_level(font->units, units));
  int items = 0;
  if (ScriptItemize(font->units, units, SHAPE_ITEMS, &control, &state, font->items, &items) != S_OK)
    return 0;
  // Runs: the items cut where the face changes.
  int32_t count = 0;
  for (int k = 0; k < items && count < SHAPE_RUNS; ++k) {
    const int32_t end = font->items[k + 1].iCharPos;
    for (int32_t u = font->items[k].iCharPos; u < end && count < SHAPE_RUNS;) {
      int32_t v = u + 1;
      while (v < end && font->unit_face[v] == font->unit_face[u]) ++v;
      ShapeRun& r = font->runs[count];
      r.start = u;
      r.length = v - u;
      r.face = font->unit_face[u] < 0 ? 0 : font->unit_face[u];
      r.analysis = font->items[k].a;
      font->levels[count] = static_cast<BYTE>(r.analysis.s.uBidiLevel);
      ++count;
      u = v;
    }
  }
  if (ScriptLayout(count, font->levels, font->visual, nullptr) != S_OK)
    for (int32_t k = 0; k < count; ++k) font->visual[k] = k;
  int32_t written = 0;
  for (int32_t k = 0; k < count && written < capacity; ++k) {
    ShapeRun& r = font->runs[font->visual[k]];
    ShapeFace& face = font->faces[r.face];
    if (!select_handle(face.font)) continue;
    int glyphs = 0;
    HRESULT hr = ScriptShape(font_dc, &face.cache, font->units + r.start, r.length, RUN_GLYPHS, &r.analysis,
                             font->glyphs, font->clusters, font->attrs, &glyphs);
    if (hr == USP_E_SCRIPT_NOT_IN_FONT) {
      // The face has the characters but not the script's tables: unshaped.
      r.analysis.eScript = SCRIPT_UNDEFINED;
      hr = ScriptShape(font_dc, &face.cache, font->units + r.start, r.length, RUN_GLYPHS, &r.analysis,
                       font->glyphs, font->clusters, font->attrs, &glyphs);
    }
    if (hr != S_OK) continue;
    ABC abc;
    if (ScriptPlace(font_dc, &face.cache, font->glyphs, glyphs, font->attrs, &r.analysis, font->advances,
                    font->offsets, &abc) != S_OK)
      continue;
    for (int g = 0; g < glyphs && written < capacity; ++g) {
      ShapedGlyph& o = out[written++];
      o.glyph = font->glyphs[g];
      o.face = static_cast<uint16_t>(r.face);
      o.colour = static_cast<uint16_t>(selected_colour(&face));
      o.advance = scaled64(font->advances[g]);
      o.offset_x = scaled64(font->offsets[g].du);
      o.offset_y = scaled64(font->offsets[g].dv);
    }
  }
  return written;
}

namespace {

uint32_t outline(UINT code, UINT format, GlyphMetrics* metrics, uint32_t size, uint8_t* buffer) {
  MAT2 identity;
  memset(&identity, 0, sizeof identity);
  identity.eM11.value = 1;
  identity.eM22.value = 1;
  GLYPHMETRICS gm;
  memset(&gm, 0, sizeof gm);
  DWORD answer = GetGlyphOutlineW(font_dc, code, format, &gm, buffer ? size : 0, buffer ? buffer : nullptr,
                                  &identity);
  metrics->black_box_x = gm.gmBlackBoxX;
  metrics->black_box_y = gm.gmBlackBoxY;
  metrics->origin_x = gm.gmptGlyphOrigin.x;
  metrics->origin_y = gm.gmptGlyphOrigin.y;
  metrics->cell_inc_x = gm.gmCellIncX;
  metrics->colour = 0;
  if (answer == GDI_ERROR) return GLYPH_FAILED;
  return answer;
}

}  // namespace

uint32_t platform_shaped_bitmap(GlyphFont* font, uint32_t face, uint32_t glyph, GlyphMetrics* metrics,
                                uint32_t size, uint8_t* buffer) {
  if (!font || !font_dc || face >= static_cast<uint32_t>(font->face_count) || !font->faces[face].font ||
      !select_handle(font->faces[face].font))
    return GLYPH_FAILED;
  ShapeFace& f = font->faces[face];
  if (glyph <= 0xFFFF && selected_colour(&f)) {
    if (!f.colour_face) {
      f.colour_face = colour_face_of_dc(font_dc);
      if (!f.colour_face) f.colour_failed = 1;
    }
    GlyphMetrics grey;
    if (f.colour_face && outline(glyph, GGO_METRICS | GGO_GLYPH_INDEX, &grey, 0, nullptr) != GLYPH_FAILED) {
      const uint32_t answer =
          colour_glyph_bitmap(f.colour_face, f.em, static_cast<uint16_t>(glyph), metrics, size, buffer);
      if (answer != COLOUR_NONE) {
        metrics->cell_inc_x = grey.cell_inc_x;
        return answer;
      }
    }
    // No colour layers for this glyph: it is drawn as the face's others.
  }
  return outline(glyph, GGO_GRAY8_BITMAP | GGO_GLYPH_INDEX, metrics, size, buffer);
}

uint32_t platform_glyph_bitmap(GlyphFont* font, uint32_t code, GlyphMetrics* metrics,
                               uint32_t size, uint8_t* buffer) {
  if (!font || !font_dc || !select_font(font)) return GLYPH_FAILED;
  return outline(code, GGO_GRAY8_BITMAP, metrics, size, buffer);
}

const char* platform_font_family(GlyphFont* font) { return font ? font->family : ""; }

uintptr_t platform_font_native(GlyphFont* font) {
  return font ? reinterpret_cast<uintptr_t>(font->font) : 0;
}
