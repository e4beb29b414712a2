#pragma once
// The stream's line assembler fed by hand, for tests, fuzzing and the
// benchmarks.
#include "service/stream.h"

// Feeds an arbitrary chunk as a series of reads would deliver it (for tests
// and fuzzing): overflows counted into *overflows.
int stream_buffer_feed(StreamBuffer* b, const char* chunk, int length, StreamLineSink sink, void* user,
                       int* overflows);
