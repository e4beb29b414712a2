/*
 * Measures how long timer frames take and how long entries wait until they are presented, as two
 * separate records with a flag each. A start function checks its path, allocates the array and
 * raises its flag last. frame_timing_tick wraps the frame call and adds to whichever record is on;
 * frame_timing_finish lowers the flags, writes the files and frees the arrays. Ticks must have
 * ended before finish is called, because a tick that has already read a flag as 1 goes on using
 * the array.
 */
#include "shell/frame_timing.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/tweet_ring.h"
#include "platform/clock.h"
#include "render/frame_composer.h"

namespace {

struct FrameSample {
  int64_t start_us;
  int64_t duration_us;
  int64_t pixels;  // handed to the window
};

FrameSample* samples;
// Samples below this count are completely written: the tick stores the sample first and raises the
// count afterwards.
std::atomic<int> sample_count{0};
std::atomic<int> timing_on{0};
char timing_path[4096];
int64_t ticks_per_second;

// Arrival to first present, in ms, one an entry (frame timer thread only
// between start and finish).
int32_t* arrivals;
std::atomic<int> arrivals_on{0};
int arrival_count;
int arrival_next;  // the ring slot whose entry is recorded next
char arrival_path[4096];

// After a frame that began at `start`: every entry that had arrived by
// then was in it. Entries are published in ring order.
void record_arrivals(TimeMs start) {
  // Taken before the lock, so that a wait for the lock is not counted as part of an entry's delay.
  const TimeMs done = now_ms();
  DisplayLockHold hold;
  for (;;) {
    TweetSlot& s = tweet_ring.slots[arrival_next];
    if (s.in_use.load(std::memory_order_acquire) != 1) return;
    // arrival_next stays on this slot, so the entry is looked at again after the next frame.
    if (elapsed_ms(start, s.arrival_ms) < 0) return;  // came after the frame began
    // With the array full, entries are still stepped over, only no longer recorded.
    if (arrival_count < FRAME_TIMING_CAPACITY) arrivals[arrival_count++] = elapsed_ms(done, s.arrival_ms);
    arrival_next = (arrival_next + 1) % TWEET_RING_SLOTS;
  }
}

int64_t now_us() {
  int64_t t = 0;
  platform_counter_read(&t);
  // At 10,000,000 ticks a second the divisor is 10, so 25,000,000 ticks become 2,500,000 us.
  return t / (ticks_per_second / 1000000 > 0 ? ticks_per_second / 1000000 : 1);
}

}  // namespace

int frame_timing_start(const char* path) {
  // The length is checked here so that the copy below cannot cut the path and name another file.
  if (!path || !*path || std::strlen(path) >= sizeof timing_path) return 0;
  if (!platform_counter_frequency(&ticks_per_second) || ticks_per_second < 1000000) return 0;
  samples = static_cast<FrameSample*>(std::calloc(FRAME_TIMING_CAPACITY, sizeof *samples));
  if (!samples) return 0;
  std::snprintf(timing_path, sizeof timing_path, "%s", path);
  sample_count.store(0);
  timing_on.store(1, std::memory_order_release);
  return 1;
}

int arrival_timing_start(const char* path) {
  if (!path || !*path || std::strlen(path) >= sizeof arrival_path) return 0;
  arrivals = static_cast<int32_t*>(std::calloc(FRAME_TIMING_CAPACITY, sizeof *arrivals));
  if (!arrivals) return 0;
  std::snprintf(arrival_path, sizeof arrival_path, "%s", path);
  arrival_count = 0;
  arrival_next = 0;
  arrivals_on.store(1, std::memory_order_release);
  return 1;
}

void frame_timing_tick(void (*frame)(WindowRef), WindowRef window) {
  const int arrivals_kept = arrivals_on.load(std::memory_order_acquire);
  const TimeMs frame_start = arrivals_kept ? now_ms() : 0;
  if (!timing_on.load(std::memory_order_acquire)) {
    frame(window);
  } else {
    int64_t start = now_us();
    // The pixel count is a running total; the difference across the frame is that frame's share, 0
    // when nothing was presented.
    const int64_t presented = frame_presented_pixels();
    frame(window);
    int n = sample_count.load(std::memory_order_relaxed);
    if (n < FRAME_TIMING_CAPACITY) {
      samples[n] = FrameSample{start, now_us() - start, frame_presented_pixels() - presented};
      sample_count.store(n + 1, std::memory_order_release);
    }
  }
  if (arrivals_kept) record_arrivals(frame_start);
}

int frame_timing_finish() {
  if (arrivals_on.exchange(0, std::memory_order_acq_rel)) {
    FILE* f = std::fopen(arrival_path, "w");
    if (f) {
      for (int i = 0; i < arrival_count; i++) std::fprintf(f, "%d\n", arrivals[i]);
      std::fclose(f);
    }
    std::free(arrivals);
    arrivals = nullptr;
  }
  // The answer counts timed frames only: with just the arrival record on, its file is written
  // above and the answer is still 0.
  if (!timing_on.exchange(0, std::memory_order_acq_rel)) return 0;
  int n = sample_count.load(std::memory_order_acquire);
  FILE* f = std::fopen(timing_path, "w");
  int written = -1;
  if (f) {
    for (int i = 0; i < n; i++)
      std::fprintf(f, "%lld %lld %lld\n", static_cast<long long>(samples[i].start_us),
                   static_cast<long long>(samples[i].duration_us),
                   static_cast<long long>(samples[i].pixels));
    // Buffered output may fail only at the close, so the close decides between the count and -1.
    written = std::fclose(f) == 0 ? n : -1;
  }
  std::free(samples);
  samples = nullptr;
  return written;
}
