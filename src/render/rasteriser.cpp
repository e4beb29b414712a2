#include "render/rasteriser_internal.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include "core/display_state.h"
#include "platform/glyph_text.h"
#include "render/damage.h"
#include "render/surface.h"

namespace {

// The cache block. Entries are (capacity + header) bytes each; both parts
// are multiples of 4, so every entry's header and pixels stay aligned.
alignas(16) uint8_t cache_block[GLYPH_CACHE_BYTES];
// Until the first reset the cache is laid out for the smallest cell.
int32_t cell_side = 32;
int32_t cell_capacity = 32 * 32 * 4;
int32_t entry_count = GLYPH_CACHE_BYTES / (32 * 32 * 4 + GLYPH_ENTRY_HEADER_BYTES);
uint32_t use_counter = 0;
uint32_t cache_resets = 0;  // tells a refilled cache from the one before

// Receives the source's bitmap before it is coloured.
alignas(16) uint8_t glyph_bitmap[SHAPED_BITMAP_BYTES];

GlyphSourceFn source_override = nullptr;

// The basic plane's characters asked of the font's own face: known, and
// present, a bit each.
uint8_t coverage_known[8192];
uint8_t coverage_present[8192];

// Shaped texts: the text, its glyphs, the use counter of its last draw.
struct ShapedText {
  uint32_t hash;
  int32_t units;  // without the zero; 0 = empty
  uint32_t last_use;
  int32_t count;
  char16_t text[SHAPED_TEXT_UNITS];
  ShapedGlyph glyphs[SHAPED_TEXT_GLYPHS];
};
ShapedText shaped_texts[SHAPED_TEXTS];
// A text too long for the store (the info text can be): the last one
// shaped is kept here.
ShapedGlyph long_glyphs[TEXT_POINTS * 2];
char16_t long_text[TEXT_POINTS];
int32_t long_units = 0;  // 0: none kept
int32_t long_count = 0;
uint32_t long_hash = 0;
uint32_t text_points[TEXT_POINTS];
uint32_t shape_count = 0;

int32_t shape_points(const uint32_t* points, int32_t n, ShapedGlyph* out, int32_t capacity) {
  ++shape_count;
  return platform_shape_text(display_state.font, points, n, out, capacity);
}

void forget_font_coverage() {
  memset(coverage_known, 0, sizeof coverage_known);
  memset(coverage_present, 0, sizeof coverage_present);
  for (ShapedText& t : shaped_texts) t.units = 0;
  long_units = 0;
  shape_count = 0;
}

int own_face_has(uint32_t c) {
  const uint32_t i = c >> 3;
  const uint8_t bit = static_cast<uint8_t>(1u << (c & 7));
  if (!(coverage_known[i] & bit)) {
    coverage_known[i] |= bit;
    if (platform_font_has(display_state.font, c)) coverage_present[i] |= bit;
  }
  return (coverage_present[i] & bit) != 0;
}

// Characters of the basic plane that need the shaper even in the own face:
// combining marks, right-to-left scripts, scripts whose letters join or
// reorder, joiners and direction marks, variation selectors.
inline int needs_shaping(uint32_t c) {
  if (c < 0x0300) return 0;
  if (c >= 0x3100 && c < 0xA800) return 0;     // kana, CJK ideographs, Yi
  if (c >= 0xFF00 && c < 0xFFF0) return 0;     // full and half width forms
  if (c < 0x0370) return 1;                    // combining diacritics
  if (c >= 0x0483 && c <= 0x0489) return 1;    // Cyrillic marks
  if (c >= 0x0590 && c <= 0x08FF) return 1;    // Hebrew, Arabic, Syriac, Thaana, NKo ...
  if (c >= 0x0900 && c <= 0x109F) return 1;    // Indic, Thai, Lao, Tibetan, Myanmar
  if (c >= 0x1100 && c <= 0x11FF) return 1;    // Hangul jamo
  if (c >= 0x1780 && c <= 0x18AF) return 1;    // Khmer, Mongolian
  if (c >= 0x1A00 && c <= 0x1CFF) return 1;    // Buginese .. Vedic marks
  if (c >= 0x1DC0 && c <= 0x1DFF) return 1;    // combining supplement
  if (c >= 0x200B && c <= 0x200F) return 1;    // zero widths, joiners, marks
  if (c >= 0x202A && c <= 0x202E) return 1;    // embeddings
  if (c >= 0x2066 && c <= 0x2069) return 1;    // isolates
  if (c >= 0x20D0 && c <= 0x20FF) return 1;    // combining for symbols, keycap
  if (c >= 0x231A && c <= 0x2B55) return emoji_presentation(c);  // symbols shown as emoji
  if (c >= 0x3099 && c <= 0x309A) return 1;    // kana voiced marks
  if (c >= 0xA800 && c <= 0xABFF) return 1;    // more Indic and South-East Asian
  if (c >= 0xD800 && c <= 0xDFFF) return 1;    // surrogates
  if (c >= 0xFB1D && c <= 0xFDFF) return 1;    // Hebrew and Arabic forms
  if (c >= 0xFE00 && c <= 0xFE0F) return 1;    // variation selectors
  if (c >= 0xFE20 && c <= 0xFE2F) return 1;    // half marks
  if (c >= 0xFE70 && c <= 0xFEFF) return 1;    // Arabic forms B
  return 0;
}

inline GlyphEntry* entry_at(int32_t i) {
  return reinterpret_cast<GlyphEntry*>(
      cache_block + static_cast<size_t>(i) * (cell_capacity + GLYPH_ENTRY_HEADER_BYTES));
}

uint32_t fetch_glyph(uint32_t code, GlyphMetrics* metrics, uint32_t size,
                     uint8_t* buffer) {
  if (source_override) return source_override(code, metrics, size, buffer);
  return platform_glyph_bitmap(display_state.font, code, metrics, size, buffer);
}

// Level of the source pixel (j, i); outside the bitmap 0.
inline int32_t level_at(const uint8_t* bitmap, int32_t pitch, int32_t w,
                        int32_t h, int32_t j, int32_t i) {
  if (j < 0 || i < 0 || j >= w || i >= h) return 0;
  int32_t l = bitmap[i * pitch + j];
  return l > 64 ? 64 : l;
}

inline int32_t level_alpha(int32_t level) { return level * 255 / 64; }

// floor(v / 256), also for negative v (arithmetic shift).
inline int32_t floor_div256(int32_t v) { return v >> 8; }

}  // namespace

uint8_t* glyph_entry_pixels(GlyphEntry* entry) {
  return reinterpret_cast<uint8_t*>(entry) + GLYPH_ENTRY_HEADER_BYTES;
}

int32_t glyph_cell_side() { return cell_side; }
int32_t glyph_cell_capacity() { return cell_capacity; }
int32_t glyph_entry_count() { return entry_count; }
uint32_t glyph_use_counter() { return use_counter; }

GlyphEntry* glyph_entry_at(int32_t index) {
  if (index < 0 || index >= entry_count) return nullptr;
  return entry_at(index);
}

void set_glyph_source(GlyphSourceFn source) {
  source_override = source;
  forget_font_coverage();
}

namespace {
void clear_glyph_index();
}  // namespace

void reset_glyph_cache(int32_t line_height) {
  cell_side = (line_height > 30 ? line_height : 30) + 2;
  // A side so large that one cell would not fit the block leaves no entry.
  int64_t capacity = static_cast<int64_t>(cell_side) * cell_side * 4;
  if (capacity > GLYPH_CACHE_BYTES) capacity = GLYPH_CACHE_BYTES;
  cell_capacity = static_cast<int32_t>(capacity);
  entry_count = GLYPH_CACHE_BYTES / (cell_capacity + GLYPH_ENTRY_HEADER_BYTES);
  use_counter = 0;
  ++cache_resets;
  memset(cache_block, 0, sizeof cache_block);
  clear_glyph_index();
  forget_font_coverage();
}

GlyphEntry* lookup_glyph(uint32_t code, int* hit) {
  if (entry_count == 0) {
    *hit = 0;
    return nullptr;
  }
  GlyphEntry* victim = entry_at(0);
  uint32_t least = victim->last_use;
  for (int32_t i = 0; i < entry_count; ++i) {
    GlyphEntry* e = entry_at(i);
    if (e->code == code) {
      e->last_use = use_counter;
      *hit = 1;
      return e;
    }
    if (e->last_use < least || e->code == 0) {
      victim = e;
      least = e->last_use;
    }
  }
  victim->code = 0;
  victim->last_use = use_counter;
  *hit = 0;
  return victim;
}

