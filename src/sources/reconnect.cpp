/*
 * Doubles a step per attempt up to a cap, then draws from its upper half: attempt 3 gives 4000 to
 * 8000 ms.
 */
#include "sources/reconnect.h"

int32_t reconnect_delay_ms(int attempt, uint32_t random) {
  int32_t step = RECONNECT_FIRST_MS;
  for (int i = 0; i < attempt && step < RECONNECT_LAST_MS; i++) step *= 2;
  // Six doublings give 64000, cut to 60000 here.
  if (step > RECONNECT_LAST_MS) step = RECONNECT_LAST_MS;
  int32_t half = step / 2;
  return half + static_cast<int32_t>(random % static_cast<uint32_t>(half + 1));
}
