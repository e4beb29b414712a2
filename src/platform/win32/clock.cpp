/*
 * Wraps the performance counter, the tick count and the system time.
 */
#include "platform/clock.h"

#include <windows.h>

int platform_counter_frequency(int64_t* ticks_per_second) {
  LARGE_INTEGER f;
  if (!QueryPerformanceFrequency(&f)) return 0;
  *ticks_per_second = f.QuadPart;
  return 1;
}

int platform_counter_read(int64_t* ticks) {
  LARGE_INTEGER c;
  if (!QueryPerformanceCounter(&c)) return 0;
  *ticks = c.QuadPart;
  return 1;
}

// Wraps to 0 after about 49.7 days, so differences need unsigned subtraction.
uint32_t platform_tick_count() { return GetTickCount(); }

uint64_t platform_utc_filetime() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  // Joins both halves into 100 ns units since 1601.
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
