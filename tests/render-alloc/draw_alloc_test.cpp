// Drawing text on a warm cache allocates nothing: every operator new of
// this program is counted, and on glibc the heap's use is compared too.
#include <gtest/gtest.h>

#include "core/display_state.h"
#include "render/rasteriser.h"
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

}  // namespace
