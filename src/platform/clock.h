#pragma once
// Clock service.
//   counter frequency / reading : the high-resolution counter behind now_ms
//   tick count                  : the coarse millisecond fallback
//   UTC time                    : for OAuth time stamps
#include <cstdint>

// Ticks per second of the high-resolution counter. Answers 1 and stores the
// frequency, or 0 when there is no such counter.
int platform_counter_frequency(int64_t* ticks_per_second);

// Current counter reading. Answers 1, or 0 when the read failed.
int platform_counter_read(int64_t* ticks);

// Milliseconds since an arbitrary start, wrapping at 32 bits.
uint32_t platform_tick_count();

// Current UTC time as 100-nanosecond intervals since 1601-01-01.
uint64_t platform_utc_filetime();
