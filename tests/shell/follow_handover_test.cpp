// The follow sample's hand-over from the UI thread to the frame path: a
// writer publishing samples as fast as it can while readers take them. A
// sample is read whole or not at all: every field of one sample is derived
// from the same count, so a sample mixed from two publications shows. Run
// under ThreadSanitizer too (the tsan preset), which sees every access.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/follow.h"

namespace {

FollowSample sample_of(uint32_t n) {
  FollowSample s = {};
  s.target = 0x100000000ull + n;
  s.overlay_read = static_cast<int32_t>(n & 1);
  s.target_read = static_cast<int32_t>((n >> 1) & 1);
  s.target_in_front = static_cast<int32_t>((n >> 2) & 1);
  const int32_t v = static_cast<int32_t>(n);
  s.overlay = ScreenRect{v, v + 1, v + 2, v + 3};
  s.target_rect = ScreenRect{-v, -v - 1, -v - 2, -v - 3};
  return s;
}

// 1 when s is sample_of(n) for some n (or the empty sample).
int whole(const FollowSample& s) {
  if (s.target == 0) return s.overlay_read == 0 && s.overlay.left == 0 && s.target_rect.bottom == 0;
  const uint32_t n = static_cast<uint32_t>(s.target - 0x100000000ull);
  const FollowSample w = sample_of(n);
  return s.overlay_read == w.overlay_read && s.target_read == w.target_read &&
         s.target_in_front == w.target_in_front && s.overlay.left == w.overlay.left &&
         s.overlay.top == w.overlay.top && s.overlay.right == w.overlay.right &&
         s.overlay.bottom == w.overlay.bottom && s.target_rect.left == w.target_rect.left &&
         s.target_rect.top == w.target_rect.top && s.target_rect.right == w.target_rect.right &&
         s.target_rect.bottom == w.target_rect.bottom;
}

TEST(FollowHandOver, ReadersSeeWholeSamplesInOrder) {
  follow_sampler_stop();  // the empty sample
  const uint32_t publications = 200000;
  std::atomic<int> done{0}, started{0};
  std::atomic<int> torn{0}, backwards{0};
  std::atomic<int64_t> reads{0}, live{0};
  auto reader = [&] {
    uint32_t last = 0;
    int64_t n = 0;
    started.fetch_add(1, std::memory_order_acq_rel);
    while (!done.load(std::memory_order_acquire)) {
      FollowSample s;
      follow_sample_read(&s);
      n++;
      live.fetch_add(1, std::memory_order_relaxed);
      if (!whole(s)) torn.fetch_add(1, std::memory_order_relaxed);
      const uint32_t at = s.target ? static_cast<uint32_t>(s.target - 0x100000000ull) : 0;
      if (at < last) backwards.fetch_add(1, std::memory_order_relaxed);
      last = at;
    }
    reads.fetch_add(n, std::memory_order_relaxed);
  };
  std::thread a(reader), b(reader);
  // Both readers are reading before the first publication, and the writer
  // goes on until they have read a while (on a loaded machine it could
  // otherwise be done before they start).
  while (started.load(std::memory_order_acquire) < 2) std::this_thread::yield();
  uint32_t published = 0;
  while (published < publications || live.load(std::memory_order_relaxed) < 2000)
    follow_sample_publish(sample_of(++published));
  done.store(1, std::memory_order_release);
  a.join();
  b.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_GT(reads.load(), 0);
  FollowSample last;
  follow_sample_read(&last);
  EXPECT_EQ(last.target, 0x100000000ull + published);
  EXPECT_TRUE(whole(last));
  follow_sampler_stop();
}

}  // namespace