namespace {

// The index of the entries by code, for the drawing paths: chains from
// GLYPH_BUCKETS heads through each entry's successor (entry index + 1; 0
// ends a chain). Every entry that draw_text fills is linked under its code
// and unlinked when it is claimed for another, so a lookup walks a chain
// of one or two instead of the whole cache. The victim on a miss is the
// one lookup_glyph's scan picks.
const int32_t GLYPH_BUCKETS = 2048;
const int32_t MAX_ENTRIES = GLYPH_CACHE_BYTES / (32 * 32 * 4 + GLYPH_ENTRY_HEADER_BYTES) + 1;
int16_t bucket_head[GLYPH_BUCKETS];
int16_t entry_next[MAX_ENTRIES];
uint32_t linked_code[MAX_ENTRIES];  // the code an entry is linked under; 0 = none

inline int32_t bucket_of(uint32_t code) { return static_cast<int32_t>((code * 2654435761u) >> 21); }

int32_t index_of_entry(const GlyphEntry* e) {
  return static_cast<int32_t>((reinterpret_cast<const uint8_t*>(e) - cache_block) /
                              (cell_capacity + GLYPH_ENTRY_HEADER_BYTES));
}

void unlink_entry(int32_t i) {
  const uint32_t code = linked_code[i];
  if (code == 0) return;
  int16_t* link = &bucket_head[bucket_of(code)];
  while (*link != 0 && *link != i + 1) link = &entry_next[*link - 1];
  if (*link == i + 1) *link = entry_next[i];
  entry_next[i] = 0;
  linked_code[i] = 0;
}

void link_entry(int32_t i, uint32_t code) {
  unlink_entry(i);
  int16_t* head = &bucket_head[bucket_of(code)];
  entry_next[i] = *head;
  *head = static_cast<int16_t>(i + 1);
  linked_code[i] = code;
}

void clear_glyph_index() {
  memset(bucket_head, 0, sizeof bucket_head);
  memset(entry_next, 0, sizeof entry_next);
  memset(linked_code, 0, sizeof linked_code);
}

// The cached entry of `code`, stamped as used; null when it is not cached.
// A claim nothing has filled since (code 0) is not a hit.
GlyphEntry* find_glyph(uint32_t code) {
  if (code == 0) return nullptr;
  for (int32_t k = bucket_head[bucket_of(code)]; k != 0; k = entry_next[k - 1]) {
    GlyphEntry* e = entry_at(k - 1);
    if (linked_code[k - 1] == code && e->code == code) {
      e->last_use = use_counter;
      return e;
    }
  }
  return nullptr;
}

// The entry to fill with `code`: lookup_glyph's victim, taken out of the
// index until it is filled.
GlyphEntry* claim_glyph(uint32_t code) {
  int hit = 0;
  GlyphEntry* e = lookup_glyph(code, &hit);
  if (e) unlink_entry(index_of_entry(e));
  return e;
}

// The entry now holds `code`'s glyph.
void glyph_filled(GlyphEntry* e) { link_entry(index_of_entry(e), e->code); }

}  // namespace

void colour_plain(GlyphEntry* entry, const uint8_t* bitmap) {
  const int32_t w = entry->width, h = entry->height;
  const int32_t pitch = (w + 3) & ~3;
  const uint8_t b = static_cast<uint8_t>(display_state.text_rgb[2]);
  const uint8_t g = static_cast<uint8_t>(display_state.text_rgb[1]);
  const uint8_t r = static_cast<uint8_t>(display_state.text_rgb[0]);
  uint8_t* out = glyph_entry_pixels(entry);
  for (int32_t i = 0; i < h; ++i) {
    for (int32_t j = 0; j < w; ++j) {
      out[0] = b;
      out[1] = g;
      out[2] = r;
      out[3] = static_cast<uint8_t>(level_alpha(level_at(bitmap, pitch, w, h, j, i)));
      out += 4;
    }
  }
}

namespace {

// Three source rows of levels held at 64, each with two zero bytes on
// either side, so that a neighbour outside the bitmap reads 0 without a
// test. A stored block is at most 32767 pixels wide.
const int32_t LEVEL_ROW_BYTES = 32767 + 4;
uint8_t level_rows[3][LEVEL_ROW_BYTES];

void load_level_row(uint8_t* row, const uint8_t* bitmap, int32_t pitch, int32_t w,
                    int32_t h, int32_t i) {
  row[0] = row[1] = 0;
  row[w + 2] = row[w + 3] = 0;
  if (i < 0 || i >= h) {
    memset(row + 2, 0, static_cast<size_t>(w));
    return;
  }
  const uint8_t* src = bitmap + static_cast<size_t>(i) * pitch;
  for (int32_t j = 0; j < w; ++j) row[j + 2] = src[j] > 64 ? 64 : src[j];
}

// floor(x / d) by multiplication with a rounded-up 32-bit reciprocal: the
// error stays below x / 2^32 < 1 / d, so the result is exact for d in
// 1..255 and every x below 16,000,000, which covers the blend's
// c * (255 - s) / da.
struct Reciprocals {
  uint64_t of[256];
  constexpr Reciprocals() : of() {
    for (uint64_t d = 1; d < 256; ++d) of[d] = (uint64_t{1} << 32) / d + 1;
  }
};
constexpr Reciprocals reciprocals;

inline uint32_t divide_small(uint32_t x, uint32_t d) {
  return static_cast<uint32_t>((x * reciprocals.of[d]) >> 32);
}

// Every outlined pixel follows from its own level l (0..64) and its
// neighbours' sum S (0..384) alone, for one pair of colours: the table
// holds the finished pixel for each (l, S), made again whenever the colours
// are not those it was made for.
const int32_t EDGE_SUMS = 385;
uint8_t edged_pixels[65][EDGE_SUMS][4];
int32_t edged_colours[6];
int edged_ready = 0;

void edged_pixel(int32_t l, int32_t s, const int32_t* text, const int32_t* edge, uint8_t* out) {
  int32_t m = 2 * s + s / 4;
  if (m > 255) m = 255;
  const int32_t o = level_alpha(l);
  int32_t rgb[3] = {0, 0, 0};
  int32_t alpha = 0;
  if (m == 0) {
    if (o > 0) {
      rgb[0] = text[0];
      rgb[1] = text[1];
      rgb[2] = text[2];
      alpha = o;
    }
  } else if (o == 0) {
    rgb[0] = edge[0];
    rgb[1] = edge[1];
    rgb[2] = edge[2];
    alpha = m;
  } else {
    const int32_t v = (255 - o) * m / 255;
    alpha = o + v;
    for (int c = 0; c < 3; ++c) rgb[c] = (edge[c] * v + text[c] * o) / (o + v);
  }
  out[0] = static_cast<uint8_t>(rgb[2]);
  out[1] = static_cast<uint8_t>(rgb[1]);
  out[2] = static_cast<uint8_t>(rgb[0]);
  out[3] = static_cast<uint8_t>(alpha);
}

void prepare_edged_pixels(const int32_t* text, const int32_t* edge) {
  const int32_t colours[6] = {text[0], text[1], text[2], edge[0], edge[1], edge[2]};
  if (edged_ready && memcmp(colours, edged_colours, sizeof colours) == 0) return;
  for (int32_t l = 0; l <= 64; ++l)
    for (int32_t sum = 0; sum < EDGE_SUMS; ++sum) edged_pixel(l, sum, text, edge, edged_pixels[l][sum]);
  memcpy(edged_colours, colours, sizeof colours);
  edged_ready = 1;
}

}  // namespace

void colour_edged(GlyphEntry* entry, const uint8_t* bitmap) {
  const int32_t w = entry->width, h = entry->height;
  const int32_t pitch = (w + 3) & ~3;
  uint8_t* out = glyph_entry_pixels(entry);
  if (w > 0 && h > 0) {
    prepare_edged_pixels(display_state.text_rgb, display_state.edge_rgb);
    // Rows i - 1, i and i + 1 of the source, rolling down the block.
    uint8_t* up = level_rows[0];
    uint8_t* mid = level_rows[1];
    uint8_t* down = level_rows[2];
    load_level_row(up, bitmap, pitch, w, h, -2);
    load_level_row(mid, bitmap, pitch, w, h, -1);
    load_level_row(down, bitmap, pitch, w, h, 0);
    for (int32_t i = -1; i <= h; ++i) {
      // Output pixel j + 1 of this row is source column j; its levels sit
      // at index j + 2 of each row.
      for (int32_t k = 1; k <= w + 2; ++k, out += 4) {
        const int32_t s = mid[k - 1] + mid[k + 1] + up[k] + down[k] + (up[k - 1] >> 1) +
                          (up[k + 1] >> 1) + (down[k - 1] >> 1) + (down[k + 1] >> 1);
        memcpy(out, edged_pixels[mid[k]][s], 4);
      }
      uint8_t* spent = up;
      up = mid;
      mid = down;
      down = spent;
      load_level_row(down, bitmap, pitch, w, h, i + 2);
    }
  } else {
    // A block without width or height: its outline ring is all that is
    // stored, and nothing reaches it.
    const int32_t ow = w + 2 > 0 ? w + 2 : 0, oh = h + 2 > 0 ? h + 2 : 0;
    if (w >= -1 && h >= -1) memset(out, 0, static_cast<size_t>(ow) * oh * 4);
  }
  entry->width = static_cast<int16_t>(w + 2);
  entry->height = static_cast<int16_t>(h + 2);
}

