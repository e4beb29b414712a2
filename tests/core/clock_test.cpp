/*
 * Tests the millisecond clock, including its forced fallback to the platform tick count, and the
 * fade level worked out from a duration, a start and a current time.
 */
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/display_state.h"
#include "platform/clock.h"

TEST(Clock, NowMsFollowsTheCounterAndFallsBackToTicksForGood) {
  TimeMs a = now_ms();
  TimeMs b = now_ms();
  EXPECT_GE(elapsed_ms(b, a), 0);
  EXPECT_GT(clock_ticks_per_ms.load(), 0);

  // A rate of -1 forces the tick fallback; each reading must then lie between two direct tick
  // counts, and the rate must stay -1.
  clock_ticks_per_ms.store(-1);
  for (int i = 0; i < 3; i++) {
    uint32_t before = platform_tick_count();
    TimeMs t = now_ms();
    uint32_t after = platform_tick_count();
    EXPECT_GE(elapsed_ms(t, before), 0);
    EXPECT_LE(elapsed_ms(t, after), 0);
  }
  EXPECT_EQ(clock_ticks_per_ms.load(), -1);
  clock_ticks_per_ms.store(0);
}

// The level is half the milliseconds left, capped at 255: 2490 of 3000 leaves 510, so 255; 40 of
// 100 leaves 60, so 30.
TEST(Clock, FadeLevelAtTheEdges) {
  struct Case {
    int32_t duration;
    uint32_t since;
    uint32_t now;
    int32_t level;
  } cases[] = {
      {3000, 1000, 1000, 255},
      {3000, 1000, 1000 + 2490, 255},
      {3000, 1000, 1000 + 2491, 254},
      {3000, 1000, 1000 + 2998, 1},
      {3000, 1000, 1000 + 2999, 0},
      {3000, 1000, 1000 + 3000, 0},
      {3000, 1000, 1000 + 3001, 0},
      {3000, 1000, 999, 0},                 // stamped in the future
      {0, 1000, 99999999, 255},             // held
      {3000, 0xFFFFFF00u, 0x00000100u, 255},  // the count wrapped in between
      {3000, 0xFFFFFF00u, 0xFFFFFF00u + 5000u, 0},
      {100, 0, 40, 30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fade_level(c.duration, c.since, c.now), c.level)
        << c.duration << " " << c.since << " " << c.now;
  }
}
