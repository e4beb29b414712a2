#pragma once
// What a frame needs from the application around it, beyond the surface's
// own present_frame (whose native side a front end can replace with
// platform_set_present_hook, platform/present.h).
//   follow_check : the frame timer's form of the follow check: it compares
//                  the UI thread's last sample of the target with the frame
//                  (no window-system call) and only asks the UI thread to
//                  move, size or raise the overlay
// It runs on the thread that composes the frame, with display_lock held.
// The application sets it before display start; unset, nothing is checked.
#include "core/display_state.h"

typedef void (*FrameFollowFn)(WindowRef window);

void set_frame_follow_hook(FrameFollowFn follow_check);
