#include <gtest/gtest.h>

#include <cstdint>

#include "compose/stand_in_text.h"
#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "render/layout.h"

namespace {

class HorizontalLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_display_state();
    reset_tweet_ring();
    drawn_texts().clear();
    display_state.frame_width = 1000;
    display_state.frame_height = 300;
    display_state.line_height = 30;
    display_state.lane_count = 10;
    display_state.scroll_time = 4000;
    display_state.text_alpha = 200;
    display_state.scroll_mode = 1;
  }
  void frame(TimeMs now) {
    drawn_texts().clear();
    horizontal_layout_at(now, stand_in_draw);
  }
};

TEST_F(HorizontalLayout, EntryCrossesFromRightEdgeToLeftEdgeInScrollTime) {
  int k = put_entry(200, 0);
  frame(0);
  EXPECT_EQ(drawn_x(u"w200"), 1000);
  EXPECT_EQ(slot(k).position, 0);
  EXPECT_EQ(slot(k).opacity, 200);
  EXPECT_EQ(drawn_texts()[0].opacity, 200);
  frame(2000);
  EXPECT_EQ(drawn_x(u"w200"), 400);
  frame(3999);
  EXPECT_EQ(drawn_x(u"w200"), -199);
  EXPECT_EQ(slot(k).text_width, 200);
  frame(4000);  // x = -200: the tail has left
  EXPECT_TRUE(drawn_texts().empty());
  EXPECT_EQ(slot(k).text_width, 0);
  release_finished();
  EXPECT_EQ(slot(k).in_use.load(), 0);
}

// An entry 200 wide that arrived at 0 sits in lane 0; a second entry arrives
// later and is placed at its arrival. Each row: the second entry's width and
// arrival, and the lane it must get.
struct LaneCase {
  const char* name;
  int width;
  TimeMs arrival;
  int old_width;
  int lane;
};

const LaneCase lane_cases[] = {
    // lane_gone 3000 < head_left 3333, lane_open 3666 < start 4000
    {"both conditions hold", 200, 1000, 200, 0},
    // the first entry's tail clears the right edge only at 666
    {"overlap at the start", 200, 500, 200, 1},
    // a wide, fast entry would catch up: head_left 1000, lane_gone 1000
    {"would catch up, equal limit", 3000, 3000, 200, 1},
    {"would catch up, just clear", 3000, 3001, 200, 0},
    // a short entry behind a 3000-wide one: only the start overlaps
    {"start overlap only, equal limit", 1, 3000, 3000, 1},
    {"start overlap only, just clear", 1, 3001, 3000, 0},
};

TEST_F(HorizontalLayout, LaneRuleNeedsBothConditionsStrictly) {
  // Run every case also with the clock just before and across the 32-bit
  // wrap and the signed boundary: the arithmetic is on differences only.
  const TimeMs bases[] = {0, 0xFFFFFFFFu - 2000u, 0x7FFFFFFFu - 1500u, 0xFFFFF000u};
  for (const LaneCase& c : lane_cases) {
    for (TimeMs base : bases) {
      SCOPED_TRACE(testing::Message() << c.name << " base " << base);
      reset_tweet_ring();
      put_entry(c.old_width, base + 0u, "old");
      frame(base);
      int k = put_entry(c.width, base + c.arrival, "new");
      frame(base + c.arrival);
      EXPECT_EQ(slot(k).position, c.lane);
      EXPECT_EQ(drawn_x(u16("w" + std::to_string(c.width) + "new")), 1000);
    }
  }
}

TEST_F(HorizontalLayout, EntryPlacedInTheSameFrameCountsForTheNext) {
  // Two entries arriving together cannot share a lane.
  int a = put_entry(200, 100, "a");
  int b = put_entry(200, 100, "b");
  frame(100);
  EXPECT_EQ(slot(a).position, 0);
  EXPECT_EQ(slot(b).position, 1);
}

TEST_F(HorizontalLayout, FullLanesShareTheLaneThatEmptiesSoonest) {
  display_state.lane_count = 3;
  // Lane 0 empties at 4100, lane 1 at 4000, lane 2 at 4000: lane 1 is the
  // topmost of the soonest.
  int e0 = put_entry(200, 100, "a");
  frame(100);
  int e1 = put_entry(200, 0, "b");
  int e2 = put_entry(200, 0, "c");
  frame(100);
  ASSERT_EQ(slot(e0).position, 0);
  ASSERT_EQ(slot(e1).position, 1);
  ASSERT_EQ(slot(e2).position, 2);
  int late = put_entry(200, 200, "d");
  frame(200);
  EXPECT_EQ(slot(late).position, 1);
  EXPECT_EQ(slot(late).text_width, 200);
  EXPECT_EQ(drawn_x(u"w200d"), 1000);
  EXPECT_EQ(slot(late).opacity, 200);
}

