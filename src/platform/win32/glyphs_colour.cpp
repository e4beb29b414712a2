// Colour glyphs through DirectWrite, looked up at run time (see
// glyphs_colour.h). Each layer of a colour glyph run is rasterised to grey
// coverage (a grey-scale glyph run analysis, one byte a pixel; where the
// system gives only the three-subpixel texture, its three values are
// averaged) and laid over the layers below in its palette colour, in
// premultiplied values; the result is stored not premultiplied, as the
// glyph contract asks. Everything is fixed storage: the factory, the one
// glyph composed last, its layers and the composing canvas.
#include "platform/win32/glyphs_colour.h"

#include <dwrite_2.h>

#include <string.h>
#include <wchar.h>

namespace {

enum {
  COLOUR_PIXELS = 65536,  // the largest colour glyph composed (256 x 256)
  COLOUR_LAYERS = 256,    // the most layers of one glyph
};

typedef HRESULT(WINAPI* CreateFactoryFn)(DWRITE_FACTORY_TYPE type, REFIID iid, IUnknown** factory);

int looked = 0;
IDWriteFactory2* factory = nullptr;
IDWriteGdiInterop* interop = nullptr;
int32_t faces_alive = 0;

struct Layer {
  IDWriteGlyphRunAnalysis* analysis;
  DWRITE_TEXTURE_TYPE type;
  RECT bounds;
  float rgba[4];
};
Layer layers[COLOUR_LAYERS];
float canvas[COLOUR_PIXELS * 4];  // premultiplied blue, green, red, alpha, 0..1
uint8_t texture[COLOUR_PIXELS * 3];

// The glyph composed last.
struct Composed {
  int valid;
  void* face;
  float em;
  uint16_t glyph;
  uint32_t answer;  // bytes, 0 or COLOUR_NONE
  uint32_t width, height;
  int32_t left, top;  // of the box, from the pen on the baseline, y down
  uint8_t pixels[COLOUR_PIXELS * 4];
};
Composed composed;

int empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// dwrite.dll from the system's own folder, never from the program's.
HMODULE load_dwrite() {
  WCHAR path[MAX_PATH + 16];
  const UINT n = GetSystemDirectoryW(path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  wcscpy(path + n, L"\\dwrite.dll");
  return LoadLibraryW(path);
}

void release_layers(int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (layers[i].analysis) {
      layers[i].analysis->Release();
      layers[i].analysis = nullptr;
    }
}

// The layers of the glyph, each with its analysis and box; answers their
// count, -1 when the glyph has no colour run or a layer cannot be had.
int32_t gather_layers(IDWriteFontFace* face, float em, uint16_t glyph) {
  const FLOAT advance = 0;
  const DWRITE_GLYPH_OFFSET offset = {0, 0};
  DWRITE_GLYPH_RUN run;
  memset(&run, 0, sizeof run);
  run.fontFace = face;
  run.fontEmSize = em;
  run.glyphCount = 1;
  run.glyphIndices = &glyph;
  run.glyphAdvances = &advance;
  run.glyphOffsets = &offset;
  IDWriteColorGlyphRunEnumerator* runs = nullptr;
  // DWRITE_E_NOCOLOR: a glyph of the face without colour layers.
  if (factory->TranslateColorGlyphRun(0, 0, &run, nullptr, DWRITE_MEASURING_MODE_NATURAL, nullptr, 0, &runs) !=
          S_OK ||
      !runs)
    return -1;
  int32_t count = 0;
  int ok = 1;
  BOOL more = FALSE;
  while (ok && runs->MoveNext(&more) == S_OK && more) {
    const DWRITE_COLOR_GLYPH_RUN* c = nullptr;
    if (runs->GetCurrentRun(&c) != S_OK || !c || count == COLOUR_LAYERS) {
      ok = 0;
      break;
    }
    Layer& l = layers[count];
    l.analysis = nullptr;
    if (factory->CreateGlyphRunAnalysis(&c->glyphRun, nullptr, DWRITE_RENDERING_MODE_NATURAL_SYMMETRIC,
                                        DWRITE_MEASURING_MODE_NATURAL, DWRITE_GRID_FIT_MODE_DEFAULT,
                                        DWRITE_TEXT_ANTIALIAS_MODE_GRAYSCALE, c->baselineOriginX,
                                        c->baselineOriginY, &l.analysis) != S_OK ||
        !l.analysis) {
      ok = 0;
      break;
    }
    ++count;
    l.type = DWRITE_TEXTURE_ALIASED_1x1;
    if (l.analysis->GetAlphaTextureBounds(l.type, &l.bounds) != S_OK) SetRectEmpty(&l.bounds);
    if (empty(l.bounds)) {
      l.type = DWRITE_TEXTURE_CLEARTYPE_3x1;
      if (l.analysis->GetAlphaTextureBounds(l.type, &l.bounds) != S_OK) SetRectEmpty(&l.bounds);
    }
    // Palette entry 0xFFFF is the text's own colour; a glyph drawn in its
    // own colours takes the default foreground there, opaque black.
    const float rgba[4] = {c->runColor.r, c->runColor.g, c->runColor.b, c->runColor.a};
    for (int k = 0; k < 4; ++k) {
      const float v = c->paletteIndex == 0xFFFF ? (k == 3 ? 1.0f : 0.0f) : rgba[k];
      l.rgba[k] = v < 0 ? 0 : v > 1 ? 1 : v;
    }
  }
  runs->Release();
  if (!ok) {
    release_layers(count);
    return -1;
  }
  return count;
}

// Composes the glyph into `composed`; answers as colour_glyph_bitmap.
uint32_t compose(IDWriteFontFace* face, float em, uint16_t glyph) {
  const int32_t count = gather_layers(face, em, glyph);
  if (count < 0) return COLOUR_NONE;
  RECT box;
  SetRectEmpty(&box);
  for (int32_t i = 0; i < count; ++i)
    if (!empty(layers[i].bounds)) UnionRect(&box, &box, &layers[i].bounds);
  composed.left = box.left;
  composed.top = box.top;
  composed.width = empty(box) ? 0 : static_cast<uint32_t>(box.right - box.left);
  composed.height = empty(box) ? 0 : static_cast<uint32_t>(box.bottom - box.top);
  const uint64_t pixels = static_cast<uint64_t>(composed.width) * composed.height;
  if (pixels > COLOUR_PIXELS) {
    release_layers(count);
    return COLOUR_NONE;
  }
  if (pixels == 0) {
    release_layers(count);
    return 0;
  }
  const uint32_t w = composed.width;
  memset(canvas, 0, static_cast<size_t>(pixels) * 4 * sizeof(float));
  int ok = 1;
  for (int32_t i = 0; i < count && ok; ++i) {
    const Layer& l = layers[i];
    if (empty(l.bounds)) continue;
    const uint32_t lw = static_cast<uint32_t>(l.bounds.right - l.bounds.left);
    const uint32_t lh = static_cast<uint32_t>(l.bounds.bottom - l.bounds.top);
    const uint32_t step = l.type == DWRITE_TEXTURE_CLEARTYPE_3x1 ? 3u : 1u;
    const uint32_t bytes = lw * lh * step;
    if (l.analysis->CreateAlphaTexture(l.type, &l.bounds, texture, bytes) != S_OK) {
      ok = 0;
      break;
    }
    // Premultiplied blue, green, red of the layer's colour.
    const float bgr[3] = {l.rgba[2] * l.rgba[3], l.rgba[1] * l.rgba[3], l.rgba[0] * l.rgba[3]};
    for (uint32_t y = 0; y < lh; ++y) {
      const uint8_t* src = texture + static_cast<size_t>(y) * lw * step;
      float* dst = canvas + (static_cast<size_t>(y + (l.bounds.top - box.top)) * w + (l.bounds.left - box.left)) * 4;
      for (uint32_t x = 0; x < lw; ++x, src += step, dst += 4) {
        const uint32_t level = step == 3 ? (src[0] + src[1] + src[2] + 1u) / 3u : src[0];
        if (level == 0) continue;
        const float coverage = level / 255.0f;
        const float keep = 1.0f - coverage * l.rgba[3];
        for (int k = 0; k < 3; ++k) dst[k] = bgr[k] * coverage + dst[k] * keep;
        dst[3] = coverage * l.rgba[3] + dst[3] * keep;
      }
    }
  }
  release_layers(count);
  if (!ok) return COLOUR_NONE;
  for (uint64_t p = 0; p < pixels; ++p) {
    const float* c = canvas + p * 4;
    uint8_t* out = composed.pixels + p * 4;
    if (c[3] < 0.5f / 255.0f) {
      out[0] = out[1] = out[2] = out[3] = 0;
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      const float v = c[k] / c[3] * 255.0f + 0.5f;
      out[k] = static_cast<uint8_t>(v > 255.0f ? 255.0f : v);
    }
    const float a = c[3] * 255.0f + 0.5f;
    out[3] = static_cast<uint8_t>(a > 255.0f ? 255.0f : a);
  }
  return static_cast<uint32_t>(pixels * 4);
}

}  // namespace

int colour_glyphs_available() {
  if (!looked) {
    looked = 1;
    HMODULE dll = load_dwrite();
    FARPROC p = dll ? GetProcAddress(dll, "DWriteCreateFactory") : nullptr;
    CreateFactoryFn create = reinterpret_cast<CreateFactoryFn>(reinterpret_cast<void*>(p));
    IUnknown* made = nullptr;
    // IDWriteFactory2 (Windows 8.1 and later) is the one with colour runs.
    if (create && create(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory2), &made) == S_OK && made) {
      factory = static_cast<IDWriteFactory2*>(made);
      if (factory->GetGdiInterop(&interop) != S_OK || !interop) {
        interop = nullptr;
        factory->Release();
        factory = nullptr;
      }
    }
  }
  return factory != nullptr;
}