namespace {

// One pixel of the blend: the glyph's pixel src at strength s (1..254) over
// the frame's pixel dst.
inline void blend_pixel(const uint8_t* src, uint8_t* dst, uint32_t s) {
  const uint32_t da = dst[3];
  if (da == 255) {
    for (int c = 0; c < 3; ++c)
      dst[c] = static_cast<uint8_t>(dst[c] + floor_div256((src[c] - dst[c]) * static_cast<int32_t>(s)));
  } else if (da + s <= 255) {
    for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>(dst[c] + ((src[c] * s) >> 8));
    dst[3] = static_cast<uint8_t>(da + s);
  } else {
    const uint32_t keep = 255 - s;
    for (int c = 0; c < 3; ++c)
      dst[c] = static_cast<uint8_t>(divide_small(dst[c] * keep, da) + ((src[c] * s) >> 8));
    dst[3] = 255;
  }
}

// Blends n pixels of one row, one at a time.
inline void blend_span_plain(const uint8_t* src, uint8_t* dst, int32_t n, uint32_t op) {
  for (int32_t i = 0; i < n; ++i, src += 4, dst += 4) {
    const uint32_t s = (src[3] * op) >> 8;
    if (s != 0) blend_pixel(src, dst, s);
  }
}

#if defined(__SSE2__)
// Four pixels at a time. With s at most 254 the frame-opaque rule
//   dst + floor((src - dst) * s / 256)
// equals floor((dst * (256 - s) + src * s) / 256), whose terms are never
// negative and never pass 65280, so 16-bit lanes hold it exactly; the
// additive rule's dst + (src * s >> 8) fits as well and keeps only its low
// byte, as the byte store does. Pixels that need the division by the
// frame's alpha go through blend_pixel after the group is stored.
inline void blend_span(const uint8_t* src, uint8_t* dst, int32_t n, uint32_t op) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i op32 = _mm_set1_epi32(static_cast<int32_t>(op));
  const __m128i full = _mm_set1_epi32(255);
  const __m128i limit = _mm_set1_epi32(256);
  const __m128i c256 = _mm_set1_epi16(256);
  const __m128i low_byte = _mm_set1_epi16(0x00FF);
  const __m128i rgb_bits = _mm_set1_epi32(0x00FFFFFF);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4, src += 16, dst += 16) {
    const __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i sa = _mm_srli_epi32(sp, 24);
    // a * op <= 65025: the low 16 bits of each lane hold it whole.
    const __m128i s = _mm_srli_epi32(_mm_mullo_epi16(sa, op32), 8);
    const __m128i live = _mm_cmpgt_epi32(s, zero);
    if (_mm_movemask_epi8(live) == 0) continue;
    const __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
    const __m128i da = _mm_srli_epi32(dp, 24);
    const __m128i opaque = _mm_and_si128(live, _mm_cmpeq_epi32(da, full));
    const __m128i sum = _mm_add_epi32(da, s);
    const __m128i adds = _mm_andnot_si128(opaque, _mm_and_si128(live, _mm_cmplt_epi32(sum, limit)));
    const __m128i divides = _mm_andnot_si128(_mm_or_si128(opaque, adds), live);
    // s in both halves of each lane, then spread over the pixel's channels.
    const __m128i s16 = _mm_or_si128(s, _mm_slli_epi32(s, 16));
    const __m128i s_lo = _mm_unpacklo_epi32(s16, s16);
    const __m128i s_hi = _mm_unpackhi_epi32(s16, s16);
    const __m128i o_lo = _mm_unpacklo_epi32(opaque, opaque);
    const __m128i o_hi = _mm_unpackhi_epi32(opaque, opaque);
    const __m128i src_lo = _mm_unpacklo_epi8(sp, zero), src_hi = _mm_unpackhi_epi8(sp, zero);
    const __m128i dst_lo = _mm_unpacklo_epi8(dp, zero), dst_hi = _mm_unpackhi_epi8(dp, zero);
    const __m128i ss_lo = _mm_mullo_epi16(src_lo, s_lo), ss_hi = _mm_mullo_epi16(src_hi, s_hi);
    const __m128i over_lo = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(dst_lo, _mm_sub_epi16(c256, s_lo)), ss_lo), 8);
    const __m128i over_hi = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(dst_hi, _mm_sub_epi16(c256, s_hi)), ss_hi), 8);
    const __m128i add_lo = _mm_and_si128(_mm_add_epi16(dst_lo, _mm_srli_epi16(ss_lo, 8)), low_byte);
    const __m128i add_hi = _mm_and_si128(_mm_add_epi16(dst_hi, _mm_srli_epi16(ss_hi, 8)), low_byte);
    const __m128i mix_lo = _mm_or_si128(_mm_and_si128(o_lo, over_lo), _mm_andnot_si128(o_lo, add_lo));
    const __m128i mix_hi = _mm_or_si128(_mm_and_si128(o_hi, over_hi), _mm_andnot_si128(o_hi, add_hi));
    const __m128i rgb = _mm_and_si128(_mm_packus_epi16(mix_lo, mix_hi), rgb_bits);
    // Alpha: 255 over an opaque pixel, da + s where it adds.
    const __m128i alpha = _mm_or_si128(_mm_and_si128(opaque, full), _mm_andnot_si128(opaque, sum));
    const __m128i blended = _mm_or_si128(rgb, _mm_slli_epi32(alpha, 24));
    const __m128i changed = _mm_or_si128(opaque, adds);
    const __m128i out = _mm_or_si128(_mm_and_si128(changed, blended), _mm_andnot_si128(changed, dp));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
    const int rest = _mm_movemask_ps(_mm_castsi128_ps(divides));
    if (rest != 0) {
      for (int k = 0; k < 4; ++k)
        if (rest & (1 << k)) blend_pixel(src + k * 4, dst + k * 4, (src[k * 4 + 3] * op) >> 8);
    }
  }
  blend_span_plain(src, dst, n - i, op);
}
#else
inline void blend_span(const uint8_t* src, uint8_t* dst, int32_t n, uint32_t op) {
  blend_span_plain(src, dst, n, op);
}
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define QM_BLEND_AVX2 1
// One group of eight pixels: the blended group (`dp` where a pixel
// needs the division by the frame's alpha, or blends nothing), and those
// pixels as a bit each.
struct Blend8 {
  __m256i out;
  int divides;
};

__attribute__((target("avx2"), always_inline)) inline Blend8 blend_group_avx2(__m256i sp, __m256i dp,
                                                                                __m256i s) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i full = _mm256_set1_epi32(255);
  const __m256i c256 = _mm256_set1_epi16(256);
  const __m256i low_byte = _mm256_set1_epi16(0x00FF);
  const __m256i rgb_bits = _mm256_set1_epi32(0x00FFFFFF);
  const __m256i live = _mm256_cmpgt_epi32(s, zero);
  const __m256i da = _mm256_srli_epi32(dp, 24);
  const __m256i opaque = _mm256_and_si256(live, _mm256_cmpeq_epi32(da, full));
  const __m256i sum = _mm256_add_epi32(da, s);
  // sum < 256, as sum <= 255
  const __m256i adds =
      _mm256_andnot_si256(opaque, _mm256_andnot_si256(_mm256_cmpgt_epi32(sum, full), live));
  const __m256i divides = _mm256_andnot_si256(_mm256_or_si256(opaque, adds), live);
  const __m256i s16 = _mm256_or_si256(s, _mm256_slli_epi32(s, 16));
  const __m256i s_lo = _mm256_unpacklo_epi32(s16, s16);
  const __m256i s_hi = _mm256_unpackhi_epi32(s16, s16);
  const __m256i o_lo = _mm256_unpacklo_epi32(opaque, opaque);
  const __m256i o_hi = _mm256_unpackhi_epi32(opaque, opaque);
  const __m256i src_lo = _mm256_unpacklo_epi8(sp, zero), src_hi = _mm256_unpackhi_epi8(sp, zero);
  const __m256i dst_lo = _mm256_unpacklo_epi8(dp, zero), dst_hi = _mm256_unpackhi_epi8(dp, zero);
  const __m256i ss_lo = _mm256_mullo_epi16(src_lo, s_lo), ss_hi = _mm256_mullo_epi16(src_hi, s_hi);
  const __m256i over_lo = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(dst_lo, _mm256_sub_epi16(c256, s_lo)), ss_lo), 8);
  const __m256i over_hi = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(dst_hi, _mm256_sub_epi16(c256, s_hi)), ss_hi), 8);
  const __m256i add_lo = _mm256_and_si256(_mm256_add_epi16(dst_lo, _mm256_srli_epi16(ss_lo, 8)), low_byte);
  const __m256i add_hi = _mm256_and_si256(_mm256_add_epi16(dst_hi, _mm256_srli_epi16(ss_hi, 8)), low_byte);
  const __m256i mix_lo = _mm256_blendv_epi8(add_lo, over_lo, o_lo);
  const __m256i mix_hi = _mm256_blendv_epi8(add_hi, over_hi, o_hi);
  const __m256i rgb = _mm256_and_si256(_mm256_packus_epi16(mix_lo, mix_hi), rgb_bits);
  const __m256i alpha = _mm256_blendv_epi8(sum, full, opaque);
  const __m256i blended = _mm256_or_si256(rgb, _mm256_slli_epi32(alpha, 24));
  const __m256i changed = _mm256_or_si256(opaque, adds);
  Blend8 b;
  b.out = _mm256_blendv_epi8(dp, blended, changed);
  b.divides = _mm256_movemask_ps(_mm256_castsi256_ps(divides));
  return b;
}

// The glyph's strength at each of the eight source pixels: alpha * op / 256.
__attribute__((target("avx2"), always_inline)) inline __m256i strength_avx2(__m256i sp, __m256i op32) {
  // a * op <= 65025: the low 16 bits of each lane hold it whole.
  return _mm256_srli_epi32(_mm256_mullo_epi16(_mm256_srli_epi32(sp, 24), op32), 8);
}

// The same blend as blend_span, eight pixels at a time: every step works
// within each 128-bit half exactly as the SSE2 form does on its four
// pixels, so the results are the same byte for byte.
__attribute__((target("avx2"))) void blend_span_avx2(const uint8_t* src, uint8_t* dst, int32_t n,
                                                      uint32_t op) {
  const __m256i op32 = _mm256_set1_epi32(static_cast<int32_t>(op));
  int32_t i = 0;
  for (; i + 8 <= n; i += 8, src += 32, dst += 32) {
    const __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    const __m256i s = strength_avx2(sp, op32);
    if (_mm256_testz_si256(s, s)) continue;
    const __m256i dp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst));
    const Blend8 b = blend_group_avx2(sp, dp, s);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), b.out);
    if (b.divides != 0) {
      for (int k = 0; k < 8; ++k)
        if (b.divides & (1 << k)) blend_pixel(src + k * 4, dst + k * 4, (src[k * 4 + 3] * op) >> 8);
    }
  }
  blend_span(src, dst, n - i, op);
}

