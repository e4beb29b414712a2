#pragma once
// What the streaming request is doing, for tests that must act while it
// waits for the peer (a stop during a stall, a close during a handshake).
#include <cstdint>

// Stream calls waiting for the peer now: a send waiting for the answer's
// head, a read that found nothing at hand. Any thread.
int32_t platform_stream_waiting();

// How many such waits have begun since the start (one per call that had to
// wait). Any thread.
int32_t platform_stream_waits_begun();
