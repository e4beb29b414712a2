#include "shell/frame_timing.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"

namespace {

struct FrameSample {
  int64_t start_us;
  int64_t duration_us;
};

FrameSample* samples;
std::atomic<int> sample_count{0};
std::atomic<int> timing_on{0};
char timing_path[4096];
int64_t ticks_per_second;

int64_t now_us() {
  int64_t t = 0;
  platform_counter_read(&t);
  return t / (ticks_per_second / 1000000 > 0 ? ticks_per_second / 1000000 : 1);
}

}  // namespace

int frame_timing_start(const char* path) {
  if (!path || !*path || std::strlen(path) >= sizeof timing_path) return 0;
  if (!platform_counter_frequency(&ticks_per_second) || ticks_per_second < 1000000) return 0;
  samples = static_cast<FrameSample*>(std::calloc(FRAME_TIMING_CAPACITY, sizeof *samples));
  if (!samples) return 0;
  std::snprintf(timing_path, sizeof timing_path, "%s", path);
  sample_count.store(0);
  timing_on.store(1, std::memory_order_release);
  return 1;
}

void frame_timing_tick(void (*frame)(WindowRef), WindowRef window) {
  if (!timing_on.load(std::memory_order_acquire)) {
    frame(window);
    return;
  }
  int64_t start = now_us();
  frame(window);
  int n = sample_count.load(std::memory_order_relaxed);
  if (n < FRAME_TIMING_CAPACITY) {
    samples[n] = FrameSample{start, now_us() - start};
    sample_count.store(n + 1, std::memory_order_release);
  }
}

int frame_timing_finish() {
  if (!timing_on.exchange(0, std::memory_order_acq_rel)) return 0;
  int n = sample_count.load(std::memory_order_acquire);
  FILE* f = std::fopen(timing_path, "w");
  int written = -1;
  if (f) {
    for (int i = 0; i < n; i++)
      std::fprintf(f, "%lld %lld\n", static_cast<long long>(samples[i].start_us),
                   static_cast<long long>(samples[i].duration_us));
    written = std::fclose(f) == 0 ? n : -1;
  }
  std::free(samples);
  samples = nullptr;
  return written;
}
