// The X11 overlay: what one present of a frame costs (MIT-SHM and the
// XPutImage fallback; on a screen smaller than the frame only the visible
// part is copied), a present from the shared segment the frame is composed
// in (whole, or a part of it), a whole frame of 50 crossing entries made
// and presented (only what changed or all of it, in place or copied), and
// how evenly the frame timer paces frames that present. Needs an X server
// ($DISPLAY, with a compositor for the figures that matter); skipped
// without one. QM_XSERVER_PID=PID adds the X server's CPU per present.
//   DISPLAY=:N QM_XSERVER_PID=PID bench_overlay_present
#include <benchmark/benchmark.h>

#ifdef __linux__

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/tweet_ring.h"
#include "quillmere/linux/x11_internal.h"
#include "quillmere/linux/x11_shell.h"
#include "platform/present.h"
#include "platform/timer.h"
#include "render/frame_composer.h"
#include "render/frame_composer_internal.h"
#include "render/surface.h"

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

// The X server's CPU (utime + stime, ms) when QM_XSERVER_PID names it; -1
// otherwise.
double xserver_cpu_ms() {
  const char* pid = getenv("QM_XSERVER_PID");
  if (!pid || !*pid) return -1;
  char path[64];
  snprintf(path, sizeof path, "/proc/%s/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  char buf[1024];
  const size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  const char* p = strrchr(buf, ')');  // the name may hold spaces
  if (!p) return -1;
  unsigned long long utime = 0, stime = 0;
  // After ")": state, then fields 4..13, then utime (14) and stime (15).
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return -1;
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One present of the 1920 x 1080 frame composed in place in the shared
// segment. Layouts: the whole frame (percent 100, cell 0); bands of
// `percent` of the frame, one a lane of 60 rows across that part of its
// width, each cut into `pieces` rectangles one above the other (cell 0);
// or cells of `cell` x 4 pixels on a grid over the frame, `percent` of
// them taken (a fixed pseudo-random pick; rows top to bottom, as exact
// changed cells come). `path` picks how they go out: 1 one copy from the
// segment's pixmap clipped to the rectangles, 0 an XShmPutImage a
// rectangle (as where the server makes no shared pixmaps). The X server's
// CPU per present is a counter when QM_XSERVER_PID is given.
PresentRect in_place_rects[1920 / 8 * 1080 / 4];

void BM_PresentInPlace(benchmark::State& state) {
  if (!ready()) {
    state.SkipWithError("no X display");
    return;
  }
  const int percent = static_cast<int>(state.range(0));
  const int pieces = static_cast<int>(state.range(1));  // rectangles a lane
  const int cell = static_cast<int>(state.range(2));
  const int path = static_cast<int>(state.range(3));
  const int saved_pixmaps = x11.shm_pixmaps;
  if (path == 1 && !saved_pixmaps) {
    state.SkipWithError("no shared pixmaps here");
    return;
  }
  x11.shm_pixmaps = path;
  const int w = 1920, h = 1080;
  void* handle = nullptr;
  uint32_t* pixels = x11_frame_memory(w, h, &handle);
  if (!pixels) {
    x11.shm_pixmaps = saved_pixmaps;
    state.SkipWithError("MIT-SHM not usable here");
    return;
  }
  for (int i = 0; i < w * h; ++i) pixels[i] = 0x80402010u;
  PresentRect* rects = in_place_rects;
  int n = 0;
  int64_t area = 0;
  if (cell > 0) {
    uint32_t seed = 2024;
    for (int y = 0; y + 4 <= h; y += 4)
      for (int x = 0; x + cell <= w; x += cell) {
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 16) % 100 < static_cast<uint32_t>(percent)) rects[n++] = PresentRect{x, y, cell, 4};
      }
  } else {
    for (int lane = 0; lane < 18; ++lane) {
      const int width = w * percent / 100 / 32 * 32;
      const int x = (lane * 7 % 18) * (w - width) / 17 / 32 * 32;
      if (width <= 0) continue;
      for (int k = 0; k < pieces; ++k) {
        const int y0 = lane * 60 + 60 * k / pieces, y1 = lane * 60 + 60 * (k + 1) / pieces;
        rects[n++] = PresentRect{x, y0, width, y1 - y0};
      }
    }
  }
  for (int i = 0; i < n; ++i) area += int64_t{rects[i].width} * rects[i].height;
  const int whole = percent == 100 && cell == 0;
  x11_present(overlay, pixels, 0, 0, w, h);  // attaches the segment
  const int64_t by_pixmap = x11_presents_by(X11_PRESENT_SHM_PIXMAP);
  const double server_before = xserver_cpu_ms();
  int64_t presents = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(whole ? x11_present(overlay, pixels, 0, 0, w, h)
                                   : x11_present_rects(overlay, pixels, 0, 0, w, h, rects, n));
    ++presents;
  }
  const double server_after = xserver_cpu_ms();
  if (server_before >= 0 && presents > 0)
    state.counters["xserver_ms"] = (server_after - server_before) / static_cast<double>(presents);
  state.counters["rects"] = whole ? 1 : n;
  state.counters["area_pct"] = whole ? 100.0 : 100.0 * static_cast<double>(area) / (w * h);
  state.counters["by_pixmap"] =
      static_cast<double>(x11_presents_by(X11_PRESENT_SHM_PIXMAP) - by_pixmap) / static_cast<double>(presents ? presents : 1);
  x11_present(overlay, pixels, 0, 0, 64, 64);  // lets the segment go
  x11_frame_memory_release(handle);
  x11.shm_pixmaps = saved_pixmaps;
}
void in_place_layouts(benchmark::internal::Benchmark* b) {
  b->ArgNames({"percent", "pieces", "cell", "path"});
  for (int path = 0; path < 2; ++path) {
    b->Args({100, 1, 0, path});
    b->Args({50, 1, 0, path});   // 18 rectangles
    b->Args({50, 15, 0, path});  // 270
    b->Args({50, 0, 32, path});  // ~8100 cells of 32 x 4
    b->Args({25, 0, 32, path});  // ~4000
    b->Args({25, 1, 0, path});   // the same area in 18
    b->Args({12, 0, 16, path});  // ~3900 cells of 16 x 4
    b->Args({5, 0, 8, path});    // ~3200 cells of 8 x 4
    b->Args({5, 1, 0, path});    // the same area in 18
  }
}
BENCHMARK(BM_PresentInPlace)->Apply(in_place_layouts)->Unit(benchmark::kMillisecond);

