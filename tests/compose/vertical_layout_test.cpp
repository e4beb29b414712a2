#include <gtest/gtest.h>

#include "compose/stand_in_text.h"
#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "render/layout.h"

namespace {

class VerticalLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_display_state();
    reset_tweet_ring();
    drawn_texts().clear();
    display_state.frame_width = 400;
    display_state.frame_height = 300;
    display_state.line_height = 30;
    display_state.text_alpha = 180;
    last_vertical_ms = 1000;
    last_vertical_line = 0;
  }
  void frame(TimeMs now) {
    drawn_texts().clear();
    vertical_layout_at(now, stand_in_draw);
  }
};

TEST_F(VerticalLayout, EmptyRingStillKeepsTheFrameTime) {
  frame(1234);
  EXPECT_TRUE(drawn_texts().empty());
  EXPECT_EQ(last_vertical_ms, 1234u);
}

TEST_F(VerticalLayout, SingleEntrySlidesTwoLinesASecondAndStops) {
  int k = put_entry(120, 1000);
  const int expected[] = {-24, -18, -12, -6, 0, 0};
  TimeMs t = 1000;
  for (int y : expected) {
    t += 100;
    frame(t);
    EXPECT_EQ(slot(k).position, y);
    ASSERT_EQ(drawn_texts().size(), 1u);
    EXPECT_EQ(drawn_texts()[0].x, 4);
    EXPECT_EQ(drawn_texts()[0].y, y);
    EXPECT_EQ(drawn_texts()[0].opacity, 180);
  }
}

TEST_F(VerticalLayout, BacklogSpeedsTheListUp) {
  int e[5];
  for (int i = 0; i < 5; i++) e[i] = put_entry(100, 1000, std::string(1, 'a' + i).c_str());
  frame(1100);
  // Placed at -30 .. -150, five waiting: 6 + floor(3 * 30 * 100 / 1000) = 15.
  for (int i = 0; i < 5; i++) EXPECT_EQ(slot(e[i]).position, -30 * (i + 1) + 15);
  // Now -15 .. -135, still five waiting.
  frame(1200);
  EXPECT_EQ(slot(e[4]).position, -120);
}

TEST_F(VerticalLayout, StepBounds) {
  struct Case {
    const char* name;
    int line_height;
    TimeMs last, now;
    int entries;
    int first_position;  // of the oldest entry after the frame
  };
  const Case cases[] = {
      // 1 ms frames with 20-pixel lines: floor(20 / 500) = 0, raised to 1.
      {"at least a pixel", 20, 1000, 1001, 1, -19},
      // Two frames in the same millisecond still move a waiting list.
      {"same millisecond", 30, 1000, 1000, 1, -29},
      // A clock reading before the last one counts as 0 ms.
      {"clock went back", 30, 1000, 900, 1, -29},
      // After a long pause the step is that of 10 s, but never past the top:
      // the newest entry stands at 0.
      {"long pause", 30, 1000, 1000 + 60000, 3, 60},
      // Across the 32-bit wrap: 200 ms.
      {"wrap", 30, 0xFFFFFF9Cu, 100, 1, -18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_tweet_ring();
    display_state.line_height = c.line_height;
    last_vertical_ms = c.last;
    int first = -1;
    for (int i = 0; i < c.entries; i++) {
      int k = put_entry(50, c.last, std::string(1, 'a' + i).c_str());
      if (first < 0) first = k;
    }
    frame(c.now);
    EXPECT_EQ(slot(first).position, c.first_position);
    EXPECT_EQ(last_vertical_ms, c.now);
  }
}

// A new line height (the font follows the window) re-spaces the list on the
// next frame: one new line apart, same order, the newest as far along.
TEST_F(VerticalLayout, NewLineHeightRespacesTheListInOrder) {
  struct Case {
    const char* name;
    int from, to;
    int newest_before;  // where the newest stands when the height changes
    int newest_after;
  };
  const Case cases[] = {
      {"smaller, settled", 30, 20, 0, 0},
      {"larger, settled", 30, 45, 0, 0},
      {"smaller, newest still waiting", 30, 20, -15, -10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_tweet_ring();
    last_vertical_line = 0;
    display_state.line_height = c.from;
    int e[3];
    for (int i = 0; i < 3; i++) e[i] = put_entry(60, 1000, std::string(1, 'a' + i).c_str());
    frame(1000);
    // The list as it stands: oldest lowest, one old line apart.
    for (int i = 0; i < 3; i++) slot(e[i]).position = c.newest_before + (2 - i) * c.from;
    frame(1000);  // nothing moves within the same millisecond but a waiting list
    const int moved = c.newest_before < 0 ? 1 : 0;
    display_state.line_height = c.to;
    frame(1000);
    const int moved_after = c.newest_after < 0 ? 1 : 0;
    for (int i = 0; i < 3; i++) {
      const int newest = (c.newest_before + moved) * c.to / c.from + moved_after;
      EXPECT_EQ(slot(e[i]).position, newest + (2 - i) * c.to) << i;
    }
    // Drawn in order, one new line apart: no two lines overprint.
    ASSERT_EQ(drawn_texts().size(), 3u);
    for (int i = 0; i + 1 < 3; i++) EXPECT_EQ(drawn_texts()[i].y - drawn_texts()[i + 1].y, c.to);
  }
}

TEST_F(VerticalLayout, LongPauseStepIsThatOfTenSeconds) {
  // One entry far above the top: a pause of 50 s moves it as 10 s would,
  // twenty lines.
  int k = put_entry(50, 1000);
  frame(1000);
  slot(k).position = -1200;
  frame(1000 + 50000);
  EXPECT_EQ(slot(k).position, -1200 + 20 * 30);
}

TEST_F(VerticalLayout, EntriesBelowTheBottomFinishPartlyVisibleOnesDraw) {
  int low = put_entry(100, 1000, "low");
  int part = put_entry(100, 1000, "part");
  int fresh = put_entry(100, 1000, "new");
  frame(1000);
  slot(low).position = 300;   // its line top at H: wholly below
  slot(part).position = 290;  // sticks out at the bottom
  slot(fresh).position = -30;
  frame(1100);
  EXPECT_EQ(slot(low).text_width, 0);
  EXPECT_EQ(slot(part).text_width, 100);
  EXPECT_EQ(drawn_texts().size(), 2u);
  EXPECT_EQ(slot(part).position, 296);
  frame(1200);  // 302: now below as well
  EXPECT_EQ(slot(part).text_width, 0);
}

TEST_F(VerticalLayout, UnmeasurableEntryIsNotPlacedAndHoldsNothingUp) {
  TweetSlot* s = reserve_slot();
  s->text[0] = u'x';  // measures 0
  publish_slot(1);
  int k = put_entry(100, 1000);
  frame(1100);
  EXPECT_EQ(s->text_width, 0);
  EXPECT_EQ(slot(k).position, -24);  // placed first, as if alone
}

}  // namespace
