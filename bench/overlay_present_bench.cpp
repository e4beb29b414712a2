// The X11 overlay: what one present of a frame costs (MIT-SHM and the
// XPutImage fallback; on a screen smaller than the frame only the visible
// part is copied) and how evenly the frame timer paces frames that
// present. Needs an X server ($DISPLAY, with a compositor for the figures
// that matter); skipped without one.
//   DISPLAY=:N bench_overlay_present
#include <benchmark/benchmark.h>

#ifdef __linux__

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "quillmere/linux/x11_internal.h"
#include "quillmere/linux/x11_shell.h"
#include "platform/timer.h"

namespace {

WindowRef overlay = 0;

bool ready() {
  static int state = 0;  // 0 unknown, 1 ready, 2 no display
  if (state == 0) {
    state = 2;
    int argc = 1;
    char name[] = "bench_overlay_present";
    char* args[] = {name, nullptr};
    char** argv = args;
    if (getenv("DISPLAY") && linux_shell_init(&argc, &argv)) {
      set_shell_platform(linux_shell_platform());
      overlay = linux_shell_platform()->create_overlay(0, 0, 1920, 1080);
      if (overlay) {
        linux_shell_platform()->show_overlay(1);
        state = 1;
      }
    }
  }
  return state == 1;
}

void present_frames(benchmark::State& state, int shm) {
  if (!ready()) {
    state.SkipWithError("no X display");
    return;
  }
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const int saved = x11.shm_usable;
  if (!shm) x11.shm_usable = 0;
  if (shm && !x11.shm_usable) {
    state.SkipWithError("MIT-SHM not usable here");
    return;
  }
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, 0x80402010u);
  x11_present(overlay, pixels.data(), 0, 0, w, h);  // makes the image
  for (auto _ : state) {
    benchmark::DoNotOptimize(x11_present(overlay, pixels.data(), 0, 0, w, h));
  }
  state.counters["shm"] = x11.shm_usable;
  x11.shm_usable = saved;
  x11_present(overlay, pixels.data(), 0, 0, 64, 64);  // drops the image
}

void BM_PresentShm(benchmark::State& state) { present_frames(state, 1); }
void BM_PresentPutImage(benchmark::State& state) { present_frames(state, 0); }
BENCHMARK(BM_PresentShm)->Args({960, 540})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresentPutImage)->Args({960, 540})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// The frame timer at 8 ms with a full-HD present in every tick: the
// intervals between tick starts, p50 and p99.
struct Pacing {
  std::vector<double> gaps_ms;
  std::chrono::steady_clock::time_point last;
  std::vector<uint32_t> pixels;
  std::atomic<int> ticks{0};
  int wanted = 0;
};
Pacing pacing;

void paced_tick(uint32_t, uint64_t) {
  if (pacing.ticks.load() >= pacing.wanted) return;
  const auto now = std::chrono::steady_clock::now();
  if (pacing.ticks.load() > 0) {
    pacing.gaps_ms.push_back(std::chrono::duration<double, std::milli>(now - pacing.last).count());
  }
  pacing.last = now;
  x11_present(overlay, pacing.pixels.data(), 0, 0, 1920, 1080);
  pacing.ticks.fetch_add(1);
}

void BM_FramePeriod8ms(benchmark::State& state) {
  if (!ready()) {
    state.SkipWithError("no X display");
    return;
  }
  pacing.pixels.assign(1920u * 1080u, 0x80402010u);
  for (auto _ : state) {
    pacing.gaps_ms.clear();
    pacing.gaps_ms.reserve(1000);
    pacing.ticks.store(0);
    pacing.wanted = 500;
    const uint32_t id = platform_timer_start(8, paced_tick, 0);
    while (pacing.ticks.load() < pacing.wanted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    platform_timer_stop(id);
    platform_timer_reap();
  }
  std::vector<double> g = pacing.gaps_ms;
  std::sort(g.begin(), g.end());
  if (!g.empty()) {
    state.counters["p50_ms"] = g[g.size() / 2];
    state.counters["p99_ms"] = g[g.size() * 99 / 100];
    state.counters["max_ms"] = g.back();
  }
}
BENCHMARK(BM_FramePeriod8ms)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

#endif
