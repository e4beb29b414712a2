// Periodic timer: one thread per timer, woken on an absolute schedule of
// the monotonic clock (a condition variable waits until each deadline, so
// that a stop wakes the thread at once instead of after its period).
#include "platform/timer.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

typedef std::chrono::steady_clock Clock;

struct TimerRecord {
  uint32_t id;
  int32_t period_ms;
  TimerFunction function;
  uint64_t user;
  bool stopping;  // under timers_mutex
  std::thread thread;
  TimerRecord* next;
};

std::mutex timers_mutex;
std::condition_variable timers_wake;
TimerRecord* running_timers;  // started, not yet stopped
TimerRecord* stopped_timers;  // stopped, thread still to be joined
uint32_t last_timer_id;

void timer_thread(TimerRecord* t) {
  const Clock::duration period = std::chrono::milliseconds(t->period_ms);
  Clock::time_point next = Clock::now() + period;
  std::unique_lock<std::mutex> hold(timers_mutex);
  for (;;) {
    while (!t->stopping && Clock::now() < next) {
      timers_wake.wait_until(hold, next);
    }
    if (t->stopping) return;
    hold.unlock();
    t->function(t->id, t->user);
    hold.lock();
    next += period;
    Clock::time_point now = Clock::now();
    if (next < now) next = now;  // overran: run again at once, drop the rest
  }
}

// Unlinks the record of `id` from a list; null if it is not there.
TimerRecord* unlink_timer(TimerRecord** list, uint32_t id) {
  for (TimerRecord** p = list; *p; p = &(*p)->next) {
    if ((*p)->id == id) {
      TimerRecord* t = *p;
      *p = t->next;
      t->next = nullptr;
      return t;
    }
  }
  return nullptr;
}

}  // namespace

uint32_t platform_timer_start(int32_t period_ms, TimerFunction function,
                              uint64_t user) {
  if (!function || period_ms < 1) return 0;
  if (period_ms > 10000) period_ms = 10000;
  TimerRecord* t = new TimerRecord();
  t->period_ms = period_ms;
  t->function = function;
  t->user = user;
  t->stopping = false;
  {
    std::lock_guard<std::mutex> hold(timers_mutex);
    if (++last_timer_id == 0) ++last_timer_id;
    t->id = last_timer_id;
    t->next = running_timers;
    running_timers = t;
    // The thread starts under the mutex, so that a stop from another thread
    // cannot see the record without its thread.
    t->thread = std::thread(timer_thread, t);
  }
  return t->id;
}

void platform_timer_stop(uint32_t id) {
  if (id == 0) return;
  std::lock_guard<std::mutex> hold(timers_mutex);
  TimerRecord* t = unlink_timer(&running_timers, id);
  if (!t) return;
  t->stopping = true;
  t->next = stopped_timers;
  stopped_timers = t;
  timers_wake.notify_all();
}

void platform_timer_reap() {
  TimerRecord* list;
  {
    std::lock_guard<std::mutex> hold(timers_mutex);
    list = stopped_timers;
    stopped_timers = nullptr;
  }
  while (list) {
    TimerRecord* t = list;
    list = t->next;
    if (t->thread.get_id() == std::this_thread::get_id()) {
      // Reaped from its own function: left for a later reap.
      std::lock_guard<std::mutex> hold(timers_mutex);
      t->next = stopped_timers;
      stopped_timers = t;
      continue;
    }
    t->thread.join();
    delete t;
  }
}
