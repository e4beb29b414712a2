// A frame composed through the glyph batch (the background and the queued
// glyphs strip by strip) holds the same pixels as the background filled
// first and every glyph blended at once: when the cache is so small that
// an entry holding queued glyphs takes another glyph in the same frame,
// when the queue fills, and when texts overlap across strips.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "core/display_state.h"
#include "render/rasteriser_internal.h"
#include "render/surface_internal.h"

namespace {

// Every code its own box of levels: 40 x 40 with a pattern of the code.
uint32_t patterned_source(uint32_t code, GlyphMetrics* m, uint32_t size, uint8_t* buffer) {
  if (code == u' ') {
    m->black_box_x = m->black_box_y = 0;
    m->cell_inc_x = 11;
    return 0;
  }
  const uint32_t w = 37, h = 40, pitch = (w + 3) & ~3u;
  m->black_box_x = w;
  m->black_box_y = h;
  m->origin_x = code % 3;
  m->origin_y = 34 + code % 5;
  m->cell_inc_x = 23;
  if (size == 0) return pitch * h;
  for (uint32_t i = 0; i < h; ++i)
    for (uint32_t j = 0; j < pitch; ++j) buffer[i * pitch + j] = static_cast<uint8_t>((i * 7 + j * 3 + code) % 80);
  return pitch * h;
}

struct Fill {
  uint32_t* pixels;
  int32_t width;
};
void fill(void* context, int32_t y0, int32_t y1) {
  Fill* f = static_cast<Fill*>(context);
  for (int64_t i = int64_t(y0) * f->width; i < int64_t(y1) * f->width; ++i) f->pixels[i] = 0x80102030u;
}

const char16_t* const texts[] = {u"ABCDEFGH ABCD", u"abcdefghijkl mnop", u"HGFEDCBA  hgfedcba", u"0123456789"};

// Draws `rounds` overlapping texts, with or without the batch; answers the frame.
std::vector<uint32_t> compose(int batched, int rounds) {
  FrameBuffer* frame = display_state.frame_buffer.load();
  Fill f = {frame->pixels, frame->width};
  if (batched) {
    begin_glyph_batch(fill, &f);
  } else {
    fill(&f, 0, frame->height);
  }
  for (int r = 0; r < rounds; ++r)
    draw_text(texts[r % 4], (r * 37) % 300 - 40, (r * 13) % 260 - 30, 140 + r % 116);
  if (batched) finish_glyph_batch();
  return std::vector<uint32_t>(frame->pixels, frame->pixels + size_t(frame->width) * frame->height);
}

class GlyphBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_display_state();
    reset_surface_state();
    set_glyph_source(patterned_source);
    ASSERT_TRUE(create_surface(0, 403, 287));
    display_state.line_height = 40;
    display_state.edge_width = 0;
    display_state.text_rgb[0] = 250;
    display_state.text_rgb[1] = 120;
    display_state.text_rgb[2] = 10;
  }
  void TearDown() override {
    set_glyph_source(nullptr);
    reset_surface_state();
    reset_display_state();
  }
};

TEST_F(GlyphBatch, EntriesTakingOtherGlyphsMidFrame) {
  // Cells so large that two entries fit: nearly every glyph overwrites an
  // entry whose blits are still queued.
  reset_glyph_cache(700);
  ASSERT_EQ(glyph_entry_count(), 2);
  std::vector<uint32_t> want = compose(0, 40);
  reset_glyph_cache(700);
  EXPECT_TRUE(compose(1, 40) == want);
}

TEST_F(GlyphBatch, QueueFullAndOverlapsAcrossStrips) {
  reset_glyph_cache(40);
  // 1500 texts of 10 to 18 glyphs: more blits than the queue holds.
  std::vector<uint32_t> want = compose(0, 1500);
  EXPECT_TRUE(compose(1, 1500) == want);
  EXPECT_TRUE(compose(1, 30) == compose(0, 30));
}

// A frame with enough glyphs for the helper threads: the strips they take
// hold the same pixels as one thread's, and as blending at once.
TEST_F(GlyphBatch, HelperThreadsGiveTheSamePixels) {
  reset_glyph_cache(40);
  std::vector<uint32_t> want = compose(0, 320);  // about 4500 glyphs
  set_band_threads(0);
  std::vector<uint32_t> alone = compose(1, 320);
  set_band_threads(3);
  std::vector<uint32_t> helped = compose(1, 320);
  std::vector<uint32_t> again = compose(1, 320);
  EXPECT_TRUE(alone == want);
  EXPECT_TRUE(helped == want);
  EXPECT_TRUE(again == want);
}

// Shaped text (emoji, a combining mark) through the real font: the shaped
// path queues its glyphs and guards its entries as the plain path does.
TEST(GlyphBatchShaped, SameAsBlendingAtOnce) {
  const char16_t* const shaped[] = {u"Hi 😀 ok ☕ e\u0301 👍🏽 done", u"絵文字 🎉🎉 と 🍣 テスト", u"plain text too"};
  for (int edge = 0; edge < 2; ++edge) {
    for (int small = 0; small < 2; ++small) {
      SCOPED_TRACE(testing::Message() << "edge " << edge << " small cache " << small);
      reset_surface_state();  // the font of the round before goes with it
      reset_display_state();
      set_glyph_source(nullptr);
      display_state.text_rgb[0] = display_state.text_rgb[1] = display_state.text_rgb[2] = 255;
      make_font("MS UI Gothic", 24, edge);
      ASSERT_TRUE(create_surface(0, 331, 97));
      FrameBuffer* frame = display_state.frame_buffer.load();
      Fill f = {frame->pixels, frame->width};
      std::vector<uint32_t> result[2];
      for (int batched = 0; batched < 2; ++batched) {
        reset_glyph_cache(small ? 700 : display_state.line_height);
        if (batched) {
          begin_glyph_batch(fill, &f);
        } else {
          fill(&f, 0, frame->height);
        }
        for (int r = 0; r < 12; ++r) draw_text(shaped[r % 3], (r * 29) % 120 - 20, (r * 11) % 80 - 10, 120 + r * 11);
        if (batched) finish_glyph_batch();
        result[batched].assign(frame->pixels, frame->pixels + size_t(frame->width) * frame->height);
      }
      EXPECT_TRUE(result[0] == result[1]);
      int covered = 0;
      for (uint32_t v : result[0]) covered += v != 0x80102030u;
      EXPECT_GT(covered, 1000);
    }
  }
  reset_surface_state();
  reset_display_state();
}

}  // namespace
