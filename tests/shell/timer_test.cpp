// The periodic timer: calls come on the timer's own thread until it is
// stopped, a stop never waits for a call in progress, and a stopped timer
// is never called again once reaped. A dozing timer is not called until
// its doze ends or another thread wakes it, and no wake is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/timer.h"

namespace {

struct Counter {
  std::atomic<int> calls{0};
  std::atomic<uint32_t> last_id{0};
  std::atomic<int> overlap{0};
  std::atomic<int> inside{0};
};

void count_call(uint32_t id, uint64_t user) {
  Counter* c = reinterpret_cast<Counter*>(user);
  if (c->inside.fetch_add(1) != 0) c->overlap.store(1);
  c->last_id.store(id);
  c->calls.fetch_add(1);
  c->inside.fetch_sub(1);
}

// Waits (bounded) until pred holds.
template <class Pred>
bool wait_for(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// Lets a witness timer tick `ticks` times: time has passed on the timer
// thread, as a stopped timer would have needed to fire again.
void let_timers_run(int ticks) {
  Counter witness;
  uint32_t id = platform_timer_start(2, count_call, reinterpret_cast<uint64_t>(&witness));
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(wait_for([&] { return witness.calls.load() >= ticks; }));
  platform_timer_stop(id);
  platform_timer_reap();
}

TEST(PlatformTimer, CallsPeriodicallyWithItsIdUntilStopped) {
  Counter c;
  uint32_t id = platform_timer_start(2, count_call, reinterpret_cast<uint64_t>(&c));
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(wait_for([&] { return c.calls.load() >= 5; }));
  EXPECT_EQ(c.last_id.load(), id);
  platform_timer_stop(id);
  platform_timer_reap();
  int after = c.calls.load();
  let_timers_run(15);
  EXPECT_EQ(c.calls.load(), after);
  EXPECT_EQ(c.overlap.load(), 0);
}

TEST(PlatformTimer, RefusesBadArgumentsAndIgnoresUnknownIds) {
  EXPECT_EQ(platform_timer_start(0, count_call, 0), 0u);
  EXPECT_EQ(platform_timer_start(5, nullptr, 0), 0u);
  platform_timer_stop(0);
  platform_timer_stop(0x7fffffff);
  platform_timer_reap();
}

TEST(PlatformTimer, IdsAreDistinctAndReplacementLeavesOneRunning) {
  Counter a, b;
  uint32_t first = platform_timer_start(3, count_call, reinterpret_cast<uint64_t>(&a));
  ASSERT_NE(first, 0u);
  platform_timer_stop(first);
  uint32_t second = platform_timer_start(3, count_call, reinterpret_cast<uint64_t>(&b));
  ASSERT_NE(second, 0u);
  EXPECT_NE(first, second);
  platform_timer_reap();
  int a_after_reap = a.calls.load();
  EXPECT_TRUE(wait_for([&] { return b.calls.load() >= 3; }));
  EXPECT_EQ(a.calls.load(), a_after_reap);
  platform_timer_stop(second);
  platform_timer_reap();
}

// The frame tick takes the display lock; the UI thread stops the timer while
// holding it. The stop must come back although the tick is blocked.
std::mutex blocking_lock;
std::atomic<int> blocked_calls{0};
void blocking_call(uint32_t, uint64_t) {
  blocked_calls.fetch_add(1);
  std::lock_guard<std::mutex> hold(blocking_lock);
}

TEST(PlatformTimer, StopDoesNotWaitForACallInProgress) {
  blocked_calls.store(0);
  uint32_t id;
  {
    std::lock_guard<std::mutex> hold(blocking_lock);
    id = platform_timer_start(1, blocking_call, 0);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(wait_for([] { return blocked_calls.load() >= 1; }));
    platform_timer_stop(id);  // the call is waiting for blocking_lock
  }
  platform_timer_reap();
  EXPECT_LE(blocked_calls.load(), 2);
}

std::atomic<uint32_t> self_stop_id{0};
std::atomic<int> self_stop_calls{0};
void stop_self(uint32_t id, uint64_t) {
  self_stop_calls.fetch_add(1);
  platform_timer_stop(id);
}

TEST(PlatformTimer, CanBeStoppedFromItsOwnCall) {
  self_stop_calls.store(0);
  uint32_t id = platform_timer_start(1, stop_self, 0);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(wait_for([] { return self_stop_calls.load() >= 1; }));
  platform_timer_reap();
  let_timers_run(10);
  EXPECT_EQ(self_stop_calls.load(), 1);
}

// Dozing. The function dozes once, at its first call, as `doze_plan` says;
// later calls come at the period.
struct DozePlan {
  int32_t doze_ms = 10000;
  bool wake_before_doze = false;  // another thread wakes between the read and the doze
  bool wake_from_inside = false;  // the function wakes, after dozing, from its own thread
  std::atomic<int> calls{0};
  std::atomic<int> dozed{-1};     // what platform_timer_doze answered
};
DozePlan* doze_plan = nullptr;

void dozing_call(uint32_t id, uint64_t) {
  DozePlan& p = *doze_plan;
  if (p.calls.fetch_add(1) != 0) return;
  const uint64_t seen = platform_timer_wakes();
  if (p.wake_before_doze) std::thread([] { platform_timer_wake(); }).join();
  p.dozed.store(platform_timer_doze(id, p.doze_ms, seen));
  if (p.wake_from_inside) platform_timer_wake();
}

// Waits (bounded, 3 s: well inside a 10 s doze) until pred holds.
template <class Pred>
bool within_doze(Pred pred) {
  for (int i = 0; i < 600; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

class PlatformTimerDoze : public ::testing::Test {
 protected:
  void start(DozePlan* plan) {
    doze_plan = plan;
    id = platform_timer_start(2, dozing_call, 0);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(within_doze([&] { return plan->calls.load() >= 1 && plan->dozed.load() != -1; }));
  }
  void TearDown() override {
    platform_timer_stop(id);
    platform_timer_reap();
    doze_plan = nullptr;
  }
  uint32_t id = 0;
};

TEST_F(PlatformTimerDoze, NoCallsWhileDozingAndTheNextAtOnceWhenWoken) {
  DozePlan plan;
  start(&plan);
  EXPECT_EQ(plan.dozed.load(), 1);
  let_timers_run(30);  // 15 periods and more
  EXPECT_EQ(plan.calls.load(), 1);
  platform_timer_wake();
  EXPECT_TRUE(within_doze([&] { return plan.calls.load() >= 2; }));
  // Then the period again.
  EXPECT_TRUE(within_doze([&] { return plan.calls.load() >= 6; }));
}

TEST_F(PlatformTimerDoze, AWakeBetweenTheReadAndTheDozeCancelsIt) {
  DozePlan plan;
  plan.wake_before_doze = true;
  start(&plan);
  EXPECT_EQ(plan.dozed.load(), 0);
  EXPECT_TRUE(within_doze([&] { return plan.calls.load() >= 3; }));
}

TEST_F(PlatformTimerDoze, AWakeFromTheTimersOwnThreadDoesNotEndIt) {
  DozePlan plan;
  plan.wake_from_inside = true;
  start(&plan);
  EXPECT_EQ(plan.dozed.load(), 1);
  let_timers_run(30);
  EXPECT_EQ(plan.calls.load(), 1);
  platform_timer_wake();
  EXPECT_TRUE(within_doze([&] { return plan.calls.load() >= 2; }));
}

TEST_F(PlatformTimerDoze, ADozeEndsByItself) {
  DozePlan plan;
  plan.doze_ms = 30;
  start(&plan);
  EXPECT_EQ(plan.dozed.load(), 1);
  EXPECT_TRUE(within_doze([&] { return plan.calls.load() >= 3; }));
}

TEST_F(PlatformTimerDoze, OnlyATimersOwnFunctionMayDoze) {
  DozePlan plan;
  plan.doze_ms = 30;
  start(&plan);
  EXPECT_EQ(platform_timer_doze(id, 10000, platform_timer_wakes()), 0);
  EXPECT_EQ(platform_timer_doze(0, 10000, platform_timer_wakes()), 0);
  EXPECT_TRUE(within_doze([&] { return plan.calls.load() >= 3; }));
}

}  // namespace
