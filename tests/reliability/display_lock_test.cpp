// display_lock under a thread that takes it back as soon as it lets it go
// (the frame timer when frames overrun their period): another thread that
// asks for it gets it next, not after an unbounded number of turns. Found
// by the overlay's load test, where a flood of lines kept the UI thread out
// of the lock (menu, dialogs, closing) for good.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/display_state.h"

TEST(DisplayLock, AWaitingThreadIsServedBeforeAGreedyOneTakesItAgain) {
  display_lock_create();
  std::atomic<bool> stop{false};
  std::atomic<int> asking{0};
  std::atomic<int> turns_while_asking{0};
  std::atomic<int> turns{0};
  std::thread greedy([&] {
    while (!stop.load()) {
      display_lock_take();
      turns.fetch_add(1);
      if (asking.load()) turns_while_asking.fetch_add(1);
      // A long hold with no gap before the next take, as an overrunning
      // frame has.
      for (volatile int spin = 0; spin < 3000000; spin = spin + 1) {
      }
      display_lock_release();
    }
  });
  while (turns.load() == 0) std::this_thread::yield();
  int worst = 0;
  for (int round = 0; round < 20; round++) {
    turns_while_asking.store(0);
    asking.store(1);
    display_lock_take();
    asking.store(0);
    int turns = turns_while_asking.load();
    if (turns > worst) worst = turns;
    display_lock_take();  // still recursive for its owner
    display_lock_release();
    display_lock_release();
  }
  stop.store(true);
  greedy.join();
  display_lock_close();
  // The greedy thread may hold it, and may have asked again just before us.
  EXPECT_LE(worst, 2) << "the greedy thread took the lock " << worst << " times in a row";
}