// `rows` rows of n pixels (src_pitch and dst_pitch bytes apart). A row of
// at least eight whose length is not a multiple of eight ends with the
// group of its last eight pixels, overlapping the one before: that group
// is blended from the frame's pixels before the row is, and stored after
// it, and each of its pixels comes out as it would alone (a pixel's blend
// depends on its own source and frame pixel only; those that divide are
// blended again from the frame's pixel, which the store put back). So no
// pixel of a row goes through the narrower forms.
__attribute__((target("avx2"))) void blend_rows_avx2(const uint8_t* src, int64_t src_pitch,
                                                      uint8_t* dst, int64_t dst_pitch, int32_t n,
                                                      int32_t rows, uint32_t op) {
  if (n < 8 || (n & 7) == 0) {
    for (int32_t r = 0; r < rows; ++r, src += src_pitch, dst += dst_pitch) blend_span_avx2(src, dst, n, op);
    return;
  }
  const __m256i op32 = _mm256_set1_epi32(static_cast<int32_t>(op));
  const int32_t whole = n & ~7;
  const int64_t last = static_cast<int64_t>(n - 8) * 4;
  for (int32_t r = 0; r < rows; ++r, src += src_pitch, dst += dst_pitch) {
    const __m256i tail_sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + last));
    const __m256i tail_s = strength_avx2(tail_sp, op32);
    const int tail_live = !_mm256_testz_si256(tail_s, tail_s);
    Blend8 tail = {_mm256_setzero_si256(), 0};
    if (tail_live)
      tail = blend_group_avx2(tail_sp, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + last)),
                              tail_s);
    const uint8_t* sp8 = src;
    uint8_t* dp8 = dst;
    for (int32_t i = 0; i < whole; i += 8, sp8 += 32, dp8 += 32) {
      const __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sp8));
      const __m256i s = strength_avx2(sp, op32);
      if (_mm256_testz_si256(s, s)) continue;
      const __m256i dp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dp8));
      const Blend8 b = blend_group_avx2(sp, dp, s);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp8), b.out);
      if (b.divides != 0) {
        for (int k = 0; k < 8; ++k)
          if (b.divides & (1 << k)) blend_pixel(sp8 + k * 4, dp8 + k * 4, (sp8[k * 4 + 3] * op) >> 8);
      }
    }
    if (!tail_live) continue;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + last), tail.out);
    if (tail.divides != 0) {
      const uint8_t* ts = src + last;
      uint8_t* td = dst + last;
      for (int k = 0; k < 8; ++k)
        if (tail.divides & (1 << k)) blend_pixel(ts + k * 4, td + k * 4, (ts[k * 4 + 3] * op) >> 8);
    }
  }
}

// Which blend this processor runs: 1 = AVX2, 0 = SSE2; -1 until asked.
// QM_BLEND=sse2 in the environment keeps the SSE2 form (comparisons).
int blend_with_avx2 = -1;

int choose_blend() {
  const char* forced = getenv("QM_BLEND");
  if (forced && strcmp(forced, "sse2") == 0) return 0;
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? 1 : 0;
}
#endif

}  // namespace

int set_glyph_blend(int avx2) {
#if defined(QM_BLEND_AVX2)
  __builtin_cpu_init();
  blend_with_avx2 = avx2 && __builtin_cpu_supports("avx2") ? 1 : 0;
  return blend_with_avx2;
#else
  (void)avx2;
  return 0;
#endif
}

namespace {

// `rows` rows of n pixels, src_pitch and dst_pitch bytes apart.
inline void blend_rows(const uint8_t* src, int64_t src_pitch, uint8_t* dst, int64_t dst_pitch,
                       int32_t n, int32_t rows, uint32_t op) {
#if defined(QM_BLEND_AVX2)
  if (blend_with_avx2 < 0) blend_with_avx2 = choose_blend();
  if (blend_with_avx2) {
    blend_rows_avx2(src, src_pitch, dst, dst_pitch, n, rows, op);
    return;
  }
#endif
  for (int32_t r = 0; r < rows; ++r, src += src_pitch, dst += dst_pitch) blend_span(src, dst, n, op);
}

// Each row of a glyph is a short stretch of a frame far larger than the
// caches: ask for the frame's stretch a few rows further down while this
// row is blended.
inline void prefetch_span(const uint8_t* dst, int32_t n, int32_t fw, int64_t rows_below) {
#if defined(__SSE2__)
  const int64_t ahead = rows_below < 3 ? rows_below : 3;
  if (ahead <= 0) return;
  const uint8_t* p = dst + static_cast<size_t>(ahead) * static_cast<size_t>(fw) * 4;
  const uint8_t* end = p + static_cast<size_t>(n) * 4;
  for (; p < end; p += 64) _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(end - 1), _MM_HINT_T0);
#else
  (void)dst, (void)n, (void)fw, (void)rows_below;
#endif
}

}  // namespace

namespace {

// Blends the rows [row_begin, row_end) of the frame that the entry
// covers: into the frame, or into `strip`, which holds those rows of the
// frame one after the other (row_begin at its start).
void blit_glyph_rows(const GlyphEntry* entry, int32_t x, int32_t y, int32_t opacity,
                     int64_t row_begin, int64_t row_end, uint32_t* strip = nullptr) {
  FrameBuffer* frame = display_state.frame_buffer.load(std::memory_order_relaxed);
  if (!frame || !frame->pixels || opacity <= 0) return;
  // An opacity above full strength would push the blend out of range.
  if (opacity > 255) opacity = 255;
  const int32_t fw = frame->width, fh = frame->height;
  const int32_t w = entry->width, h = entry->height;
  // 64-bit: a pen far off the frame must not wrap around into it.
  const int64_t x0 = static_cast<int64_t>(x) + entry->origin_x;
  const int64_t y0 = static_cast<int64_t>(y) + display_state.line_height - entry->origin_y;
  if (x0 + w < 0 || x0 > fw || y0 + h < 0 || y0 > fh) return;
  const uint8_t* src_row =
      reinterpret_cast<const uint8_t*>(entry) + GLYPH_ENTRY_HEADER_BYTES;
  const int32_t first_col = x0 < 0 ? static_cast<int32_t>(-x0 < w ? -x0 : w) : 0;
  const int32_t end_col = x0 + w > fw ? static_cast<int32_t>(fw - x0 > 0 ? fw - x0 : 0) : w;
  if (end_col <= first_col) return;
  const uint32_t op = static_cast<uint32_t>(opacity);
  const int64_t top = row_begin > 0 ? row_begin : 0;
  const int64_t bottom = row_end < fh ? row_end : fh;
  uint8_t* frame_bytes = reinterpret_cast<uint8_t*>(strip ? strip : frame->pixels);
  const int64_t first_row = strip ? top : 0;  // the row at frame_bytes
  int32_t row = 0;
  if (y0 < top) {
    row = static_cast<int32_t>(top - y0 < h ? top - y0 : h);
    src_row += static_cast<size_t>(row) * static_cast<size_t>(w) * 4;
  }
  const int64_t end_row = bottom - y0 < h ? bottom - y0 : h;
  if (row >= end_row) return;
  uint8_t* dst = frame_bytes + (static_cast<size_t>(y0 + row - first_row) * fw +
                                static_cast<size_t>(x0 + first_col)) * 4;
  src_row += static_cast<size_t>(first_col) * 4;
  const int32_t n = end_col - first_col;
  if (strip || row_begin > 0 || row_end < fh) {
    // A strip's rows, which its fill has just brought into the cache.
    blend_rows(src_row, int64_t{w} * 4, dst, int64_t{fw} * 4, n, static_cast<int32_t>(end_row - row), op);
    return;
  }
  for (; row < end_row; ++row, src_row += static_cast<size_t>(w) * 4, dst += static_cast<size_t>(fw) * 4) {
    prefetch_span(dst, n, fw, end_row - 1 - row);
    blend_rows(src_row, 0, dst, 0, n, 1, op);
  }
}

// The glyph batch: while a frame is composed, draw_text queues its blits
// here and finish_glyph_batch plays them back strip by strip, each strip
// of rows filled with the background just before its glyphs are blended,
// so that the pixels they touch are still in the cache. The order of the
// blits is kept within every strip, so each pixel sees the same blends in
// the same order as when every glyph is blended at once.
//
// Every blit of a batch (queued or, after a spill, blended at once) keeps
// the box of frame pixels it covers; finish_glyph_batch_changes fills the
// boxes of the batch before it again and blends this one over them.
struct QueuedBlit {
  const GlyphEntry* entry;
  int32_t x, y, opacity;
  int32_t top, bottom;  // the frame rows it covers, [top, bottom)
  int32_t left, right;  // and its columns, [left, right) (may stick out)
};
const int32_t QUEUED_BLITS = 16384;
QueuedBlit queued[QUEUED_BLITS];
int32_t queued_count = 0;
int batching = 0;                   // 1 between begin and finish
int in_batch = 0;                   // the same, a spill included
int batch_spilled = 0;              // 1 when this batch was blended at once
uint32_t batch_serial = 0;          // tells this batch's marks from older ones
uint32_t queued_mark[GLYPH_CACHE_BYTES / (32 * 32 * 4 + GLYPH_ENTRY_HEADER_BYTES) + 1];
BatchFillFn batch_fill = nullptr;
void* batch_fill_context = nullptr;
int32_t filled_rows = 0;            // rows [0, filled_rows) are filled
// A blit outside any batch (a test's, a benchmark's): the frame holds
// pixels that no batch knows of.
std::atomic<int> drawn_outside{0};

// The boxes of frame pixels a batch's blits cover, clipped to the frame,
// in two sets: the batch being drawn and the last one finished, whose
// glyphs the frame holds. A batch with more blits than a set keeps is
// marked: the next frame cannot know where its pixels lie.
struct InkBox {
  int32_t left, top, right, bottom;
};
const int32_t INK_BOXES = QUEUED_BLITS;
InkBox ink_boxes[2][INK_BOXES];
int32_t ink_count[2] = {0, 0};
int ink_overflow[2] = {1, 1};
int ink_now = 0;  // the set of the batch being drawn

// The blits of the last batch that finished, to tell a frame that repeats
// it: the entry, its key then, pen and opacity.
struct PlayedBlit {
  const GlyphEntry* entry;
  uint32_t code;
  int32_t x, y, opacity;
};
PlayedBlit played[QUEUED_BLITS];
int32_t played_count = 0;
int played_valid = 0;
uint32_t played_resets = 0;
int32_t played_width = 0, played_height = 0;

int32_t entry_index(const GlyphEntry* e) {
  return static_cast<int32_t>((reinterpret_cast<const uint8_t*>(e) - cache_block) /
                              (cell_capacity + GLYPH_ENTRY_HEADER_BYTES));
}

int32_t frame_rows() {
  FrameBuffer* frame = display_state.frame_buffer.load(std::memory_order_relaxed);
  return frame && frame->pixels ? frame->height : 0;
}

int32_t frame_columns() {
  FrameBuffer* frame = display_state.frame_buffer.load(std::memory_order_relaxed);
  return frame && frame->pixels ? frame->width : 0;
}

// Plays back the queue over the rows not yet filled, at once, and blends
// directly from then on: the queue is full, or an entry it holds is about
// to be overwritten.
void spill_batch() {
  const int32_t fh = frame_rows();
  if (filled_rows < fh && batch_fill) batch_fill(batch_fill_context, filled_rows, fh);
  filled_rows = fh;
  for (int32_t i = 0; i < queued_count; ++i) {
    const QueuedBlit& q = queued[i];
    blit_glyph_rows(q.entry, q.x, q.y, q.opacity, 0, INT32_MAX);
  }
  queued_count = 0;
  batching = 0;
  batch_spilled = 1;
}

// The frame pixels [x0, x0 + w) x [y0, y0 + h) go into this batch's boxes.
void keep_ink_box(int64_t x0, int64_t y0, int64_t w, int64_t h) {
  int64_t x1 = x0 + w, y1 = y0 + h;
  const int64_t fw = frame_columns(), fh = frame_rows();
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > fw) x1 = fw;
  if (y1 > fh) y1 = fh;
  if (x0 >= x1 || y0 >= y1) return;
  if (ink_count[ink_now] == INK_BOXES) {
    ink_overflow[ink_now] = 1;
    return;
  }
  ink_boxes[ink_now][ink_count[ink_now]++] =
      InkBox{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1),
             static_cast<int32_t>(y1)};
}