// A whole frame as the frame timer makes it: 50 outlined entries of 54
// pixels crossing 1920 x 1080 lanes (each 3.9 s across, then in again),
// frame_tick every 8 ms of the clock, presented on the overlay. Arguments:
// partial (1: only what changed, 0: every frame composed and presented
// whole) and in_place (1: composed in the shared segment, 0: in ordinary
// memory and copied into the connection's segment, as before), and
// pixmap (1: the changed rectangles go out as clipped copies from a
// pixmap on the segment, 0: an XShmPutImage each). With QM_XSERVER_PID the
// X server's CPU per frame is a counter.
void BM_CrossingFrame(benchmark::State& state) {
  if (!ready()) {
    state.SkipWithError("no X display");
    return;
  }
  const int partial = static_cast<int>(state.range(0));
  const int in_place = static_cast<int>(state.range(1));
  const int pixmap = static_cast<int>(state.range(2));
  if (!x11.shm_usable || (pixmap && !x11.shm_pixmaps)) {
    state.SkipWithError(x11.shm_usable ? "no shared pixmaps here" : "MIT-SHM not usable here");
    return;
  }
  const int saved_pixmaps = x11.shm_pixmaps;
  x11.shm_pixmaps = pixmap;
  static const char16_t* const texts[] = {
      u"今日の配信も楽しみにしてます！ #quillmere",
      u"Live from the venue, the hall is packed tonight",
      u"この曲めっちゃ好き",
      u"wwwwwwwwwwwwwwww",
      u"Quillmere overlay test: こんにちは、世界",
      u"新しいアルバムの発売日が決まりました。予約はこちらから",
  };
  {
    DisplayLockHold hold;
    reset_frame_composer();
    // QM_PRESENT_CELLS=W,H,COMPARE: partial frames in other cells (COMPARE
    // 0: every cell composed is presented).
    int cell_w = 0, cell_h = 0, compare = 1;
    const char* cells = getenv("QM_PRESENT_CELLS");
    if (cells && std::sscanf(cells, "%d,%d,%d", &cell_w, &cell_h, &compare) >= 2)
      set_present_cells(cell_w, cell_h, compare);
    reset_tweet_ring();
    display_state.text_rgb[0] = display_state.text_rgb[1] = display_state.text_rgb[2] = 255;
    display_state.edge_rgb[0] = display_state.edge_rgb[1] = display_state.edge_rgb[2] = 0;
    display_state.text_alpha = 255;
    display_state.back_alpha = 1;
    display_state.scroll_time = 4000;
    display_state.scroll_mode = 1;
    display_state.hide_over = 0;
    make_font("MS UI Gothic", 54, 1);
    if (!in_place) platform_set_surface_memory_hooks(nullptr, nullptr);
    create_surface(overlay, 1920, 1080);
    platform_set_surface_memory_hooks(x11_frame_memory, x11_frame_memory_release);
    set_presenting(1);
  }
  const TimeMs t0 = 9000000;
  TweetSlot* slots[50];
  for (int i = 0; i < 50; ++i) {
    slots[i] = reserve_slot();
    int n = 0;
    for (; texts[i % 6][n]; ++n) slots[i]->text[n] = texts[i % 6][n];
    publish_slot(n);
    slots[i]->arrival_ms = t0;
  }
  TimeMs t = t0;
  int64_t k = 0;
  const auto place = [&] {
    for (int i = 0; i < 50; ++i)
      slots[i]->arrival_ms = t - static_cast<TimeMs>((i * 78 + k * 8) % 3900);
  };
  place();
  frame_tick_at(overlay, t);  // measures and places every entry
  const double server_before = xserver_cpu_ms();
  for (auto _ : state) {
    ++k;
    t += 8;
    place();
    if (!partial) forget_presented_frame();
    frame_tick_at(overlay, t);
  }
  const double server_after = xserver_cpu_ms();
  if (server_before >= 0 && k > 0)
    state.counters["xserver_ms"] = (server_after - server_before) / static_cast<double>(k);
  state.counters["in_place"] = x11_presents_in_place(display_state.frame_buffer.load()->pixels);
  DisplayLockHold hold;
  destroy_surface();
  reset_tweet_ring();
  reset_frame_composer();
  x11.shm_pixmaps = saved_pixmaps;
}
BENCHMARK(BM_CrossingFrame)
    ->ArgNames({"partial", "in_place", "pixmap"})
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Args({1, 1, 1})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

#endif
