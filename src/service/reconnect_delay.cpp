/*
 * Doubles a base pause up to a ceiling, then spreads it with the caller's random source.
 */
#include "service/reconnect_delay.h"

#include "platform/crypto.h"

uint32_t reconnect_delay_ms(int32_t attempt, DelayRandom random, void* user) {
  const uint32_t limit = RECONNECT_LIMIT_MS;
  uint32_t base = RECONNECT_FIRST_MS;
  for (int32_t k = 0; k < attempt && base < limit; ++k) base *= 2;
  if (base > limit) base = limit;
  if (!random) return base;
  const uint32_t spread = base / 5;
  // Attempt 2 has base 4000 and spread 800, so the remainder by 1601 gives 3200 to 4800.
  const uint32_t delay = base - spread + random(user) % (2 * spread + 1);
  return delay > limit ? limit : delay;
}

uint32_t system_delay_random(void*) {
  uint32_t v = 0;
  if (!platform_random_bytes(&v, sizeof v)) return 0;
  return v;
}
