#pragma once
// The program's single time base.
//   now_ms()                 : 32-bit millisecond count; take differences with
//                              elapsed_ms() or plain uint32_t arithmetic
//   fade_level(dur, since, t): 0..255 strength of a timed item
#include <atomic>
#include <cstdint>

#include "base/types.h"

// Counter ticks per millisecond: 0 = not measured yet, -1 = no usable
// counter (the tick count is used from then on), else the ticks.
extern std::atomic<int64_t> clock_ticks_per_ms;

TimeMs now_ms();

// later - earlier with 32-bit wrap-around, as a signed count.
inline int32_t elapsed_ms(TimeMs later, TimeMs earlier) {
  return static_cast<int32_t>(later - earlier);
}

// Level of a timed item: 255 while held (duration 0), full strength until its
// last 510 ms, then linear to 0; 0 when expired or stamped in the future.
int32_t fade_level(int32_t duration, TimeMs since, TimeMs now);
