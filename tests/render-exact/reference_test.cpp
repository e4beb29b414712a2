// The outline colouring and the blend against straightforward renderings of
// their rules, pixel for pixel, over many random glyphs, colours, frames,
// opacities and positions (clipping at every edge included).
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/display_state.h"
#include "platform/glyphs.h"
#include "render/rasteriser_internal.h"
#include "render/surface_internal.h"
#include "support/ring_helpers.h"

namespace {

// ------------------------------------------------------ the rules, plainly

int32_t ref_level(const uint8_t* bitmap, int32_t pitch, int32_t w, int32_t h, int32_t j, int32_t i) {
  // Anything outside the glyph box counts as level 0. The check comes before the read because the
  // outline pass asks for neighbours one and two pixels beyond the box.
  if (j < 0 || i < 0 || j >= w || i >= h) return 0;
  int32_t l = bitmap[i * pitch + j];
  // Levels above 64 are held at 64, so full coverage maps to alpha 255 and no neighbour adds more
  // than 64 to an outline sum.
  return l > 64 ? 64 : l;
}

// (w + 2) x (h + 2) pixels, bytes blue, green, red, alpha.
std::vector<uint8_t> ref_edged(const uint8_t* bitmap, int32_t w, int32_t h, const int32_t text[3],
                               const int32_t edge[3]) {
  // Bitmap rows are padded to a multiple of four bytes: a glyph 5 wide has rows 8 bytes apart.
  const int32_t pitch = (w + 3) & ~3;
  std::vector<uint8_t> out;
  // Running from -1 to h inclusive gives h + 2 rows, and the columns likewise, which leaves a
  // one-pixel rim for the outline.
  for (int32_t i = -1; i <= h; ++i) {
    for (int32_t j = -1; j <= w; ++j) {
      const int32_t l = ref_level(bitmap, pitch, w, h, j, i);
      // Side neighbours count whole and diagonal ones half. Each diagonal is halved before adding,
      // so two diagonals of level 1 contribute 0, not 1.
      const int32_t s = ref_level(bitmap, pitch, w, h, j - 1, i) + ref_level(bitmap, pitch, w, h, j + 1, i) +
                        ref_level(bitmap, pitch, w, h, j, i - 1) + ref_level(bitmap, pitch, w, h, j, i + 1) +
                        ref_level(bitmap, pitch, w, h, j - 1, i - 1) / 2 +
                        ref_level(bitmap, pitch, w, h, j + 1, i - 1) / 2 +
                        ref_level(bitmap, pitch, w, h, j - 1, i + 1) / 2 +
                        ref_level(bitmap, pitch, w, h, j + 1, i + 1) / 2;
      // Outline strength is about 2.25 times the sum: one full side neighbour (64) gives 144, one
      // full diagonal (32) gives 72. From a sum of 114 upwards the cap at 255 applies.
      int32_t m = 2 * s + s / 4;
      if (m > 255) m = 255;
      const int32_t o = l * 255 / 64;
      int32_t rgb[3] = {0, 0, 0};
      int32_t alpha = 0;
      // With no coverage around it the pixel is pure text colour. If its own level is 0 too, all
      // four bytes stay zero, and the comparison expects the colour bytes to be zero as well.
      if (m == 0) {
        if (o > 0) {
          for (int c = 0; c < 3; ++c) rgb[c] = text[c];
          alpha = o;
        }
      } else if (o == 0) {
        for (int c = 0; c < 3; ++c) rgb[c] = edge[c];
        alpha = m;
      } else {
        // The outline fills what the text leaves uncovered. With o = 127 and m = 144, v = 128 *
        // 144 / 255 = 72 and alpha is 199. The colour is the average weighted by o and v; o is
        // above 0 here, so the divisor cannot be zero.
        const int32_t v = (255 - o) * m / 255;
        alpha = o + v;
        for (int c = 0; c < 3; ++c) rgb[c] = (edge[c] * v + text[c] * o) / (o + v);
      }
      out.push_back(static_cast<uint8_t>(rgb[2]));
      out.push_back(static_cast<uint8_t>(rgb[1]));
      out.push_back(static_cast<uint8_t>(rgb[0]));
      out.push_back(static_cast<uint8_t>(alpha));
    }
  }
  return out;
}

// Division by 256 rounding towards minus infinity, where C++ rounds towards zero: -1 gives -1, not
// 0, and -257 gives -2.
int32_t floor256(int32_t v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); }

