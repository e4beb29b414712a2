/*
 * Tells the time in milliseconds from the platform's counter, falling back to its tick count, and
 * computes the fading strength of timed items. now_ms measures the counter's rate on first use and
 * keeps the outcome in clock_ticks_per_ms.
 */
#include "core/clock.h"

#include "platform/clock.h"

std::atomic<int64_t> clock_ticks_per_ms{0};

TimeMs now_ms() {
  int64_t per_ms = clock_ticks_per_ms.load(std::memory_order_relaxed);
  if (per_ms == 0) {
    int64_t frequency = 0;
    if (!platform_counter_frequency(&frequency)) frequency = 0;
    per_ms = frequency / 1000;
    // A counter slower than 1000 ticks a second divides to 0 and is treated as unusable.
    if (per_ms <= 0) {
      clock_ticks_per_ms.store(-1, std::memory_order_relaxed);
      return platform_tick_count();
    }
    clock_ticks_per_ms.store(per_ms, std::memory_order_relaxed);
  }
  if (per_ms < 0) return platform_tick_count();
  int64_t ticks = 0;
  if (!platform_counter_read(&ticks) || ticks == 0) return platform_tick_count();
  return static_cast<TimeMs>(static_cast<uint64_t>(ticks / per_ms));
}

int32_t fade_level(int32_t duration, TimeMs since, TimeMs now) {
  if (duration == 0) return 255;
  // The time left, correct across the 32-bit wrap: duration 1000 after 800 ms leaves 200, which
  // gives level 100.
  int32_t r = static_cast<int32_t>(static_cast<uint32_t>(duration) + since - now);
  if (r < 0 || r > duration) return 0;
  int32_t level = r / 2;
  return level > 255 ? 255 : level;
}
