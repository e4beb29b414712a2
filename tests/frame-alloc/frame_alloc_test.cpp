// A whole frame with live entries on a warm cache allocates nothing: every
// operator new of this program is counted, and on glibc the heap's use is
// compared too, across frame_tick with the present going to a hook.
#include <gtest/gtest.h>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "base/utf.h"
#include "platform/present.h"
#include "render/frame_composer.h"
#include "render/surface_internal.h"
#include "settings/config.h"
#include "shell/settings_values.h"
#include "support/counting_new.h"

namespace {

std::atomic<long> presents{0};
int take_present(WindowRef, const uint32_t*, int32_t, int32_t, int32_t, int32_t) {
  presents.fetch_add(1);
  return 1;
}

const char16_t* const texts[] = {
    u"今日の配信も楽しみにしてます！みんなで盛り上がろう",
    u"Live from the venue tonight, the hall is packed",
    u"Quillmere overlay test: こんにちは、世界の皆さん",
    u"wwwwwwwwwwwwwwww 草生える wwwwwwwwww",
};

// Keeps every entry on screen: entry i always as far along as 40 ms * i,
// and `moved` ms more, so that frames differ (an unchanged frame is
// neither composed nor presented).
void hold_in_place(TimeMs now, int32_t moved = 0) {
  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    TweetSlot* s = ring_walk_slot(i);
    if (!s) break;
    s->arrival_ms = now - static_cast<TimeMs>(i * 40 + moved);
  }
}

TEST(FrameAllocation, FramesWithLiveEntriesAllocateNothing) {
  reset_display_state();
  reset_surface_state();
  reset_tweet_ring();
  static Config c;
  config_set_defaults(c);  // outlined text, lanes, the automatic font size
  apply_settings_values(c);
  display_state.hide_over = 0;
  make_font(applied_font.face, applied_font.size, applied_font.edge_mode);
  ASSERT_TRUE(create_surface(1, 1920, 1080));
  platform_set_present_hook(take_present);
  set_presenting(1);
  set_status(STATUS_CONNECTED, 0);
  set_info_text(0, u"#info");

  for (int i = 0; i < 50; i++) {
    TweetSlot* s = reserve_slot();
    ASSERT_NE(s, nullptr);
    publish_slot(utf16_copy(s->text, TWEET_TEXT_UNITS, texts[i % 4]));
  }
  hold_in_place(now_ms());
  frame_tick(1);  // measures and places every entry, fills the cache
  frame_tick(1);
  int live = 0;
  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    TweetSlot* s = ring_walk_slot(i);
    if (!s) break;
    live += s->text_width > 0;
  }
  ASSERT_EQ(live, 50);

  const long before = operator_new_count().load();
  const long presents_before = presents.load();
  const size_t heap_before = heap_in_use();
  for (int f = 0; f < 20; f++) {
    hold_in_place(now_ms(), (f % 2) * 8);
    frame_tick(1);
  }
  EXPECT_EQ(operator_new_count().load() - before, 0);
  EXPECT_EQ(heap_in_use(), heap_before);
  EXPECT_EQ(presents.load() - presents_before, 20);
  EXPECT_NE(ring_walk_slot(49), nullptr);  // still live after the frames

  platform_set_present_hook(nullptr);
  reset_surface_state();
  reset_tweet_ring();
  reset_display_state();
}

}  // namespace