// Blends straight-alpha glyph pixels into a premultiplied frame whose rows are fw * 4 bytes apart.
// The box's top lies at y + line - oy, so y is the top of the text line and not its baseline.
void ref_blit(const uint8_t* px, int32_t w, int32_t h, int32_t ox, int32_t oy, int32_t line, int32_t x,
              int32_t y, int32_t opacity, uint8_t* frame, int32_t fw, int32_t fh) {
  if (opacity <= 0) return;
  if (opacity > 255) opacity = 255;
  // The sums are taken in 64 bits, as a position near the end of the int32 range would overflow
  // once the origin is added.
  const int64_t x0 = int64_t{x} + ox, y0 = int64_t{y} + line - oy;
  // A box that merely touches an edge passes this test (x0 == fw, for instance); the per-pixel
  // bounds below then drop all of it.
  if (x0 + w < 0 || x0 > fw || y0 + h < 0 || y0 > fh) return;
  for (int32_t row = 0; row < h; ++row) {
    const int64_t py = y0 + row;
    if (py < 0) continue;
    if (py >= fh) break;
    for (int32_t col = 0; col < w; ++col) {
      const int64_t pxx = x0 + col;
      if (pxx < 0 || pxx >= fw) continue;
      const uint8_t* src = px + (size_t(row) * w + col) * 4;
      uint8_t* dst = frame + (size_t(py) * fw + size_t(pxx)) * 4;
      // The effective alpha is at most 255 * 255 / 256 = 254, so a glyph never fully replaces the
      // frame's colour. A faint pixel can vanish: alpha 3 at opacity 85 gives 0 and leaves the
      // frame untouched.
      const int32_t s = src[3] * opacity / 256;
      if (s == 0) continue;
      // The old alpha is kept for all three channels; dst[3] is written only after them.
      const int32_t da = dst[3];
      for (int c = 0; c < 3; ++c) {
        int32_t v;
        // Three cases: an opaque frame moves towards the glyph's colour, rounding down; with room
        // for both alphas the glyph is simply added; otherwise the frame's share is first scaled
        // to 255 - s. For channel 30, alpha 200 and s = 127 that share is 30 * 128 / 200 = 19. The
        // last case never divides by zero, since s is at most 254 and so da is at least 1.
        if (da == 255) v = dst[c] + floor256((src[c] - dst[c]) * s);
        else if (da + s <= 255) v = dst[c] + src[c] * s / 256;
        else v = dst[c] * (255 - s) / da + src[c] * s / 256;
        // On frames that are not premultiplied the sum can pass 255; the cast keeps the low byte,
        // and the blend under test has to agree.
        dst[c] = static_cast<uint8_t>(v);
      }
      dst[3] = static_cast<uint8_t>(da == 255 ? 255 : (da + s <= 255 ? da + s : 255));
    }
  }
}

// ------------------------------------------------------------------ inputs

alignas(8) uint8_t entry_block[GLYPH_ENTRY_HEADER_BYTES + 80 * 80 * 4];

// Hands out the one shared block, so each call invalidates the entry returned before. Only the
// header is cleared; the pixels keep 0xA5, which lets a test notice writes past the end.
GlyphEntry* blank_entry() {
  memset(entry_block, 0xA5, sizeof entry_block);
  GlyphEntry* e = reinterpret_cast<GlyphEntry*>(entry_block);
  *e = GlyphEntry{};
  return e;
}

// Levels mostly 0 or 64 with soft rims, now and then above 64 (held there).
std::vector<uint8_t> random_bitmap(std::mt19937& rng, int32_t w, int32_t h) {
  const int32_t pitch = (w + 3) & ~3;
  std::vector<uint8_t> b(size_t(pitch) * (h > 0 ? h : 0) + 4);
  // The padding bytes at the end of each row are filled too, so code that mistook them for
  // coverage would give a different picture.
  for (auto& v : b) {
    const uint32_t r = rng() % 10;
    v = r < 4 ? 0 : r < 7 ? 64 : r < 9 ? static_cast<uint8_t>(rng() % 65) : static_cast<uint8_t>(rng() % 256);
  }
  return b;
}

// Favours the extremes 0 and 255, where rounding and capping errors are likeliest to show.
void random_rgb(std::mt19937& rng, int32_t rgb[3]) {
  for (int c = 0; c < 3; ++c) {
    const uint32_t r = rng() % 4;
    rgb[c] = r == 0 ? 0 : r == 1 ? 255 : static_cast<int32_t>(rng() % 256);
  }
}

