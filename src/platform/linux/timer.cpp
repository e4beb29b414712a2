// Periodic timer: one thread per timer, woken on an absolute schedule of
// the monotonic clock (a condition variable waits until each deadline, so
// that a stop or a wake reaches the thread at once instead of after its
// period).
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
  int32_t doze_ms;      // under timers_mutex: 0, or the doze asked for by the last call
  uint64_t doze_seen;   // under timers_mutex: the wake count the doze is measured against
  std::thread thread;
  TimerRecord* next;
};

std::mutex timers_mutex;
std::condition_variable timers_wake;
TimerRecord* running_timers;  // started, not yet stopped
TimerRecord* stopped_timers;  // stopped, thread still to be joined
uint32_t last_timer_id;

// Wakes so far, and the timers that doze (or are about to). A wake adds to
// the count and then looks for dozers; a doze counts itself and then looks
// at the count: with both sequentially consistent, one of them sees the
// other, so a doze never sleeps through a wake.
std::atomic<uint64_t> wake_count{0};
std::atomic<int32_t> dozing_timers{0};
thread_local bool on_timer_thread = false;

// Ends t's doze (timers_mutex held).
void end_doze(TimerRecord* t) {
  if (!t->doze_ms) return;
  t->doze_ms = 0;
  dozing_timers.fetch_sub(1, std::memory_order_seq_cst);
}

// 1 when a wake came since t began to doze (timers_mutex held).
bool woken(const TimerRecord* t) {
  return t->doze_ms && wake_count.load(std::memory_order_seq_cst) != t->doze_seen;
}

void timer_thread(TimerRecord* t) {
  on_timer_thread = true;
  const Clock::duration period = std::chrono::milliseconds(t->period_ms);
  Clock::time_point next = Clock::now() + period;
  std::unique_lock<std::mutex> hold(timers_mutex);
  for (;;) {
    while (!t->stopping && Clock::now() < next) {
      if (woken(t)) {
        next = Clock::now();  // the doze is over: call at once, the period from here
        break;
      }
      timers_wake.wait_until(hold, next);
    }
    if (t->stopping) {
      end_doze(t);
      return;
    }
    end_doze(t);
    const Clock::time_point began = Clock::now();
    hold.unlock();
    t->function(t->id, t->user);
    hold.lock();
    if (t->doze_ms) {
      next = began + std::chrono::milliseconds(t->doze_ms);
    } else {
      next += period;
    }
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
  t->doze_ms = 0;
  t->doze_seen = 0;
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

int platform_timer_doze(uint32_t id, int32_t doze_ms, uint64_t wakes_seen) {
  if (id == 0 || doze_ms < 1 || !on_timer_thread) return 0;
  if (doze_ms > 10000) doze_ms = 10000;
  std::lock_guard<std::mutex> hold(timers_mutex);
  TimerRecord* t = running_timers;
  while (t && t->id != id) t = t->next;
  if (!t || t->thread.get_id() != std::this_thread::get_id()) return 0;
  if (!t->doze_ms) dozing_timers.fetch_add(1, std::memory_order_seq_cst);
  t->doze_ms = doze_ms;
  t->doze_seen = wakes_seen;
  if (wake_count.load(std::memory_order_seq_cst) != wakes_seen) {
    end_doze(t);  // something came meanwhile: the period holds
    return 0;
  }
  return 1;
}

void platform_timer_wake() {
  if (on_timer_thread) return;
  wake_count.fetch_add(1, std::memory_order_seq_cst);
  if (dozing_timers.load(std::memory_order_seq_cst) == 0) return;
  std::lock_guard<std::mutex> hold(timers_mutex);
  timers_wake.notify_all();
}

uint64_t platform_timer_wakes() { return wake_count.load(std::memory_order_seq_cst); }