void* colour_face_of_dc(HDC dc) {
  if (!colour_glyphs_available()) return nullptr;
  IDWriteFontFace* face = nullptr;
  if (interop->CreateFontFaceFromHdc(dc, &face) != S_OK || !face) return nullptr;
  ++faces_alive;
  return face;
}

void colour_face_release(void* face) {
  if (!face) return;
  if (composed.valid && composed.face == face) composed.valid = 0;
  static_cast<IDWriteFontFace*>(face)->Release();
  --faces_alive;
}

uint32_t colour_glyph_bitmap(void* face, float em, uint16_t glyph, GlyphMetrics* metrics, uint32_t size,
                             uint8_t* buffer) {
  if (!factory || !face || !metrics) return COLOUR_NONE;
  if (!composed.valid || composed.face != face || composed.em != em || composed.glyph != glyph) {
    composed.valid = 0;
    composed.answer = compose(static_cast<IDWriteFontFace*>(face), em, glyph);
    composed.face = face;
    composed.em = em;
    composed.glyph = glyph;
    composed.valid = 1;
  }
  if (composed.answer == COLOUR_NONE) return COLOUR_NONE;
  metrics->black_box_x = composed.width;
  metrics->black_box_y = composed.height;
  metrics->origin_x = composed.left;
  metrics->origin_y = -composed.top;
  metrics->colour = 1;
  const uint32_t bytes = composed.answer;
  if (bytes == 0 || size == 0 || !buffer) return bytes;
  if (bytes > size) return GLYPH_FAILED;
  memcpy(buffer, composed.pixels, bytes);
  return bytes;
}

void colour_glyphs_close() {
  composed.valid = 0;
  if (faces_alive > 0 || !factory) return;
  interop->Release();
  interop = nullptr;
  factory->Release();
  factory = nullptr;
  looked = 0;
}
