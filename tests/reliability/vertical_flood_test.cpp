// A full ring in the vertical list: the entries still waiting wholly above
// the top edge cost nothing to draw. Drawing them all made a frame take
// 44 ms instead of 8 under the load test's flood.
#include <gtest/gtest.h>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "render/layout.h"

namespace {

int drawn_visible = 0, drawn_hidden = 0;

int count_draw(const char16_t*, int, int y, int opacity) {
  if (opacity > 0) {
    if (y + display_state.line_height > 0) drawn_visible++;
    else drawn_hidden++;
  }
  return 40;  // every text measures 40 pixels
}

}  // namespace

TEST(VerticalFlood, EntriesWaitingAboveTheTopAreNotDrawn) {
  reset_display_state();
  reset_tweet_ring();
  display_state.line_height = 20;
  display_state.frame_height = 100;
  display_state.text_alpha = 255;
  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    TweetSlot* s = reserve_slot();
    ASSERT_NE(s, nullptr);
    s->text[0] = u'x';
    publish_slot(1);
  }
  TimeMs t = 1000;
  last_vertical_ms = t;  // frames 8 ms apart from here on
  for (int frame = 0; frame < 20; frame++) {
    vertical_layout_at(t, count_draw);
    t += 8;
  }
  EXPECT_GT(drawn_visible, 0);
  EXPECT_EQ(drawn_hidden, 0);
  reset_tweet_ring();
  reset_display_state();
}