void emit_glyph(const GlyphEntry* entry, int32_t x, int32_t y, int32_t opacity) {
  const int64_t x0 = static_cast<int64_t>(x) + entry->origin_x;
  const int64_t y0 = static_cast<int64_t>(y) + display_state.line_height - entry->origin_y;
  if (in_batch) {
    if (opacity > 0) keep_ink_box(x0, y0, entry->width, entry->height);
  } else {
    drawn_outside.store(1, std::memory_order_relaxed);
  }
  if (!batching) {
    blit_glyph_rows(entry, x, y, opacity, 0, INT32_MAX);
    return;
  }
  if (queued_count == QUEUED_BLITS) spill_batch();
  if (!batching) {
    blit_glyph_rows(entry, x, y, opacity, 0, INT32_MAX);
    return;
  }
  const int64_t y1 = y0 + entry->height;
  const int32_t fh = frame_rows();
  if (y1 <= 0 || y0 >= fh || entry->height <= 0) return;  // blends nothing
  QueuedBlit& q = queued[queued_count++];
  q.entry = entry;
  q.x = x;
  q.y = y;
  q.opacity = opacity;
  q.top = static_cast<int32_t>(y0 < 0 ? 0 : y0);
  q.bottom = static_cast<int32_t>(y1 > fh ? fh : y1);
  const int64_t x1 = x0 + entry->width;
  q.left = static_cast<int32_t>(x0 < INT32_MIN ? INT32_MIN : x0 > INT32_MAX ? INT32_MAX : x0);
  q.right = static_cast<int32_t>(x1 < INT32_MIN ? INT32_MIN : x1 > INT32_MAX ? INT32_MAX : x1);
  queued_mark[entry_index(entry)] = batch_serial;
}

// The entry is about to take another glyph: blits queued from it must
// happen first.
void before_entry_changes(const GlyphEntry* entry) {
  if (batching && queued_count > 0 && queued_mark[entry_index(entry)] == batch_serial) spill_batch();
}

}  // namespace

void blit_glyph(const GlyphEntry* entry, int32_t x, int32_t y, int32_t opacity) {
  if (!in_batch) drawn_outside.store(1, std::memory_order_relaxed);
  blit_glyph_rows(entry, x, y, opacity, 0, INT32_MAX);
}

void blit_glyph_strip(const GlyphEntry* entry, int32_t x, int32_t y, int32_t opacity,
                      int32_t row_begin, int32_t row_end) {
  if (!in_batch) drawn_outside.store(1, std::memory_order_relaxed);
  blit_glyph_rows(entry, x, y, opacity, row_begin, row_end);
}

void begin_glyph_batch(BatchFillFn fill, void* context) {
  batch_fill = fill;
  batch_fill_context = context;
  filled_rows = 0;
  queued_count = 0;
  ++batch_serial;
  if (batch_serial == 0) {
    memset(queued_mark, 0, sizeof queued_mark);
    batch_serial = 1;
  }
  ink_count[ink_now] = 0;
  ink_overflow[ink_now] = 0;
  batch_spilled = 0;
  batching = 1;
  in_batch = 1;
}

int glyph_batch_repeats() {
  if (!in_batch || batch_spilled || !played_valid || played_resets != cache_resets ||
      played_count != queued_count || played_width != frame_columns() ||
      played_height != frame_rows()) {
    return 0;
  }
  for (int32_t i = 0; i < queued_count; ++i) {
    const QueuedBlit& q = queued[i];
    const PlayedBlit& p = played[i];
    if (p.entry != q.entry || p.code != q.entry->code || p.x != q.x || p.y != q.y ||
        p.opacity != q.opacity) {
      return 0;
    }
  }
  return 1;
}

int take_drawn_outside() { return drawn_outside.exchange(0, std::memory_order_relaxed); }

namespace {

// A partial batch: what its strips read, set before they start and not
// written while they run. Each strip writes only its own rows of the
// frame, of `touched` and of `changes`, and its worker's scratch.
const int32_t BAND_THREADS = 3;
const int32_t STRIP_SCRATCH_PIXELS = 262144;  // the most pixels of one strip
struct ChangeJob {
  int active;
  const InkBox* last;  // the last batch's boxes
  int32_t last_count;
  const PresentRect* refill;  // more rectangles to take back to the background
  int32_t refill_count;
  const PaintRect* paint;     // put over the glyphs
  int32_t paint_count;
  uint32_t background;
  int compare;  // 0: every cell the strips draw counts as changed
  DamageMap* changes;
};
ChangeJob change_job;
DamageMap touched;  // the cells a strip fills or blends, in the cells of `changes`
// The pixels a strip held before it was drawn again, one scratch per
// thread that takes strips, laid out as the strip is.
alignas(64) uint32_t strip_scratch[BAND_THREADS + 1][STRIP_SCRATCH_PIXELS];

inline void copy_pixels(uint32_t* to, const uint32_t* from, int32_t n) {
  int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
#endif
  for (; i < n; ++i) to[i] = from[i];
}

// One span of a cell row: the n pixels of `rows` rows, composed at `from`,
// the frame's at `to` (both `stride` pixels apart), in cells of cw pixels
// (the last may be narrower). Every cell whose pixels differ (with
// compare 0: every cell) is copied into the frame and changed[i] set for
// it (0 for the others); answers how many. Row by row, so that the frame
// is read in order.
int32_t settle_span(uint32_t* to, const uint32_t* from, int64_t stride, int32_t rows, int32_t n,
                    int32_t cw, int compare, uint8_t* changed) {
  const int32_t cells = (n + cw - 1) / cw;
  int32_t count = compare ? 0 : cells;
  for (int32_t c = 0; c < cells; ++c) changed[c] = compare ? 0 : 1;
  for (int32_t y = 0; compare && y < rows && count < cells; ++y) {
    const uint32_t* a = to + y * stride;
    const uint32_t* b = from + y * stride;
    for (int32_t c = 0; c < cells; ++c) {
      if (changed[c]) continue;
      const int32_t x0 = c * cw, x1 = x0 + cw < n ? x0 + cw : n;
      int32_t x = x0;
      int differs = 0;
#if defined(__SSE2__)
      __m128i seen = _mm_setzero_si128();
      for (; x + 4 <= x1; x += 4)
        seen = _mm_or_si128(seen, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x))));
      differs = _mm_movemask_epi8(_mm_cmpeq_epi8(seen, _mm_setzero_si128())) != 0xFFFF;
#endif
      for (; x < x1; ++x) differs |= a[x] != b[x];
      if (differs) {
        changed[c] = 1;
        ++count;
      }
    }
  }
  if (count == 0) return 0;
  for (int32_t y = 0; y < rows; ++y) {
    uint32_t* a = to + y * stride;
    const uint32_t* b = from + y * stride;
    for (int32_t c = 0; c < cells;) {
      if (!changed[c]) {
        ++c;
        continue;
      }
      int32_t e = c + 1;
      while (e < cells && changed[e]) ++e;
      const int32_t x0 = c * cw, x1 = e * cw < n ? e * cw : n;
      copy_pixels(a + x0, b + x0, x1 - x0);
      c = e;
    }
  }
  return count;
}

// The rows of [top, bottom) inside the strip [s0, s1); answers 0 when
// there are none.
inline int in_strip(int32_t top, int32_t bottom, int32_t s0, int32_t s1, int32_t* y0,
                    int32_t* y1) {
  *y0 = top > s0 ? top : s0;
  *y1 = bottom < s1 ? bottom : s1;
  return *y0 < *y1;
}

// Which items (boxes, blits) meet each strip of a partial batch, in their
// order, made once before the strips run so that each strip walks its own
// alone: the items of strip k are index[first[k]] .. index[first[k + 1] - 1].
// When they do not fit, every strip walks every item.
const int32_t MAX_STRIPS = 16384 / 8 + 1;
const int32_t STRIP_LIST_ITEMS = 8 * QUEUED_BLITS;
struct StripLists {
  int usable;
  int32_t first[MAX_STRIPS + 1];
  int32_t index[STRIP_LIST_ITEMS];
};
StripLists box_lists, blit_lists;
int32_t list_cursor[MAX_STRIPS];

