#pragma once
// Follow-window mode: the overlay lies over a chosen window and keeps its
// position, size and place in the stacking order.
//   follow_check(window, apply) : apply 0 (frame timer, display_lock held):
//                                 only request; apply 1 (UI thread, lock
//                                 not held): carry out
//   follow_request              : at most one queued request at a time
//   follow_command              : menu command 1019, start or end
//   follow_pick_completed       : an activation change while choosing
#include <cstdint>

#include "core/display_state.h"

void follow_check(WindowRef window, int32_t apply);

// Queues the follow request unless one is already waiting. Any thread.
void follow_request();
// The request has been taken out of the queue (the UI thread, before its
// follow_check). Further requests can be queued from here on.
void follow_request_taken();
int32_t follow_request_pending();

void follow_command();
void follow_pick_completed(int32_t inactive);