TEST(RasteriserReference, EdgedColouringMatchesTheRuleOnRandomGlyphs) {
  reset_display_state();
  std::mt19937 rng(20240611);
  for (int n = 0; n < 3000; ++n) {
    const int32_t w = static_cast<int32_t>(rng() % 70) + 1, h = static_cast<int32_t>(rng() % 70) + 1;
    std::vector<uint8_t> bitmap = random_bitmap(rng, w, h);
    random_rgb(rng, display_state.text_rgb);
    random_rgb(rng, display_state.edge_rgb);
    // Over the multiples of 50, n % 3 runs 0, 2, 1, so each of the three channels takes its turn.
    if (n % 50 == 0) display_state.text_rgb[n % 3] = 300;  // out of the byte range: plain division
    GlyphEntry* e = blank_entry();
    e->width = static_cast<int16_t>(w);
    e->height = static_cast<int16_t>(h);
    // The entry goes in with the source size and comes out two larger each way; the colours are
    // read from display_state. The largest result, 72 x 72, still fits the 80 x 80 block with room
    // for the guard byte.
    colour_edged(e, bitmap.data());
    ASSERT_EQ(e->width, w + 2);
    ASSERT_EQ(e->height, h + 2);
    std::vector<uint8_t> want = ref_edged(bitmap.data(), w, h, display_state.text_rgb, display_state.edge_rgb);
    ASSERT_EQ(memcmp(glyph_entry_pixels(e), want.data(), want.size()), 0) << "glyph " << n << " " << w << "x" << h;
    // Nothing past the block.
    ASSERT_EQ(glyph_entry_pixels(e)[want.size()], 0xA5) << n;
  }
}

// Compares the whole frame after each glyph, so a stray write outside the glyph's box fails as
// surely as a wrong blend inside it.
TEST(RasteriserReference, BlendMatchesTheRuleOnRandomFrames) {
  reset_display_state();
  reset_surface_state();
  const int32_t fw = 97, fh = 61;
  ASSERT_TRUE(create_surface(0, fw, fh));
  FrameBuffer* frame = display_state.frame_buffer.load();
  uint8_t* pixels = reinterpret_cast<uint8_t*>(frame->pixels);
  std::vector<uint8_t> want(size_t(fw) * fh * 4);
  // Every form of the blend this processor runs: SSE2, and AVX2 where it
  // has it.
  for (int form = 0; form < 2; ++form) {
  // An answer other than the form asked for means it is not in use here, and the form is skipped.
  if (set_glyph_blend(form) != form) continue;
  SCOPED_TRACE(form ? "AVX2" : "SSE2");
  // Seeding inside the loop gives both forms the same sequence of frames and glyphs.
  std::mt19937 rng(7);
  for (int n = 0; n < 3000; ++n) {
    // A premultiplied frame: alpha 255, 0, 1 or anything, channels up to it;
    // every few rounds arbitrary bytes.
    const bool premultiplied = n % 8 != 0;
    for (int32_t i = 0; i < fw * fh; ++i) {
      const uint32_t r = rng() % 4;
      const int32_t a = r == 0 ? 255 : r == 1 ? 1 : static_cast<int32_t>(rng() % 256);
      for (int c = 0; c < 3; ++c)
        pixels[i * 4 + c] = static_cast<uint8_t>(premultiplied ? (a ? rng() % (a + 1) : 0) : rng() % 256);
      pixels[i * 4 + 3] = static_cast<uint8_t>(a);
    }
    // The copy must be taken before the blend, so that both renderings start from the same frame.
    memcpy(want.data(), pixels, want.size());
    const int32_t w = static_cast<int32_t>(rng() % 60) + 1, h = static_cast<int32_t>(rng() % 60) + 1;
    GlyphEntry* e = blank_entry();
    e->width = static_cast<int16_t>(w);
    e->height = static_cast<int16_t>(h);
    e->origin_x = static_cast<int16_t>(static_cast<int32_t>(rng() % 21) - 10);
    e->origin_y = static_cast<int16_t>(static_cast<int32_t>(rng() % 41) - 10);
    uint8_t* px = glyph_entry_pixels(e);
    for (int32_t i = 0; i < w * h * 4; ++i) {
      const uint32_t r = rng() % 4;
      px[i] = static_cast<uint8_t>(r == 0 ? 0 : r == 1 ? 255 : rng() % 256);
    }
    display_state.line_height = static_cast<int32_t>(rng() % 40);
    // x runs from -70 to 146 and y from -70 to 110, so boxes up to 60 pixels a side fall inside,
    // across and wholly beyond each edge.
    const int32_t x = static_cast<int32_t>(rng() % (fw + 120)) - 70;
    const int32_t y = static_cast<int32_t>(rng() % (fh + 120)) - 70;
    const uint32_t r = rng() % 8;
    // 300 exercises the cap at 255, and 0 must leave the frame unchanged.
    const int32_t opacity = r == 0 ? 255 : r == 1 ? 300 : r == 2 ? 0 : static_cast<int32_t>(rng() % 256);
    if (n % 2 == 0) {
      blit_glyph(e, x, y, opacity);
    } else {
      // As a batch's strips blend it: the rows above a cut, then the rest
      // (a strip's rows go through the blend at once).
      const int32_t cut = static_cast<int32_t>(rng() % (fh + 1));
      blit_glyph_strip(e, x, y, opacity, 0, cut);
      blit_glyph_strip(e, x, y, opacity, cut, fh);
    }
    ref_blit(px, w, h, e->origin_x, e->origin_y, display_state.line_height, x, y, opacity, want.data(), fw, fh);
    ASSERT_EQ(memcmp(pixels, want.data(), want.size()), 0)
        << "round " << n << " at " << x << "," << y << " opacity " << opacity;
  }
  }
  // The chosen form outlasts the test, so form 1 is asked for again before other tests run.
  set_glyph_blend(1);
  reset_surface_state();
}