// Items with top and bottom rows, [top, bottom) not empty.
template <typename Item>
void make_strip_lists(StripLists* lists, const Item* items, int32_t n, int32_t strip_rows,
                      int32_t strips) {
  lists->usable = 0;
  if (strips > MAX_STRIPS) return;
  memset(lists->first, 0, static_cast<size_t>(strips + 1) * sizeof lists->first[0]);
  int64_t total = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t s0 = items[i].top / strip_rows;
    int32_t s1 = (items[i].bottom - 1) / strip_rows;
    if (s1 >= strips) s1 = strips - 1;
    for (int32_t k = s0; k <= s1; ++k) lists->first[k + 1]++;
    total += s1 - s0 + 1;
  }
  if (total > STRIP_LIST_ITEMS) return;
  for (int32_t k = 0; k < strips; ++k) {
    lists->first[k + 1] += lists->first[k];
    list_cursor[k] = lists->first[k];
  }
  for (int32_t i = 0; i < n; ++i) {
    const int32_t s0 = items[i].top / strip_rows;
    int32_t s1 = (items[i].bottom - 1) / strip_rows;
    if (s1 >= strips) s1 = strips - 1;
    for (int32_t k = s0; k <= s1; ++k) lists->index[list_cursor[k]++] = i;
  }
  lists->usable = 1;
}

// The items of strip k: index null = all `count` of them.
struct StripItems {
  const int32_t* index;
  int32_t count;
  int32_t at(int32_t i) const { return index ? index[i] : i; }
};

StripItems strip_items(const StripLists& lists, int32_t k, int32_t all) {
  if (!lists.usable) return StripItems{nullptr, all};
  return StripItems{lists.index + lists.first[k], lists.first[k + 1] - lists.first[k]};
}

inline void fill_run(uint32_t* p, int32_t n, uint32_t value) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi32(static_cast<int32_t>(value));
  for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
#endif
  for (; i < n; ++i) p[i] = value;
}

#if defined(QM_BLEND_AVX2)
// The three steps of a strip's cells, eight pixels at a time where the
// processor blends with AVX2.
__attribute__((target("avx2"))) void fill_run_avx2(uint32_t* p, int32_t n, uint32_t value) {
  int32_t i = 0;
  const __m256i v = _mm256_set1_epi32(static_cast<int32_t>(value));
  for (; i + 8 <= n; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), v);
  for (; i < n; ++i) p[i] = value;
}

__attribute__((target("avx2"))) int32_t settle_span_avx2(uint32_t* to, const uint32_t* from,
                                                         int64_t stride, int32_t rows, int32_t n,
                                                         int32_t cw, int compare,
                                                         uint8_t* changed) {
  const int32_t cells = (n + cw - 1) / cw;
  int32_t count = compare ? 0 : cells;
  for (int32_t c = 0; c < cells; ++c) changed[c] = compare ? 0 : 1;
  for (int32_t y = 0; compare && y < rows && count < cells; ++y) {
    const uint32_t* a = to + y * stride;
    const uint32_t* b = from + y * stride;
    for (int32_t c = 0; c < cells; ++c) {
      if (changed[c]) continue;
      const int32_t x0 = c * cw, x1 = x0 + cw < n ? x0 + cw : n;
      int32_t x = x0;
      __m256i seen = _mm256_setzero_si256();
      for (; x + 8 <= x1; x += 8)
        seen = _mm256_or_si256(
            seen, _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x)),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x))));
      int differs = !_mm256_testz_si256(seen, seen);
      for (; x < x1; ++x) differs |= a[x] != b[x];
      if (differs) {
        changed[c] = 1;
        ++count;
      }
    }
  }
  if (count == 0) return 0;
  for (int32_t y = 0; y < rows; ++y) {
    uint32_t* a = to + y * stride;
    const uint32_t* b = from + y * stride;
    for (int32_t c = 0; c < cells;) {
      if (!changed[c]) {
        ++c;
        continue;
      }
      int32_t e = c + 1;
      while (e < cells && changed[e]) ++e;
      const int32_t x0 = c * cw, x1 = e * cw < n ? e * cw : n;
      int32_t x = x0;
      for (; x + 8 <= x1; x += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + x),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x)));
      for (; x < x1; ++x) a[x] = b[x];
      c = e;
    }
  }
  return count;
}
#endif

// The forms a strip's cells take: the fill, and the compare and copy.
struct CellSteps {
  void (*fill)(uint32_t* p, int32_t n, uint32_t value);
  int32_t (*settle)(uint32_t* to, const uint32_t* from, int64_t stride, int32_t rows, int32_t n,
                    int32_t cw, int compare, uint8_t* changed);
};

CellSteps cell_steps() {
#if defined(QM_BLEND_AVX2)
  if (blend_with_avx2 == 1) return CellSteps{fill_run_avx2, settle_span_avx2};
#endif
  return CellSteps{fill_run, settle_span};
}

// One strip of a partial batch, number k, rows [top, bottom), top a whole
// cell row. Compared: every pixel that the last batch's glyphs or this one's cover
// holds the background in the frame that this batch would compose whole,
// before this batch's glyphs are blended over it (the others hold it
// already): so the strip's cells that any of them touch are composed in
// the thread's scratch, from the background up, and then compared with
// the frame cell by cell; a cell that differs is copied into the frame
// and marked. The frame is read once and written only where it changes.
// (The border, drawn over everything afterwards, may differ from the
// scratch where a cell meets it: such a cell is marked and copied, and
// the border drawn over it again.)
void run_change_strip(int32_t k, int32_t top, int32_t bottom, int32_t worker) {
  const ChangeJob& job = change_job;
  FrameBuffer* frame = display_state.frame_buffer.load(std::memory_order_relaxed);
  uint32_t* pixels = frame->pixels;
  const int64_t fw = frame->width;
  const int32_t cw = touched.cell_w, ch = touched.cell_h;
  const int32_t r0 = top >> touched.shift_h;
  const int32_t r1 = (bottom + ch - 1) >> touched.shift_h;
  const StripItems boxes = strip_items(box_lists, k, job.last_count);
  const StripItems blits = strip_items(blit_lists, k, queued_count);
  int32_t y0, y1;
  int any = 0;
  for (int32_t i = 0; i < boxes.count; ++i) {
    const InkBox& b = job.last[boxes.at(i)];
    if (!in_strip(b.top, b.bottom, top, bottom, &y0, &y1)) continue;
    damage_mark_quiet(&touched, b.left, y0, b.right - b.left, y1 - y0);
    any = 1;
  }
  for (int32_t i = 0; i < job.refill_count; ++i) {
    const PresentRect& r = job.refill[i];
    if (!in_strip(r.y, r.y + r.height, top, bottom, &y0, &y1)) continue;
    damage_mark_quiet(&touched, r.x, y0, r.width, y1 - y0);
    any = 1;
  }
  for (int32_t i = 0; i < blits.count; ++i) {
    const QueuedBlit& q = queued[blits.at(i)];
    if (!in_strip(q.top, q.bottom, top, bottom, &y0, &y1)) continue;
    damage_mark_quiet(&touched, q.left, y0, static_cast<int64_t>(q.right) - q.left, y1 - y0);
    any = 1;
  }
  if (!any) return;

  int32_t begins[DAMAGE_SPANS], ends[DAMAGE_SPANS];
  uint8_t changed[DAMAGE_COLS];
  const CellSteps step = cell_steps();
  if (!job.compare) {
    // Unread: the last batch's boxes and the rectangles to take back
    // filled in the frame, this batch's glyphs blended over them there,
    // and every cell touched counted as changed (the caller draws the
    // border over the frame afterwards). Unless the cells touched hold a
    // third more pixels than the boxes, the cells are filled instead, each
    // pixel once (the pixels of a touched cell are all the background
    // before this batch's glyphs, or under the border, which is drawn
    // again): they go row by row, each run of cells in one stretch, where
    // the boxes go box by box, a short piece of each row. After the pause
    // between two frames little of the frame is still in the caches, and
    // the long stretches reach memory far sooner (bench_partial_frame,
    // paced).
    int64_t box_pixels = 0, cell_pixels = 0;
    for (int32_t i = 0; i < boxes.count; ++i) {
      const InkBox& b = job.last[boxes.at(i)];
      if (in_strip(b.top, b.bottom, top, bottom, &y0, &y1)) box_pixels += int64_t{y1 - y0} * (b.right - b.left);
    }
    for (int32_t r = r0; r < r1; ++r) {
      const uint64_t* words = touched.bits + static_cast<int64_t>(r) * touched.stride;
      for (int32_t w = 0; w < touched.stride; ++w) cell_pixels += __builtin_popcountll(words[w]);
    }
    cell_pixels *= int64_t{cw} * ch;
    if (box_pixels * 4 < cell_pixels * 3) {
      for (int32_t i = 0; i < boxes.count; ++i) {
        const InkBox& b = job.last[boxes.at(i)];
        if (!in_strip(b.top, b.bottom, top, bottom, &y0, &y1)) continue;
        for (int32_t y = y0; y < y1; ++y) step.fill(pixels + y * fw + b.left, b.right - b.left, job.background);
      }
      for (int32_t i = 0; i < job.refill_count; ++i) {
        const PresentRect& r = job.refill[i];
        if (!in_strip(r.y, r.y + r.height, top, bottom, &y0, &y1)) continue;
        const int32_t x0 = r.x > 0 ? r.x : 0;
        const int32_t x1 = r.x + r.width < fw ? r.x + r.width : static_cast<int32_t>(fw);
        for (int32_t y = y0; y < y1 && x0 < x1; ++y) step.fill(pixels + y * fw + x0, x1 - x0, job.background);
      }
    } else {
      for (int32_t r = r0; r < r1; ++r) {
        const int32_t n = damage_spans(&touched, r, begins, ends);
        const int32_t ya = r * ch, yb = ya + ch < bottom ? ya + ch : bottom;
        for (int32_t y = ya; y < yb; ++y)
          for (int32_t s = 0; s < n; ++s)
            step.fill(pixels + y * fw + begins[s], ends[s] - begins[s], job.background);
      }
    }
    for (int32_t i = 0; i < blits.count; ++i) {
      const QueuedBlit& q = queued[blits.at(i)];
      if (q.bottom <= top || q.top >= bottom) continue;
      blit_glyph_rows(q.entry, q.x, q.y, q.opacity, top, bottom);
    }
    for (int32_t r = r0; r < r1; ++r) {
      uint64_t* into = job.changes->bits + static_cast<int64_t>(r) * job.changes->stride;
      const uint64_t* from = touched.bits + static_cast<int64_t>(r) * touched.stride;
      for (int32_t w = 0; w < touched.stride; ++w) into[w] |= from[w];
    }
    return;
  }
  uint32_t* strip = strip_scratch[worker];  // row y of the frame at (y - top) * fw
  for (int32_t r = r0; r < r1; ++r) {
    const int32_t n = damage_spans(&touched, r, begins, ends);
    const int32_t ya = r * ch, yb = ya + ch < bottom ? ya + ch : bottom;
    for (int32_t y = ya; y < yb; ++y)
      for (int32_t s = 0; s < n; ++s)
        step.fill(strip + (y - top) * fw + begins[s], ends[s] - begins[s], job.background);
  }
  for (int32_t i = 0; i < blits.count; ++i) {
    const QueuedBlit& q = queued[blits.at(i)];
    if (q.bottom <= top || q.top >= bottom) continue;
    blit_glyph_rows(q.entry, q.x, q.y, q.opacity, top, bottom, strip);
  }
  // What is drawn over the glyphs, where it meets the cells composed.
  for (int32_t i = 0; i < job.paint_count; ++i) {
    const PresentRect& p = job.paint[i].rect;
    if (!in_strip(p.y, p.y + p.height, top, bottom, &y0, &y1)) continue;
    const int64_t x0 = p.x > 0 ? p.x : 0;
    const int64_t x1 = static_cast<int64_t>(p.x) + p.width < fw ? p.x + p.width : fw;
    for (int32_t r = y0 >> touched.shift_h; r <= (y1 - 1) >> touched.shift_h; ++r) {
      const int32_t n = damage_spans(&touched, r, begins, ends);
      const int32_t ya = r * ch > y0 ? r * ch : y0, yb = (r + 1) * ch < y1 ? (r + 1) * ch : y1;
      for (int32_t s = 0; s < n; ++s) {
        const int64_t a = begins[s] > x0 ? begins[s] : x0, e = ends[s] < x1 ? ends[s] : x1;
        if (a >= e) continue;
        for (int32_t y = ya; y < yb; ++y)
          step.fill(strip + (y - top) * fw + a, static_cast<int32_t>(e - a), job.paint[i].value);
      }
    }
  }
  for (int32_t r = r0; r < r1; ++r) {
    const int32_t n = damage_spans(&touched, r, begins, ends);
    const int32_t ya = r * ch, rows = (ya + ch < bottom ? ya + ch : bottom) - ya;
    uint32_t* to = pixels + ya * fw;
    const uint32_t* from = strip + (ya - top) * fw;
    for (int32_t s = 0; s < n; ++s) {
      if (!step.settle(to + begins[s], from + begins[s], fw, rows, ends[s] - begins[s], cw,
                       job.compare, changed)) {
        continue;
      }
      const int32_t c0 = begins[s] >> touched.shift_w;
      for (int32_t c = 0; c0 + c < touched.cols && (c << touched.shift_w) < ends[s] - begins[s]; ++c)
        if (changed[c]) damage_mark_cell(job.changes, c0 + c, r);
    }
  }
}

