// Drawing text on a warm cache allocates nothing: every operator new of
// this program is counted, and on glibc the heap's use is compared too.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/display_state.h"
#include "render/rasteriser.h"
#include "render/surface.h"

namespace {
std::atomic<long> news{0};
}

void* operator new(size_t size) {
  news.fetch_add(1, std::memory_order_relaxed);
  void* p = malloc(size ? size : 1);
  if (!p) abort();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

namespace {

size_t heap_in_use() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  return mallinfo2().uordblks;
#else
  return 0;
#endif
}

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

    const long before = news.load();
    const size_t heap_before = heap_in_use();
    int32_t total = 0;
    for (int i = 0; i < 200; ++i) {
      total += draw_text(text, 1920 - i * 13, (i * 37) % 1080, 200);
      total += draw_text(text, 0, 0, 0);
    }
    EXPECT_EQ(news.load() - before, 0) << "edge " << edge;
    EXPECT_EQ(heap_in_use(), heap_before) << "edge " << edge;
    EXPECT_EQ(total, 400 * width);
  }
  reset_surface_state();
}

}  // namespace
