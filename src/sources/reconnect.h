#pragma once
// How long to wait before connecting again after a connection dropped.
//   reconnect_delay_ms(attempt, random) : attempt 0 waits about 1 s, each
//                                         further attempt twice as long, up
//                                         to 60 s; the wait is drawn from the
//                                         upper half of that step (random is
//                                         any 32-bit value), so that clients
//                                         dropped together do not come back
//                                         together.
#include <cstdint>

enum { RECONNECT_FIRST_MS = 1000, RECONNECT_LAST_MS = 60000 };

int32_t reconnect_delay_ms(int attempt, uint32_t random);
