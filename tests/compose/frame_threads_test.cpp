// The frame timer, a stream producer and the UI thread at once: every
// published entry is shown and handed back, and the lock and the ring's
// hand-over keep the threads apart.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "compose/frame_fixture.h"
#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "platform/present.h"
#include "render/frame_composer.h"

namespace {

std::atomic<int> presents{0};

int count_present(WindowRef, const uint32_t*, int32_t, int32_t, int32_t, int32_t) {
  presents.fetch_add(1);
  return 1;
}

class FrameThreads : public FrameFixture {};

TEST_F(FrameThreads, ProducerTimerAndUiThreadShareTheFrame) {
  const int entries = 3000;
  make_frame(320, 120);
  display_state.scroll_time = 2;  // entries cross in 2 ms and are handed back
  display_state.scroll_mode = 1;
  platform_set_present_hook(count_present);
  display_lock_create();

  std::atomic<int> published{0};
  std::atomic<bool> producing{true};
  std::thread producer([&] {
    set_status(STATUS_CONNECTED, 0);
    for (int i = 0; i < entries; i++) {
      TweetSlot* s;
      while (!(s = reserve_slot())) std::this_thread::yield();
      s->text[0] = u'a' + i % 26;
      s->text[1] = u'流';
      publish_slot(2);
      published.fetch_add(1);
    }
    producing.store(false);
  });
  std::thread timer([&] {
    for (;;) {
      frame_tick(1);
      if (producing.load()) continue;
      DisplayLockHold hold;
      if (!ring_walk_slot(0)) break;
    }
  });
  for (int i = 0; i < 200; i++) {
    set_highlight(i % 3 == 0 ? 0 : 50, i % 2 ? 1 : 0);
    set_info_text(100, u"#info");
    std::this_thread::yield();
  }
  producer.join();
  timer.join();

  EXPECT_EQ(published.load(), entries);
  EXPECT_EQ(ring_walk_slot(0), nullptr);
  EXPECT_EQ(tweet_ring.read_index, tweet_ring.write_index);
  EXPECT_GT(presents.load(), 100);
  display_lock_close();
}

}  // namespace