TEST_F(HorizontalLayout, HideOverDropsAnEntryWithoutAFreeLane) {
  display_state.lane_count = 2;
  display_state.hide_over = 1;
  put_entry(200, 0, "a");
  put_entry(200, 0, "b");
  int dropped = put_entry(200, 0, "c");
  int after = put_entry(200, 0, "d");
  frame(0);
  EXPECT_EQ(slot(dropped).text_width, 0);
  EXPECT_EQ(drawn_x(u"w200c"), -99999);
  EXPECT_EQ(drawn_texts().size(), 2u);
  // Its slot is freed once the entries ahead of it have finished.
  release_finished();
  EXPECT_EQ(slot(dropped).in_use.load(), 1);
  frame(4000);
  EXPECT_EQ(slot(after).text_width, 0);
  release_finished();
  EXPECT_EQ(slot(dropped).in_use.load(), 0);
  EXPECT_EQ(ring_walk_slot(0), nullptr);
}

TEST_F(HorizontalLayout, NoLanesFinishesEveryEntryAtItsFirstFrame) {
  display_state.lane_count = 0;
  for (int hide : {0, 1}) {
    SCOPED_TRACE(hide);
    reset_tweet_ring();
    display_state.hide_over = hide;
    int k = put_entry(200, 0);
    frame(0);
    EXPECT_EQ(slot(k).text_width, 0);
    EXPECT_EQ(slot(k).position, 0);
    EXPECT_TRUE(drawn_texts().empty());
  }
}

TEST_F(HorizontalLayout, LanesGoneAfterAResizeFinishTheirEntries) {
  int e[4];
  for (int i = 0; i < 4; i++) e[i] = put_entry(200, 0, std::string(1, 'a' + i).c_str());
  frame(0);
  for (int i = 0; i < 4; i++) ASSERT_EQ(slot(e[i]).position, i);
  display_state.lane_count = 2;
  frame(10);
  EXPECT_EQ(slot(e[0]).text_width, 200);
  EXPECT_EQ(slot(e[1]).text_width, 200);
  EXPECT_EQ(slot(e[2]).text_width, 0);
  EXPECT_EQ(slot(e[3]).text_width, 0);
  EXPECT_EQ(drawn_texts().size(), 2u);
}

TEST_F(HorizontalLayout, LongTextWithShortTimeFindsNoLaneEvenWhenEmpty) {
  display_state.scroll_time = 1;
  display_state.hide_over = 1;
  int k = put_entry(5000, 0);
  frame(0);  // head_left = floor(1000 / 6000) = 0: not above an empty lane's 0
  EXPECT_EQ(slot(k).text_width, 0);
  EXPECT_TRUE(drawn_texts().empty());
}

TEST_F(HorizontalLayout, ZeroScrollTimeRunsAsOneMillisecond) {
  display_state.scroll_time = 0;
  int k = put_entry(200, 50);
  frame(50);
  EXPECT_EQ(drawn_x(u"w200"), 1000);
  frame(51);
  EXPECT_EQ(slot(k).text_width, 0);
}

TEST_F(HorizontalLayout, EntryPublishedAfterTheFrameClockStartsAtTheRightEdge) {
  int k = put_entry(200, 5000);
  frame(4990);  // its arrival is 10 ms after this frame's clock reading
  EXPECT_EQ(slot(k).position, 0);
  EXPECT_EQ(drawn_x(u"w200"), 1000);
  frame(7000);
  EXPECT_EQ(drawn_x(u"w200"), 400);
}

TEST_F(HorizontalLayout, UnmeasurableEntryFinishesAtOnce) {
  TweetSlot* s = reserve_slot();
  s->text[0] = u'x';  // measures 0
  publish_slot(1);
  frame(0);
  EXPECT_EQ(s->text_width, 0);
  EXPECT_TRUE(drawn_texts().empty());
}

TEST_F(HorizontalLayout, LanesBeyondTheArraysAreNeverGivenOut) {
  // A tiny font on a tall overlay: more lanes than the per-lane arrays hold.
  display_state.lane_count = 5000;
  display_state.frame_height = 5000 * 30;
  for (int i = 0; i < TWEET_RING_SLOTS; i++) put_entry(200, 0, "f");
  frame(0);
  for (int i = 0; i < TWEET_RING_SLOTS; i++) ASSERT_EQ(slot(i).position, i);
  EXPECT_EQ(drawn_texts().size(), static_cast<size_t>(TWEET_RING_SLOTS));
}

TEST_F(HorizontalLayout, LongPauseAcrossTheWrapFinishesOldEntries) {
  int k = put_entry(200, 0xFFFFFF00u);
  frame(0xFFFFFF00u);
  frame(0x00000100u);  // 512 ms later, across the wrap
  EXPECT_EQ(drawn_x(u"w200"), 1000 - 512 * 1200 / 4000);
  frame(0x7FFFFE00u);  // almost 2^31 ms later: elapsed is huge but positive
  EXPECT_EQ(slot(k).text_width, 0);
}

}  // namespace