// ------------------------------------------- the plain path on real samples

// Today's per-character drawing, plainly: every UTF-16 unit's glyph from
// the font's own face, coloured and blended by the rules above, the pen
// moved by its advance; blanks advance, glyphs that cannot be had are left
// out.
int32_t ref_draw(const char16_t* text, int32_t x, int32_t y, int32_t opacity, uint8_t* frame, int32_t fw,
                 int32_t fh) {
  static uint8_t bitmap[GLYPH_BITMAP_BYTES];
  const int edged = display_state.edge_width != 0;
  int32_t pen = 0;
  // Steps by UTF-16 unit, so it suits only texts that text_is_plain accepts; a surrogate pair
  // would be asked for as two halves.
  for (; *text; ++text) {
    GlyphMetrics m = {};
    const uint32_t size = platform_glyph_bitmap(display_state.font, *text, &m, 0, nullptr);
    if (size == GLYPH_FAILED || size > GLYPH_BITMAP_BYTES) continue;
    if (size == 0) {
      pen += m.cell_inc_x;
      continue;
    }
    const int32_t w = int32_t(m.black_box_x), h = int32_t(m.black_box_y);
    const int64_t ow = w + (edged ? 2 : 0), oh = h + (edged ? 2 : 0);
    // The outlined size is what must fit the cache cell. With a capacity of 4096 bytes, a 31 x 31
    // glyph fits plain (3844) but not outlined (33 * 33 * 4 = 4356), and is then left out without
    // advancing the pen.
    if (ow * oh * 4 > glyph_cell_capacity()) continue;
    if (platform_glyph_bitmap(display_state.font, *text, &m, sizeof bitmap, bitmap) == GLYPH_FAILED) continue;
    std::vector<uint8_t> px;
    if (edged) {
      px = ref_edged(bitmap, w, h, display_state.text_rgb, display_state.edge_rgb);
    } else {
      const int32_t pitch = (w + 3) & ~3;
      for (int32_t i = 0; i < h; ++i)
        for (int32_t j = 0; j < w; ++j) {
          // Without an outline the text colour is stored even where the level is 0, unlike the
          // outlined rule, which leaves zeros there.
          px.push_back(uint8_t(display_state.text_rgb[2]));
          px.push_back(uint8_t(display_state.text_rgb[1]));
          px.push_back(uint8_t(display_state.text_rgb[0]));
          px.push_back(uint8_t(ref_level(bitmap, pitch, w, h, j, i) * 255 / 64));
        }
    }
    // The outlined box is placed by the same origin as the plain one, although it is two pixels
    // wider and higher.
    ref_blit(px.data(), int32_t(ow), int32_t(oh), m.origin_x, m.origin_y, display_state.line_height, x + pen, y,
             opacity, frame, fw, fh);
    pen += m.cell_inc_x;
  }
  return pen;
}