// The strips of one finished batch: [first_top, rows) in strips of
// `strip_rows`, taken one at a time by whoever is free.
struct StripJob {
  int32_t first_top;
  int32_t rows;
  int32_t strip_rows;
  std::atomic<int32_t> next;  // the next strip's number
};
StripJob strip_job;

void run_strips(int32_t worker) {
  for (;;) {
    const int32_t k = strip_job.next.fetch_add(1, std::memory_order_relaxed);
    const int64_t top64 = strip_job.first_top + static_cast<int64_t>(k) * strip_job.strip_rows;
    if (top64 >= strip_job.rows) return;
    const int32_t top = static_cast<int32_t>(top64);
    const int32_t bottom = top + strip_job.strip_rows < strip_job.rows ? top + strip_job.strip_rows : strip_job.rows;
    if (change_job.active) {
      run_change_strip(k, top, bottom, worker);
      continue;
    }
    if (batch_fill) batch_fill(batch_fill_context, top, bottom);
    for (int32_t i = 0; i < queued_count; ++i) {
      const QueuedBlit& q = queued[i];
      if (q.bottom <= top || q.top >= bottom) continue;
      blit_glyph_rows(q.entry, q.x, q.y, q.opacity, top, bottom);
    }
  }
}

// Helpers that take strips beside the frame's own thread when a frame
// holds many glyphs. Started once by start_band_threads (never on the
// frame path: starting a thread allocates) and never stopped; each waits
// for the next frame's generation. The job, the queue and the frame are
// written before the generation is raised under the mutex, and read only
// after a helper has seen it under the mutex; every strip writes its own
// rows alone.
const int32_t PARALLEL_BLITS = 2500;  // fewer queued glyphs run on one thread
struct BandPool {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  uint64_t generation = 0;
  int32_t busy = 0;
  int32_t count = 0;
};
alignas(BandPool) unsigned char band_pool_storage[sizeof(BandPool)];
BandPool* band_pool = nullptr;  // made once, never destroyed (helpers outlive main)
std::atomic<int32_t> band_threads_wanted{BAND_THREADS};

void band_helper(BandPool* pool, int32_t worker) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(pool->mutex);
      pool->wake.wait(hold, [&] { return pool->generation != seen; });
      seen = pool->generation;
    }
    run_strips(worker);
    std::lock_guard<std::mutex> hold(pool->mutex);
    if (--pool->busy == 0) pool->done.notify_one();
  }
}

}  // namespace

void start_band_threads() {
  if (band_pool) return;
  unsigned cores = std::thread::hardware_concurrency();
  int32_t n = cores > 1 ? static_cast<int32_t>(cores) - 1 : 0;
  if (n > BAND_THREADS) n = BAND_THREADS;
  band_pool = new (band_pool_storage) BandPool();
  for (int32_t i = 0; i < n; ++i) {
    std::thread(band_helper, band_pool, i + 1).detach();
    band_pool->count = i + 1;
  }
}

void set_band_threads(int32_t n) { band_threads_wanted.store(n, std::memory_order_relaxed); }

namespace {

// The batch's blits, for glyph_batch_repeats at the next batch.
void keep_played() {
  played_valid = !batch_spilled;
  if (!played_valid) return;
  for (int32_t i = 0; i < queued_count; ++i) {
    const QueuedBlit& q = queued[i];
    played[i] = PlayedBlit{q.entry, q.entry->code, q.x, q.y, q.opacity};
  }
  played_count = queued_count;
  played_resets = cache_resets;
  played_width = frame_columns();
  played_height = frame_rows();
}

// Runs the strips set up in strip_job, with helpers when the batch is
// large enough to share.
void play_strips() {
#if defined(QM_BLEND_AVX2)
  if (blend_with_avx2 < 0) blend_with_avx2 = choose_blend();  // before any helper blends
#endif
  int32_t helpers = band_threads_wanted.load(std::memory_order_relaxed);
  BandPool* pool = band_pool;
  if (!pool || queued_count < PARALLEL_BLITS) helpers = 0;
  if (pool && helpers > pool->count) helpers = pool->count;
  if (helpers > 0) {
    {
      std::lock_guard<std::mutex> hold(pool->mutex);
      pool->busy = pool->count;
      ++pool->generation;
    }
    pool->wake.notify_all();
    run_strips(0);
    std::unique_lock<std::mutex> hold(pool->mutex);
    pool->done.wait(hold, [&] { return pool->busy == 0; });
  } else {
    run_strips(0);
  }
}

// The batch is over: its boxes are the ones the frame's glyphs cover.
void end_batch() {
  if (in_batch) ink_now ^= 1;
  queued_count = 0;
  batching = 0;
  in_batch = 0;
  batch_fill = nullptr;
  batch_fill_context = nullptr;
}

}  // namespace

void finish_glyph_batch() {
  const int32_t fh = frame_rows();
  if (in_batch) keep_played();
  if (batching && fh > 0) {
    FrameBuffer* frame = display_state.frame_buffer.load(std::memory_order_relaxed);
    // About 256 KiB of frame a strip: it stays in the L2 cache while its
    // glyphs are blended.
    int64_t strip = 262144 / (static_cast<int64_t>(frame->width) * 4 + 1);
    if (strip < 8) strip = 8;
    strip_job.first_top = filled_rows;
    strip_job.rows = fh;
    strip_job.strip_rows = static_cast<int32_t>(strip);
    strip_job.next.store(0, std::memory_order_relaxed);
    play_strips();
    filled_rows = fh;
  } else if (filled_rows < fh && batch_fill) {
    batch_fill(batch_fill_context, filled_rows, fh);
  }
  end_batch();
}

int finish_glyph_batch_changes(const PresentRect* refill, int32_t refill_count,
                               const PaintRect* paint, int32_t paint_count,
                               uint32_t background, int compare, DamageMap* changes) {
  const int32_t fh = frame_rows();
  const int32_t fw = frame_columns();
  const int last = ink_now ^ 1;
  int partial = batching && fh > 0 && !ink_overflow[last] &&
                changes->width == fw && changes->height == fh && filled_rows == 0;
  // About 256 KiB of frame a strip, whole cell rows: it and its scratch
  // stay in the L2 cache while its glyphs are blended and compared.
  int64_t strip = 262144 / (static_cast<int64_t>(fw) * 4 + 1);
  if (strip < 8) strip = 8;
  strip = (strip + changes->cell_h - 1) >> changes->shift_h << changes->shift_h;
  if (strip * fw > STRIP_SCRATCH_PIXELS) partial = 0;
  if (!partial) {
    finish_glyph_batch();
    return 0;
  }
  if (refill_count == 0 && glyph_batch_repeats()) {
    keep_played();  // the same pixels at the same places: nothing to draw
    end_batch();
    return 1;
  }
  keep_played();
  damage_clear_cells(&touched, fw, fh, changes->cell_w, changes->cell_h);
  change_job.active = 1;
  change_job.last = ink_boxes[last];
  change_job.last_count = ink_count[last];
  change_job.refill = refill;
  change_job.refill_count = refill_count;
  change_job.paint = paint;
  change_job.paint_count = paint_count;
  change_job.background = background;
  change_job.compare = compare;
  change_job.changes = changes;
  const int32_t strips = static_cast<int32_t>((fh + strip - 1) / strip);
  make_strip_lists(&box_lists, ink_boxes[last], ink_count[last], static_cast<int32_t>(strip), strips);
  make_strip_lists(&blit_lists, queued, queued_count, static_cast<int32_t>(strip), strips);
  strip_job.first_top = 0;
  strip_job.rows = fh;
  strip_job.strip_rows = static_cast<int32_t>(strip);
  strip_job.next.store(0, std::memory_order_relaxed);
  play_strips();
  change_job = ChangeJob{};
  damage_settle(changes);
  filled_rows = fh;
  end_batch();
  return 1;
}

