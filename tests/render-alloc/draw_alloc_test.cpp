// Drawing text on a warm cache allocates nothing: every operator new of
// this program is counted, and on glibc the heap's use is compared too.
#include <gtest/gtest.h>

#include <string>

#include "core/display_state.h"
#include "render/rasteriser_internal.h"
#include "render/surface_internal.h"
#include "support/counting_new.h"

namespace {

TEST(DrawAllocation, WarmCacheDrawsWithoutAllocating) {
  reset_display_state();
  display_state.text_rgb[0] = 255;
  display_state.edge_rgb[2] = 255;
  const char16_t text[] =
      u"#ハッシュタグ テスト Quillmere overlay: 流れるコメントの描画 0123456789";
  for (int edge = 0; edge < 2; ++edge) {
    make_font("MS UI Gothic", 0, edge);
    ASSERT_TRUE(create_surface(0, 1920, 1080));
    ASSERT_NE(display_state.font, nullptr);
    const int32_t width = draw_text(text, 0, 0, 0);  // fills the cache
    ASSERT_GT(width, 0);

    const long before = operator_new_count().load();
    const size_t heap_before = heap_in_use();
    int32_t total = 0;
    for (int i = 0; i < 200; ++i) {
      total += draw_text(text, 1920 - i * 13, (i * 37) % 1080, 200);
      total += draw_text(text, 0, 0, 0);
    }
    EXPECT_EQ(operator_new_count().load() - before, 0) << "edge " << edge;
    EXPECT_EQ(heap_in_use(), heap_before) << "edge " << edge;
    EXPECT_EQ(total, 400 * width);
  }
  reset_surface_state();
}

// Shaped texts (fallback faces, colour emoji, sequences, right-to-left
// runs, marks) once drawn are drawn again from the shaped-text store and
// the cache: nothing allocated either.
TEST(DrawAllocation, ShapedTextsDrawAgainWithoutAllocating) {
  reset_display_state();
  display_state.text_rgb[0] = 255;
  display_state.edge_rgb[2] = 255;
  const char16_t* texts[] = {
      u"\u7D75\u6587\u5B57 \U0001F600\U0001F44D\U0001F3FD \U0001F1EF\U0001F1F5 1\uFE0F\u20E3",
      u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 family",
      u"\u05E9\u05DC\u05D5\u05DD and \u0633\u0644\u0627\u0645 \u65E5\u672C",
      u"e\u0301 \u304B\u3099 \u0928\u092E\u0938\u094D\u0924\u0947 \u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35",
      nullptr,  // a text longer than a post, as the info text can be
  };
  std::u16string long_text;
  while (long_text.size() < 400) long_text += u"\u60C5\u5831 \U0001F4E2 \u05E9\u05DC\u05D5\u05DD info ";
  texts[4] = long_text.c_str();
  const int TEXTS = sizeof texts / sizeof texts[0];
  for (int edge = 0; edge < 2; ++edge) {
    make_font("MS UI Gothic", 0, edge);
    ASSERT_TRUE(create_surface(0, 1920, 1080));
    ASSERT_NE(display_state.font, nullptr);
    int32_t widths[TEXTS];
    for (int k = 0; k < TEXTS; ++k) {
      ASSERT_FALSE(text_is_plain(texts[k]));
      widths[k] = draw_text(texts[k], 0, 0, 0);
      ASSERT_GT(widths[k], 0);
      draw_text(texts[k], 0, 100, 255);  // shapes, finds the faces, fills the cache
    }
    const long before = operator_new_count().load();
    const size_t heap_before = heap_in_use();
    int64_t total = 0, want = 0;
    for (int i = 0; i < 200; ++i) {
      for (int k = 0; k < TEXTS; ++k) {
        total += draw_text(texts[k], 1920 - i * 13, (i * 37 + k * 60) % 1080, 200);
        total += draw_text(texts[k], 0, 0, 0);
        want += 2 * widths[k];
      }
    }
    EXPECT_EQ(operator_new_count().load() - before, 0) << "edge " << edge;
    EXPECT_EQ(heap_in_use(), heap_before) << "edge " << edge;
    EXPECT_EQ(total, want);
  }
  reset_surface_state();
}

}  // namespace
