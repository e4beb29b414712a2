/*
 * Reads the system clocks afresh on each call; counter readings are in nanoseconds, hence the
 * constant frequency of 1000000000.
 */
#include "platform/clock.h"

#include <time.h>

int platform_counter_frequency(int64_t* ticks_per_second) {
  timespec res;
  if (clock_getres(CLOCK_MONOTONIC, &res) != 0) return 0;
  *ticks_per_second = 1000000000;
  return 1;
}

int platform_counter_read(int64_t* ticks) {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  *ticks = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return 1;
}

uint32_t platform_tick_count() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  // The sum is made in 64 bits and then cut to 32, so 4294967295 is followed by 0.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

uint64_t platform_utc_filetime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // 1601-01-01 to 1970-01-01: 11644473600 s.
  return (static_cast<uint64_t>(ts.tv_sec) + 11644473600ULL) * 10000000ULL + ts.tv_nsec / 100;
}
