#pragma once
// The stream's line assembler fed by hand, for tests, fuzzing and the
// benchmarks; how the last stop ended, for tests.
#include "service/stream.h"

// Feeds an arbitrary chunk as a series of reads would deliver it (for tests
// and fuzzing): overflows counted into *overflows.
int stream_buffer_feed(StreamBuffer* b, const char* chunk, int length, StreamLineSink sink, void* user,
                       int* overflows);

// 1 when the last stop_stream_worker saw its worker end and joined its
// thread (nothing of that worker runs any more), 0 when it gave up waiting.
int stream_last_stop_joined();
