#pragma once
// Periodic timer service: the frame timer.
//   platform_timer_start : call a function every period_ms on a thread of
//                          the timer's own, until stopped
//   platform_timer_stop  : stop one timer; does not wait for a call that is
//                          running (it may be waiting for display_lock,
//                          which the caller can hold)
//   platform_timer_reap  : wait until every stopped timer's thread is gone;
//                          call without display_lock
//
// Contract:
// - The first call comes one period after the start, then every period on
//   an absolute schedule (no drift). A call that overruns its period is
//   followed at once by the next one; missed periods are not caught up.
// - One thread per timer; calls of one timer never overlap.
// - After platform_timer_stop the function is called at most once more (a
//   call that had already begun), never again afterwards.
// - Callable from any thread, also from within the timer's own function.
#include <cstdint>

// id: the timer's id; user: the value given to platform_timer_start.
typedef void (*TimerFunction)(uint32_t id, uint64_t user);

// period_ms 1..10000 (resolution 1 ms). Answers the new timer's id, never
// 0, or 0 when the timer could not be made.
uint32_t platform_timer_start(int32_t period_ms, TimerFunction function,
                              uint64_t user);

// id 0 or an id already stopped is ignored.
void platform_timer_stop(uint32_t id);

// Waits for the threads of stopped timers to end (each ends at its next
// wake-up or when its last call returns). Nothing on platforms whose stop
// already ends everything.
void platform_timer_reap();
