#pragma once
// Follow-window mode: the overlay lies over a chosen window and keeps its
// position, size and place in the stacking order.
//   follow_sample()             : UI thread, on a timer of its own every
//                                 draw_interval while following: reads the
//                                 target's and the overlay's rectangles and
//                                 the window over the overlay's middle, and
//                                 hands them to the frame path
//   follow_check(window, apply) : apply 0 (frame timer, display_lock held):
//                                 only compares the last sample with the
//                                 frame and requests; no window-system call,
//                                 no round trip. apply 1 (UI thread, lock
//                                 not held): reads afresh and carries out
//   follow_sampler_update()     : UI thread: starts, restarts or stops the
//                                 sampling timer for the current target and
//                                 period (apply_settings and display stop)
//   follow_request              : at most one queued request at a time
//   follow_command              : menu command 1019, start or end
//   follow_pick_completed       : an activation change while choosing
//
// The hand-over is a sequence lock over atomics: one writer at a time (the
// UI thread), readers on any thread never wait and never see a torn sample.
#include <cstdint>

#include "core/display_state.h"
#include "shell/shell_platform.h"  // ScreenRect

struct FollowSample {
  WindowRef target;          // 0: nothing sampled (or the sample was dropped)
  int32_t overlay_read;      // overlay_rect answered 1
  int32_t target_read;       // window_rect answered 1
  int32_t target_in_front;   // the target is the window over the overlay's middle
  ScreenRect overlay;
  ScreenRect target_rect;
};

// What a sample asks of the overlay, given the frame's size.
enum : int32_t { FOLLOW_MOVE = 1, FOLLOW_SIZE = 2, FOLLOW_RAISE = 4 };
int32_t follow_wants(const FollowSample& s, int32_t frame_width, int32_t frame_height);

void follow_sample();
// Publishes a sample (the writer's side; one writer at a time).
void follow_sample_publish(const FollowSample& s);
// The last sample published, consistent as a whole. Any thread, lock-free.
void follow_sample_read(FollowSample* out);

void follow_check(WindowRef window, int32_t apply);

void follow_sampler_update();
// Forgets the sampler and the sample (shut-down and the tests' reset).
void follow_sampler_stop();

// Queues the follow request unless one is already waiting. Any thread.
void follow_request();
// The request has been taken out of the queue (the UI thread, before its
// follow_check). Further requests can be queued from here on.
void follow_request_taken();
int32_t follow_request_pending();

void follow_command();
void follow_pick_completed(int32_t inactive);
