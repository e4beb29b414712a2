#pragma once
// Frame timing record, for measuring the overlay under load: off unless
// switched on at start (the Linux program does so when the environment
// variable QUILLMERE_FRAME_TIMES names a file).
//   frame_timing_start(path) : keep the start and length of each timer frame
//   frame_timing_tick(...)   : runs one timer frame, timed when switched on
//   frame_timing_finish()    : writes "start_us duration_us pixels" lines to
//                              the file (pixels: those the frame handed to
//                              the window, 0 when it presented nothing)
// The record is a fixed array made at start; a timed frame costs two
// counter reads, two relaxed loads and one store.
//   arrival_timing_start(path) : also keep, for every entry, the time from
//                                its arrival to the end of the first frame
//                                presented with it (QUILLMERE_ARRIVAL_TIMES)
// Its file, written by frame_timing_finish, holds one "ms" line an entry.
#include <cstdint>

#include "core/display_state.h"

enum { FRAME_TIMING_CAPACITY = 1 << 18 };  // 35 minutes at 8 ms

// Answers 1 when the record is on.
int frame_timing_start(const char* path);

// Answers 1 when the record is on.
int arrival_timing_start(const char* path);

// frame(window) itself, timed when the record is on. Frame timer thread.
void frame_timing_tick(void (*frame)(WindowRef), WindowRef window);

// Writes and frees the record (nothing when it is off). Answers the frames
// written, or -1 when the file could not be written.
int frame_timing_finish();
