// An idle overlay stops presenting the same bare frame over and over, and
// presents again at the first frame that would differ: an entry arriving, a
// timed item showing, the background or the place changing, the surface
// made anew, presenting switched back on, or the refresh time gone by. A
// frame that is not bare but holds the same pixels as the one before is
// not presented either.
#include <gtest/gtest.h>

#include "compose/frame_fixture.h"
#include "core/clock.h"
#include "render/frame_composer.h"
#include "render/frame_composer_internal.h"
#include "render/frame_hooks.h"

namespace {

int presents = 0;
int follows = 0;
int count_present(WindowRef, const uint32_t*, int32_t, int32_t, int32_t, int32_t) {
  presents++;
  return 1;
}
void count_follow(WindowRef) { follows++; }

class IdleFrame : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    presents = follows = 0;
    platform_set_present_hook(count_present);
    set_frame_follow_hook(count_follow);
    display_state.scroll_mode = 1;
    display_state.back_alpha = 1;
    make_frame(200, 100);
  }
  void TearDown() override {
    set_frame_follow_hook(nullptr);
    FrameFixture::TearDown();
  }
  // Ticks n frames and answers how many were presented.
  int ticks(int n) {
    const int before = presents;
    for (int i = 0; i < n; i++) frame_tick(1);
    return presents - before;
  }
  // The same, `later` ms after now: the clock moved instead of waited for.
  int ticks_later(int n, int32_t later) {
    const int before = presents;
    const TimeMs at = now_ms() + static_cast<TimeMs>(later);
    for (int i = 0; i < n; i++) frame_tick_at(1, at);
    return presents - before;
  }
  // n frames `step` ms apart from the moment `at`.
  int ticks_moving(int n, TimeMs at, int32_t step) {
    const int before = presents;
    for (int i = 0; i < n; i++) frame_tick_at(1, at + static_cast<TimeMs>(i * step));
    return presents - before;
  }
  void publish(const char16_t* text) {
    TweetSlot* s = reserve_slot();
    ASSERT_NE(s, nullptr);
    int n = 0;
    for (; text[n]; n++) s->text[n] = text[n];
    publish_slot(n);
  }
};

TEST_F(IdleFrame, BareFramesStopAndEveryChangePresentsAtOnce) {
  EXPECT_EQ(ticks(10), 1);
  EXPECT_EQ(follows, 10);  // the follow check runs on every tick

  struct Change {
    const char* name;
    int timed;  // shows for 300 ms, then the bare frame again
    void (*apply)();
  };
  const Change changes[] = {
      {"background alpha", 0, [] { display_state.back_alpha = 40; }},
      {"background colour", 0, [] { display_state.back_rgb[1] = 200; }},
      {"place", 0, [] { display_state.frame_x = 30; }},
      {"surface made anew", 0, [] { ASSERT_EQ(create_surface(0, 200, 100), 1); }},
      {"info text", 1, [] { set_info_text(300, u"#info"); }},
      {"status", 1, [] { set_status(STATUS_CONNECTED, 300); }},
      {"highlight", 1,
       [] { display_state.highlight_duration = 300, display_state.highlight_since = now_ms(); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    c.apply();
    EXPECT_EQ(ticks(1), 1);
    if (c.timed) {
      EXPECT_EQ(ticks_moving(2, now_ms() + 20, 20), 2);  // presented while it fades
      EXPECT_EQ(ticks_later(10, 400), 1);  // gone: the bare frame goes out once more
    }
    EXPECT_EQ(ticks_later(10, c.timed ? 400 : 0), 0);
  }
}

TEST_F(IdleFrame, AnEntryIsPresentedUntilItHasCrossed) {
  display_state.scroll_time = 150;
  EXPECT_EQ(ticks(5), 1);
  publish(u"entry");
  ticks(1);  // placed at the right edge, where it may not show yet
  const TimeMs t = now_ms();
  EXPECT_EQ(ticks_moving(3, t + 40, 10), 3);  // every frame it moves in
  EXPECT_EQ(ticks_moving(3, t + 60, 0), 0);  // the last moment again: the same pixels
  EXPECT_GT(count_above(0, 0, 200, 100, 1), 0);  // the text is in the frame
  EXPECT_EQ(ticks_later(1, 240), 1);  // crossed and handed back: the bare frame goes out
  EXPECT_EQ(ring_walk_slot(0), nullptr);
  EXPECT_EQ(count_above(0, 0, 200, 100, 1), 0);
  EXPECT_EQ(ticks(5), 0);
}

TEST_F(IdleFrame, PresentingAgainAndTheRefreshTimePresentTheBareFrame) {
  EXPECT_EQ(ticks(3), 1);
  set_presenting(0);
  EXPECT_EQ(ticks(3), 0);
  set_presenting(1);
  EXPECT_EQ(ticks(3), 1);
  EXPECT_EQ(ticks_later(3, IDLE_REFRESH_MS / 2), 0);
  EXPECT_EQ(ticks_later(3, IDLE_REFRESH_MS + 50), 1);
}

TEST_F(IdleFrame, AFailedPresentIsTriedAgain) {
  platform_set_present_hook([](WindowRef, const uint32_t*, int32_t, int32_t, int32_t, int32_t) {
    presents++;
    return 0;
  });
  EXPECT_EQ(ticks(3), 3);
}

}  // namespace
