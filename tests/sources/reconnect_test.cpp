/*
 * Checks that the reconnect delay doubles per attempt up to a limit and that the random number
 * moves it only between half the step and the whole step.
 */
#include <gtest/gtest.h>

#include "sources/reconnect.h"

TEST(Reconnect, DoublesFromOneSecondToSixtyWithJitterInTheUpperHalf) {
  const int32_t steps[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
  for (int attempt = 0; attempt < 9; attempt++) {
    int32_t step = steps[attempt];
    EXPECT_EQ(reconnect_delay_ms(attempt, 0), step / 2) << attempt;
    EXPECT_EQ(reconnect_delay_ms(attempt, static_cast<uint32_t>(step / 2)), step) << attempt;
    for (uint32_t r : {1u, 77u, 123456789u, 0xFFFFFFFFu}) {
      int32_t d = reconnect_delay_ms(attempt, r);
      EXPECT_GE(d, step / 2);
      EXPECT_LE(d, step);
    }
  }
  // A huge attempt number stays at half of 60000.
  EXPECT_EQ(reconnect_delay_ms(1000000, 0), 30000);
}
