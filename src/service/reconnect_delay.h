#pragma once
// The pause before a dropped stream is connected again, shared by every
// stream source: 1 s before the first new attempt, doubled after each
// attempt that did not get a stream, never more than 60 s, spread by a
// jitter of a fifth either way (below the ceiling) so that many clients
// dropped together do not all come back in the same second.
//   reconnect_delay_ms(attempt, random, user) : the pause in ms
//   system_delay_random                       : the system's random source
//
// attempt counts from 0 (the first attempt after a drop); a source starts
// again from 0 once a connection has been accepted.
#include <cstdint>

enum {
  RECONNECT_FIRST_MS = 1000,
  RECONNECT_LIMIT_MS = 60000,
};

// Any 32-bit value, evenly spread; tests give their own.
typedef uint32_t (*DelayRandom)(void* user);

// The pause in ms: base = min(1000 * 2^attempt, 60000), then a value in
// [base - base/5, base + base/5] chosen by random, and at most 60000. A
// negative attempt counts as 0; random may be null (no jitter).
uint32_t reconnect_delay_ms(int32_t attempt, DelayRandom random, void* user);

// platform_random_bytes as a DelayRandom (0 when the source fails).
uint32_t system_delay_random(void* user);