uint32_t shaping_requests() { return shape_count; }

int text_is_plain(const char16_t* text) {
  if (!text) return 1;
  if (source_override) return 1;
  for (; *text; ++text) {
    const uint32_t c = *text;
    if (needs_shaping(c) || !own_face_has(c)) return 0;
  }
  return 1;
}

namespace {

// Today's path: character by character in the own face.
int32_t draw_plain(const char16_t* text, int32_t x, int32_t y, int32_t opacity) {
  const int edged = display_state.edge_width != 0;
  int32_t t = 0;
  for (; *text; ++text) {
    uint32_t code = *text;
    if (code >= 0xD800 && code <= 0xDFFF) {
      // Only a replaced source sees these here.
      if (code <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (text[1] - 0xDC00);
        ++text;
      } else {
        code = 0xFFFD;
      }
    }
    GlyphEntry* entry = find_glyph(code);
    if (!entry) {
      GlyphMetrics m = {};
      const uint32_t size = fetch_glyph(code, &m, 0, nullptr);
      if (size == GLYPH_FAILED || size > GLYPH_BITMAP_BYTES) continue;
      if (size == 0) {
        t += m.cell_inc_x;  // a blank: advance, never cached, no entry claimed
        continue;
      }
      const uint64_t bw = m.black_box_x + (edged ? 2u : 0u);
      const uint64_t bh = m.black_box_y + (edged ? 2u : 0u);
      if (entry_count == 0 || bw * bh * 4 > static_cast<uint64_t>(cell_capacity)) continue;
      // The colouring reads whole padded rows of the black box.
      if (((m.black_box_x + 3u) & ~3u) * static_cast<uint64_t>(m.black_box_y) > GLYPH_BITMAP_BYTES)
        continue;
      // Only a glyph that will be stored takes an entry.
      entry = claim_glyph(code);
      if (!entry) continue;
      before_entry_changes(entry);
      if (fetch_glyph(code, &m, GLYPH_BITMAP_BYTES, glyph_bitmap) == GLYPH_FAILED) continue;
      entry->code = code;
      entry->origin_x = static_cast<int16_t>(m.origin_x);
      entry->origin_y = static_cast<int16_t>(m.origin_y);
      entry->width = static_cast<int16_t>(m.black_box_x);
      entry->height = static_cast<int16_t>(m.black_box_y);
      entry->advance = static_cast<int16_t>(m.cell_inc_x);
      if (edged)
        colour_edged(entry, glyph_bitmap);
      else
        colour_plain(entry, glyph_bitmap);
      glyph_filled(entry);
    }
    if (opacity > 0) {
      // A pen pushed past the 32-bit range is far off the frame anyway.
      const int64_t pen = static_cast<int64_t>(x) + t;
      if (pen >= INT32_MIN && pen <= INT32_MAX) emit_glyph(entry, static_cast<int32_t>(pen), y, opacity);
    }
    t += entry->advance;
  }
  return t;
}

// The code points of the text (a lone surrogate: U+FFFD); answers how many.
int32_t decode_points(const char16_t* text, int32_t units, uint32_t* out) {
  int32_t n = 0;
  for (int32_t i = 0; i < units && n < TEXT_POINTS; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    out[n++] = c;
  }
  return n;
}

// The shaped glyphs of the text: from the store, or shaped now (and kept
// when the text fits the store).
const ShapedGlyph* shaped_glyphs(const char16_t* text, int32_t* count) {
  uint32_t hash = 2166136261u;
  int32_t units = 0;
  for (; text[units]; ++units) hash = (hash ^ text[units]) * 16777619u;
  if (units >= SHAPED_TEXT_UNITS) {
    if (units > TEXT_POINTS) units = TEXT_POINTS;  // drawn as far as it is decoded
    if (units != long_units || hash != long_hash ||
        memcmp(long_text, text, static_cast<size_t>(units) * sizeof(char16_t)) != 0) {
      const int32_t n = decode_points(text, units, text_points);
      long_count = shape_points(text_points, n, long_glyphs, TEXT_POINTS * 2);
      memcpy(long_text, text, static_cast<size_t>(units) * sizeof(char16_t));
      long_units = units;
      long_hash = hash;
    }
    *count = long_count;
    return long_glyphs;
  }
  ShapedText* victim = &shaped_texts[0];
  for (ShapedText& s : shaped_texts) {
    if (s.units == units && s.hash == hash &&
        memcmp(s.text, text, static_cast<size_t>(units) * sizeof(char16_t)) == 0) {
      s.last_use = use_counter;
      *count = s.count;
      return s.glyphs;
    }
    if (s.units == 0 || (victim->units != 0 && s.last_use < victim->last_use)) victim = &s;
  }
  const int32_t n = decode_points(text, units, text_points);
  victim->count = shape_points(text_points, n, victim->glyphs, SHAPED_TEXT_GLYPHS);
  memcpy(victim->text, text, static_cast<size_t>(units) * sizeof(char16_t));
  victim->units = units;
  victim->hash = hash;
  victim->last_use = use_counter;
  *count = victim->count;
  return victim->glyphs;
}

// Claims an entry and fills it with a shaped glyph; answers it, or null when
// the glyph cannot be had (a blank included: it claims nothing).
GlyphEntry* fill_shaped(const ShapedGlyph& g, uint32_t key, int edged) {
  GlyphMetrics m = {};
  const uint32_t size = platform_shaped_bitmap(display_state.font, g.face, g.glyph, &m, 0, nullptr);
  if (size == GLYPH_FAILED || size == 0 || size > SHAPED_BITMAP_BYTES || entry_count == 0) return nullptr;
  const int grey_edged = edged && !m.colour;
  const uint64_t bw = m.black_box_x + (grey_edged ? 2u : 0u);
  const uint64_t bh = m.black_box_y + (grey_edged ? 2u : 0u);
  if (bw * bh * 4 > static_cast<uint64_t>(cell_capacity)) return nullptr;
  if (platform_shaped_bitmap(display_state.font, g.face, g.glyph, &m, SHAPED_BITMAP_BYTES, glyph_bitmap) !=
      size)
    return nullptr;
  // Only a glyph that will be stored takes an entry.
  GlyphEntry* entry = claim_glyph(key);
  if (!entry) return nullptr;
  before_entry_changes(entry);
  entry->origin_x = static_cast<int16_t>(m.origin_x);
  entry->origin_y = static_cast<int16_t>(m.origin_y);
  entry->width = static_cast<int16_t>(m.black_box_x);
  entry->height = static_cast<int16_t>(m.black_box_y);
  entry->advance = static_cast<int16_t>(m.cell_inc_x);
  if (m.colour) {
    // A colour glyph carries its own colours and edges: stored as it is,
    // one pixel down and right with outlined text, as outlined glyphs are.
    if (static_cast<uint64_t>(m.black_box_x) * m.black_box_y * 4 != size) return nullptr;
    memcpy(glyph_entry_pixels(entry), glyph_bitmap, size);
    if (edged) {
      entry->origin_x = static_cast<int16_t>(entry->origin_x + 1);
      entry->origin_y = static_cast<int16_t>(entry->origin_y - 1);
    }
  } else {
    if (((m.black_box_x + 3u) & ~3u) * static_cast<uint64_t>(m.black_box_y) > size) return nullptr;
    if (edged)
      colour_edged(entry, glyph_bitmap);
    else
      colour_plain(entry, glyph_bitmap);
  }
  entry->code = key;
  glyph_filled(entry);
  return entry;
}

int32_t round64(int64_t v) {
  const int64_t r = (v + 32) >> 6;
  return r < INT32_MIN ? INT32_MIN : r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r);
}

int32_t draw_shaped(const char16_t* text, int32_t x, int32_t y, int32_t opacity) {
  int32_t count = 0;
  const ShapedGlyph* glyphs = shaped_glyphs(text, &count);
  const int edged = display_state.edge_width != 0;
  int64_t pen = 0;  // 1/64 pixel
  for (int32_t i = 0; i < count; ++i) {
    const ShapedGlyph& g = glyphs[i];
    if (opacity > 0) {
      const uint32_t key = shaped_glyph_key(g.face, g.glyph, g.colour);
      GlyphEntry* entry = find_glyph(key);
      if (!entry) entry = fill_shaped(g, key, edged);
      if (entry) {
        const int64_t gx = static_cast<int64_t>(x) + round64(pen + g.offset_x);
        const int64_t gy = static_cast<int64_t>(y) - round64(g.offset_y);
        if (gx >= INT32_MIN && gx <= INT32_MAX && gy >= INT32_MIN && gy <= INT32_MAX)
          emit_glyph(entry, static_cast<int32_t>(gx), static_cast<int32_t>(gy), opacity);
      }
    }
    pen += g.advance;
  }
  return round64(pen);
}

}  // namespace

int32_t draw_text(const char16_t* text, int32_t x, int32_t y, int32_t opacity) {
  if (!text) return 0;
  ++use_counter;
  if (text_is_plain(text)) return draw_plain(text, x, y, opacity);
  if (!display_state.font) return 0;
  return draw_shaped(text, x, y, opacity);
}
