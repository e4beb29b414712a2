// Connecting and stopping again and again, against the bundled service,
// must leave nothing behind: no thread, no socket or other descriptor, no
// memory (ASan at exit). Half the cycles stop a stream that is connected and
// flooded with lines, the other half stop at a random moment of the
// connection's start (during connect, TLS or the request).
#include <gtest/gtest.h>

#ifndef _WIN32

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "faults/fault_support.h"
#include "service/stream_internal.h"
#include "support/ring_helpers.h"

using namespace faults;

TEST(ConnectCycles, TwoHundredConnectAndStopCyclesLeaveNothingBehind) {
  reset_display_state();
  reset_tweet_ring();
  display_lock_create();
  set_filters(0, 0, 0, 0);
  BundledService s;
  seed_token(s);
  ASSERT_TRUE(s.start({"--flood-rate", "5000", "--feed-interval-ms", "0"}));

  // One cycle first: the TLS and HTTP libraries keep what they set up once.
  stream_connect(token(), token_secret(), hashtag());
  ASSERT_TRUE(wait_for([] { return status() == STATUS_CONNECTED; }, 20000)) << status_line();
  stop_stream_worker();
  // Joined: the worker's request, its socket and its thread are gone.
  ASSERT_EQ(stream_last_stop_joined(), 1);
  drain_ring();
  const int fds = platform_open_handle_count();
  const int threads = platform_thread_count();

  std::mt19937 rng(12345);
  const int cycles = 200;
  int connected = 0, entries = 0, slowest = 0, late = 0;
  for (int i = 0; i < cycles; i++) {
    stream_connect(token(), token_secret(), hashtag());
    if (i % 2 == 0) {
      if (wait_for([] { return status() == STATUS_CONNECTED; }, 20000)) connected++;
      wait_for([&] { return (entries += drain_ring()) > 0; }, 2000);
    } else {
      // The stop's moment is drawn at random, on purpose.
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(rng)));
    }
    TimeMs start = now_ms();
    stop_stream_worker();
    int ms = static_cast<int>(elapsed_ms(now_ms(), start));
    if (ms > slowest) slowest = ms;
    if (ms > 3000) late++;
    entries += drain_ring();
  }
  // A stop that had to give up waiting (a worker busy past 3000 ms on a
  // loaded machine) leaves that worker to end by itself: give it the time.
  bool fds_back = wait_for([&] { return platform_open_handle_count() <= fds; }, 10000);
  bool threads_back = wait_for([&] { return platform_thread_count() <= threads; }, 10000);
  std::printf("cycles %d (%d waited for \"connected\"), entries %d, slowest stop %d ms, "
              "stops past 3000 ms %d; descriptors %d -> %d, threads %d -> %d\n",
              cycles, connected, entries, slowest, late, fds, platform_open_handle_count(),
              threads, platform_thread_count());
  EXPECT_EQ(connected, cycles / 2);
  EXPECT_GT(entries, 0);
  EXPECT_TRUE(fds_back);
  EXPECT_TRUE(threads_back);
  clear_ring();
  display_lock_close();
}

#else

TEST(ConnectCycles, TwoHundredConnectAndStopCyclesLeaveNothingBehind) {
  GTEST_SKIP() << "what is left behind is counted in descriptors, and under Wine GetProcessHandleCount "
                  "answers 0: Linux only";
}

#endif
