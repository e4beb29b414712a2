// The counters that the leak checks rely on must see one more descriptor and
// one more thread when there is one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/process_stats.h"

TEST(ProcessStats, CountsAnOpenFileAndARunningThread) {
  int handles = platform_open_handle_count();
  int threads = platform_thread_count();
  ASSERT_GT(threads, 0);

  if (handles != -1) {  // not kept by every system (Wine has no figure)
    ASSERT_GT(handles, 0);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_GT(platform_open_handle_count(), handles);
    std::fclose(f);
    EXPECT_EQ(platform_open_handle_count(), handles);
  }

  std::atomic<int> go{0};
  std::thread t([&] {
    while (!go.load()) std::this_thread::yield();
  });
  EXPECT_EQ(platform_thread_count(), threads + 1);
  go.store(1);
  t.join();
}
