#pragma once
// Periodic timer service: the frame timer.
//   platform_timer_start : call a function every period_ms on a thread of
//                          the timer's own, until stopped
//   platform_timer_stop  : stop one timer; does not wait for a call that is
//                          running (it may be waiting for display_lock,
//                          which the caller can hold)
//   platform_timer_reap  : wait until every stopped timer's thread is gone;
//                          call without display_lock
//   platform_timer_doze  : from a timer's own function: the next call comes
//                          after a longer wait, unless a wake comes first
//   platform_timer_wake  : any dozing timer is called at once and keeps its
//                          period again; any thread, cheap when none dozes
//   platform_timer_wakes : the count of wakes so far (what a doze is
//                          measured against)
//
// Contract:
// - The first call comes one period after the start, then every period on
//   an absolute schedule (no drift). A call that overruns its period is
//   followed at once by the next one; missed periods are not caught up.
// - One thread per timer; calls of one timer never overlap.
// - After platform_timer_stop the function is called at most once more (a
//   call that had already begun), never again afterwards.
// - Callable from any thread, also from within the timer's own function.
// - Dozing: a timer whose function has nothing to do for a while asks to
//   doze; its next call comes doze_ms after the call that asked (then the
//   period again), or at once when platform_timer_wake is called from any
//   thread other than a timer's own. A wake that came after the function
//   read platform_timer_wakes (before it looked at what it had to do) and
//   before it asked to doze cancels the doze: no wake is lost. On a platform
//   that keeps the period the function is simply not called while it dozes.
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

// Asks, from within the function of timer `id`, that the next call come
// doze_ms (1..10000) after this one, unless platform_timer_wake is called
// first; `wakes_seen` is platform_timer_wakes() as read before the
// function looked at its work. Answers 1 when the timer dozes, 0 when a
// wake came since (or the arguments are wrong): then the period holds.
int platform_timer_doze(uint32_t id, int32_t doze_ms, uint64_t wakes_seen);

// Ends every doze: each dozing timer is called at once. Any thread; from a
// timer's own thread (whose function sees its own changes) it does nothing.
void platform_timer_wake();

uint64_t platform_timer_wakes();
