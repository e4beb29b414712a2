// The reconnection pause: 1 s, doubling, at most 60 s, a fifth of jitter
// either way taken from the random source it is given.
#include <gtest/gtest.h>

#include <cstdint>

#include "service/reconnect_delay.h"

namespace {

uint32_t fixed(void* user) { return *static_cast<uint32_t*>(user); }

}  // namespace

TEST(ReconnectDelay, DoublesFromOneSecondToTheCeiling) {
  const struct {
    int32_t attempt;
    uint32_t base;
  } cases[] = {{-3, 1000}, {0, 1000},  {1, 2000},  {2, 4000},  {3, 8000},
               {4, 16000}, {5, 32000}, {6, 60000}, {7, 60000}, {2147483647, 60000}};
  for (const auto& c : cases) {
    EXPECT_EQ(reconnect_delay_ms(c.attempt, nullptr, nullptr), c.base) << c.attempt;
    // The random value picks within [base - base/5, base + base/5], capped.
    uint32_t low = 0, middle = c.base / 5, high = 2 * (c.base / 5);
    EXPECT_EQ(reconnect_delay_ms(c.attempt, fixed, &low), c.base - c.base / 5) << c.attempt;
    EXPECT_EQ(reconnect_delay_ms(c.attempt, fixed, &middle), c.base) << c.attempt;
    const uint32_t top = c.base + c.base / 5 > 60000 ? 60000 : c.base + c.base / 5;
    EXPECT_EQ(reconnect_delay_ms(c.attempt, fixed, &high), top) << c.attempt;
    uint32_t wraps = 2 * (c.base / 5) + 1;  // one past the range: back to the bottom
    EXPECT_EQ(reconnect_delay_ms(c.attempt, fixed, &wraps), c.base - c.base / 5) << c.attempt;
  }
}

TEST(ReconnectDelay, SystemRandomStaysInTheRange) {
  for (int i = 0; i < 200; ++i) {
    const uint32_t d = reconnect_delay_ms(0, system_delay_random, nullptr);
    EXPECT_GE(d, 800u);
    EXPECT_LE(d, 1200u);
    const uint32_t far = reconnect_delay_ms(20, system_delay_random, nullptr);
    EXPECT_GE(far, 48000u);
    EXPECT_LE(far, 60000u);
  }
}