// The texts of the bundled sample feed and of the recorded stream lines.
std::vector<std::u16string> sample_texts() {
  std::vector<std::u16string> out;
  const std::string files[] = {std::string(QM_SOURCE_DIR) + "/data/sample-feed.jsonl",
                               std::string(QM_SHARED_TESTDATA) + "/stream_samples.jsonl"};
  set_filters(0, 0, 0, 0);
  for (const std::string& f : files) {
    // A file that cannot be opened simply yields no texts; the count check in the test below is
    // what reports it.
    std::ifstream in(f);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      for (std::u16string& t : ingest(line)) out.push_back(t);
    }
  }
  return out;
}

// Plain texts take today's path unchanged: the frame drawn by draw_text is,
// byte for byte, the one the per-character rules give, plain and outlined,
// at two sizes, over a half-transparent background.
TEST(RasteriserReference, PlainTextsOfTheSamplesDrawAsBefore) {
  reset_display_state();
  reset_surface_state();
  reset_tweet_ring();
  const std::vector<std::u16string> texts = sample_texts();
  ASSERT_GT(texts.size(), 60u);
  const int32_t fw = 1400, fh = 90;
  int plain = 0, other = 0;
  for (const int32_t size : {24, 54}) {
    for (const int32_t edge : {0, 1}) {
      make_font("MS UI Gothic", size, edge);
      ASSERT_NE(display_state.font, nullptr);
      ASSERT_TRUE(create_surface(0, fw, fh));
      FrameBuffer* frame = display_state.frame_buffer.load();
      uint8_t* pixels = reinterpret_cast<uint8_t*>(frame->pixels);
      const int32_t text[3] = {255, 240, 0}, edge_rgb[3] = {0, 0, 160};
      memcpy(display_state.text_rgb, text, sizeof text);
      memcpy(display_state.edge_rgb, edge_rgb, sizeof edge_rgb);
      std::vector<uint8_t> want(size_t(fw) * fh * 4);
      for (size_t k = 0; k < texts.size(); ++k) {
        const char16_t* t = texts[k].c_str();
        if (!text_is_plain(t)) {
          // Counted in the first of the four configurations only, so each text counts once.
          other += size == 24 && edge == 0;
          continue;
        }
        plain += size == 24 && edge == 0;
        for (int32_t i = 0; i < fw * fh; ++i) {
          const uint8_t bg[4] = {0, 0, 64, 128};  // dark red at half, premultiplied
          memcpy(pixels + i * 4, bg, 4);
        }
        memcpy(want.data(), pixels, want.size());
        // x takes 7, 4, 1, -2 and -5 in turn, so some texts begin left of the frame and are
        // clipped.
        const int32_t x = 7 - int32_t(k % 5) * 3, y = int32_t(k % 3);
        // At opacity 180 a fully covered pixel has s = 179, which with the background's 128 passes
        // 255 and takes the dividing rule; at half coverage s = 89 and the glyph is simply added.
        const int32_t opacity = k % 2 ? 255 : 180;
        const int32_t got = draw_text(t, x, y, opacity);
        const int32_t ref = ref_draw(t, x, y, opacity, want.data(), fw, fh);
        ASSERT_EQ(got, ref) << "width of sample " << k << " at " << size << " px, edge " << edge;
        ASSERT_EQ(memcmp(pixels, want.data(), want.size()), 0)
            << "pixels of sample " << k << " at " << size << " px, edge " << edge;
        // Drawn again from the cache: the same.
        memcpy(want.data(), pixels, want.size());
        for (int32_t i = 0; i < fw * fh; ++i) {
          const uint8_t bg[4] = {0, 0, 64, 128};
          memcpy(pixels + i * 4, bg, 4);
        }
        draw_text(t, x, y, opacity);
        // The second drawing is set aside, and the reference, which keeps no cache, is then drawn
        // anew over a fresh background.
        std::vector<uint8_t> again(pixels, pixels + want.size());
        for (int32_t i = 0; i < fw * fh; ++i) {
          const uint8_t bg[4] = {0, 0, 64, 128};
          memcpy(want.data() + i * 4, bg, 4);
        }
        ref_draw(t, x, y, opacity, want.data(), fw, fh);
        ASSERT_EQ(memcmp(again.data(), want.data(), want.size()), 0) << "cached, sample " << k;
      }
    }
  }
  // Most of the samples are plain; the others (emoji, Hangul, ...) are not.
  EXPECT_GT(plain, 40);
  // Guards against text_is_plain accepting everything, which would send the other texts through
  // the per-unit reference.
  EXPECT_GT(other, 3);
  reset_surface_state();
  reset_tweet_ring();
}

}  // namespace
