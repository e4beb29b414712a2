// Periodic timer: the multimedia timer (timeSetEvent, periodic, 1 ms
// resolution). winmm calls every timer back on one timer thread of its own,
// so calls of one timer never overlap. A dozing timer keeps its period: its
// function is not called until the doze ends or a wake comes (seen at the
// next period).
#include "platform/timer.h"

#include <windows.h>
#include <mmsystem.h>

#include <atomic>

namespace {

// A timer's function and user value. timeSetEvent passes one pointer-sized
// value, so it gets the slot's index. A slot stays readable after its timer
// is stopped: winmm may still be inside a call that began before
// timeKillEvent, and the call reads the slot.
struct TimerSlot {
  std::atomic<TimerFunction> function;
  std::atomic<uint64_t> user;
  std::atomic<UINT> id;        // 0 = free; CLAIMED while being started
  std::atomic<int> in_call;    // calls of this slot that are running
  // Timer thread only: 1 while dozing, until doze_end (timeGetTime), unless
  // wake_count moves away from doze_seen.
  int dozing;
  DWORD doze_end;
  uint64_t doze_seen;
};

const int SLOT_COUNT = 8;
const UINT CLAIMED = ~0u;
TimerSlot slots[SLOT_COUNT];
std::atomic<int> next_slot{0};
std::atomic<DWORD> callback_thread{0};
std::atomic<uint64_t> wake_count{0};

void CALLBACK on_timer(UINT id, UINT, DWORD_PTR index, DWORD_PTR, DWORD_PTR) {
  TimerSlot& slot = slots[index];
  callback_thread.store(GetCurrentThreadId(), std::memory_order_relaxed);
  slot.in_call.fetch_add(1, std::memory_order_acq_rel);
  // A stopped timer's late wake-up finds another id (or none) in its slot.
  if (slot.id.load(std::memory_order_acquire) == id && slot.dozing) {
    const bool over = static_cast<LONG>(timeGetTime() - slot.doze_end) >= 0 ||
                      wake_count.load(std::memory_order_seq_cst) != slot.doze_seen;
    if (over) {
      slot.dozing = 0;
    } else {
      slot.in_call.fetch_sub(1, std::memory_order_acq_rel);
      return;
    }
  }
  if (slot.id.load(std::memory_order_acquire) == id) {
    TimerFunction function = slot.function.load(std::memory_order_acquire);
    if (function) function(id, slot.user.load(std::memory_order_relaxed));
  }
  slot.in_call.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace

uint32_t platform_timer_start(int32_t period_ms, TimerFunction function, uint64_t user) {
  if (!function || period_ms < 1) return 0;
  if (period_ms > 10000) period_ms = 10000;
  // Slots are taken in turn, skipping running timers, so that a stopped
  // timer's slot is not reused at once.
  for (int tries = 0; tries < SLOT_COUNT; tries++) {
    int index = next_slot.fetch_add(1, std::memory_order_relaxed) % SLOT_COUNT;
    TimerSlot& slot = slots[index];
    UINT expected = 0;
    if (!slot.id.compare_exchange_strong(expected, CLAIMED, std::memory_order_acq_rel)) continue;
    slot.function.store(function, std::memory_order_release);
    slot.user.store(user, std::memory_order_relaxed);
    slot.dozing = 0;
    // winmm cannot call before one period has passed, and timeSetEvent
    // answers at once, so the id is in the slot before the first call.
    UINT id = timeSetEvent(static_cast<UINT>(period_ms), 1, on_timer, static_cast<DWORD_PTR>(index),
                           TIME_PERIODIC | TIME_CALLBACK_FUNCTION);
    if (id == 0) {
      slot.function.store(nullptr, std::memory_order_release);
      slot.id.store(0, std::memory_order_release);
      return 0;
    }
    slot.id.store(id, std::memory_order_release);
    return id;
  }
  return 0;
}

void platform_timer_stop(uint32_t id) {
  if (id == 0 || id == CLAIMED) return;
  for (TimerSlot& slot : slots) {
    UINT expected = id;
    if (slot.id.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
      // Not TIME_KILL_SYNCHRONOUS: that would wait for a running call, and
      // the caller may hold the lock that the call is waiting for.
      timeKillEvent(id);
      return;
    }
  }
}

void platform_timer_reap() {
  // A call from the timer thread itself would wait for its own call.
  if (callback_thread.load(std::memory_order_relaxed) == GetCurrentThreadId()) return;
  for (TimerSlot& slot : slots) {
    while (slot.id.load(std::memory_order_acquire) == 0 &&
           slot.in_call.load(std::memory_order_acquire) > 0)
      Sleep(1);
  }
}

int platform_timer_doze(uint32_t id, int32_t doze_ms, uint64_t wakes_seen) {
  if (id == 0 || id == CLAIMED || doze_ms < 1) return 0;
  if (callback_thread.load(std::memory_order_relaxed) != GetCurrentThreadId()) return 0;
  if (doze_ms > 10000) doze_ms = 10000;
  for (TimerSlot& slot : slots) {
    if (slot.id.load(std::memory_order_acquire) != id) continue;
    if (wake_count.load(std::memory_order_seq_cst) != wakes_seen) return 0;
    slot.doze_seen = wakes_seen;
    slot.doze_end = timeGetTime() + static_cast<DWORD>(doze_ms);
    slot.dozing = 1;
    return 1;
  }
  return 0;
}

void platform_timer_wake() {
  if (callback_thread.load(std::memory_order_relaxed) == GetCurrentThreadId()) return;
  wake_count.fetch_add(1, std::memory_order_seq_cst);
}

uint64_t platform_timer_wakes() { return wake_count.load(std::memory_order_seq_cst); }
