// Partial frames of the crossing scene, presented to a hook that records
// what it is handed: 1920 x 1080, the settings' defaults (white text with a
// black outline, the automatic 54-pixel font, a nearly transparent black
// background), every entry kept (no lane hiding), a new entry every 80 ms
// (or 20 ms) crossing in 4000 ms, so that about 50 (or 200) are on screen;
// a frame every 8 ms, measured once the screen has filled (after 6 s).
//
// One iteration is one frame_tick: the compose of what changed and the
// hand-over of the rectangles (to the hook, which only counts them). The
// time reported is that of the frames alone (manual time); the counters
// are per frame:
//   compose_ms     the median frame_tick
//   presented      the presented area, as a fraction of the frame
//   rects          the rectangles presented
//   changed        the pixels that really differ from the frame before,
//                  as a fraction of the frame (counted over as many frames
//                  after the timed ones, untimed)
//   whole          the frames that went out whole
//
// The cases differ in the present's cells and whether the composed pixels
// are compared with what the frame held: cells 32 x 16 without the
// compare present every tile a glyph of this frame or the last covers,
// which is what the composer presented before it compared. Paced cases
// wait for the next frame's moment, 8 ms after this one began, as the
// frame timer of the running overlay does: the frame begins after a
// pause in which the thread slept, and usually finds little of the frame
// and the glyphs in the caches (the back-to-back cases find them there).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/utf.h"
#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "platform/present.h"
#include "render/frame_composer.h"
#include "render/frame_composer_internal.h"
#include "render/rasteriser_internal.h"
#include "render/surface_internal.h"
#include "settings/config.h"
#include "shell/settings_values.h"

namespace {

const int32_t FRAME_W = 1920, FRAME_H = 1080;
const int32_t FRAME_STEP_MS = 8;
const int32_t WARM_MS = 6000;  // the screen has filled
const TimeMs CLOCK_BASE = 5000000;

const char16_t* const samples[] = {
    u"今日の配信も楽しみにしてます！みんなで盛り上がろう",
    u"Live from the venue tonight, the hall is packed",
    u"この曲めっちゃ好き、イントロからもう泣きそう",
    u"Quillmere overlay test: こんにちは、世界の皆さん",
    u"wwwwwwwwwwwwwwww 草生える wwwwwwwwww",
    u"次の試合は来週の土曜日、東京ドームで開催です",
    u"That guitar solo was unreal, play it again please",
    u"画面の右から左へ流れるコメントのテストです",
};
const int SAMPLE_COUNT = sizeof samples / sizeof samples[0];

struct Presented {
  int64_t area, rects, whole;
};
Presented presented;

int record_present(WindowRef, const uint32_t*, int32_t, int32_t, int32_t w, int32_t h,
                   const PresentRect* rects, int32_t n) {
  if (!rects || n <= 0) {
    presented.whole++;
    presented.area += int64_t{w} * h;
    presented.rects++;
    return 1;
  }
  for (int32_t i = 0; i < n; ++i) presented.area += int64_t{rects[i].width} * rects[i].height;
  presented.rects += n;
  return 1;
}

void setup() {
  reset_frame_composer();
  reset_display_state();
  reset_surface_state();
  reset_tweet_ring();
  static Config c;
  config_set_defaults(c);
  apply_settings_values(c);
  display_state.hide_over = 0;
  display_state.scroll_mode = 1;
  display_state.scroll_time = 4000;
  make_font(applied_font.face, applied_font.size, applied_font.edge_mode);
  if (!create_surface(1, FRAME_W, FRAME_H)) {
    std::fprintf(stderr, "no surface\n");
    std::exit(1);
  }
  set_presenting(1);
  platform_set_present_rects_hook(record_present);
  const char* bands = std::getenv("QM_BAND_THREADS");
  if (bands) set_band_threads(std::atoi(bands));
}

// The scene's clock: entries published as it reaches their arrival.
struct Scene {
  int32_t spacing_ms;
  int32_t t;
  int32_t next;
};

void advance(Scene* s) {
  for (; s->next * s->spacing_ms <= s->t; s->next++) {
    TweetSlot* slot = reserve_slot();
    if (!slot) {
      std::fprintf(stderr, "ring full\n");
      std::exit(1);
    }
    const int n = utf16_copy(slot->text, TWEET_TEXT_UNITS, samples[s->next % SAMPLE_COUNT]);
    publish_slot(n);
    slot->arrival_ms = CLOCK_BASE + static_cast<TimeMs>(s->next) * s->spacing_ms;
  }
}

double median_ms(std::vector<double>& v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2] * 1e3;
}

using Clock = std::chrono::steady_clock;

void BM_PartialFrame(benchmark::State& state) {
  const int32_t cell_w = static_cast<int32_t>(state.range(0));
  const int32_t cell_h = static_cast<int32_t>(state.range(1));
  const int compare = static_cast<int>(state.range(2));
  const int32_t live = static_cast<int32_t>(state.range(3));
  const int paced = static_cast<int>(state.range(4));
  setup();
  set_present_cells(cell_w, cell_h, compare);
  Scene scene = {4000 / live, 0, 0};
  for (; scene.t < WARM_MS; scene.t += FRAME_STEP_MS) {
    advance(&scene);
    frame_tick_at(1, CLOCK_BASE + scene.t);
  }
  presented = Presented{};
  std::vector<double> times;
  times.reserve(1 << 16);
  int64_t frames = 0;
  for (auto _ : state) {
    advance(&scene);
    const auto a = Clock::now();
    frame_tick_at(1, CLOCK_BASE + scene.t);
    const auto b = Clock::now();
    const double s = std::chrono::duration<double>(b - a).count();
    times.push_back(s);
    state.SetIterationTime(s);
    frames++;
    scene.t += FRAME_STEP_MS;
    if (paced) std::this_thread::sleep_until(a + std::chrono::milliseconds(FRAME_STEP_MS));
  }
  const Presented timed = presented;
  // Then, untimed (the count runs through the whole frame), the pixels
  // that really change, over as many frames again.
  FrameBuffer* f = display_state.frame_buffer.load();
  const size_t pixels = static_cast<size_t>(f->width) * f->height;
  std::vector<uint32_t> before(pixels);
  int64_t changed = 0;
  for (int64_t i = 0; i < frames; ++i) {
    advance(&scene);
    std::memcpy(before.data(), f->pixels, pixels * 4);
    frame_tick_at(1, CLOCK_BASE + scene.t);
    for (size_t p = 0; p < pixels; ++p) changed += before[p] != f->pixels[p];
    scene.t += FRAME_STEP_MS;
  }
  presented = timed;
  const double frame_area = static_cast<double>(pixels) * static_cast<double>(frames);
  state.counters["compose_ms"] = median_ms(times);
  state.counters["presented"] = static_cast<double>(presented.area) / frame_area;
  state.counters["rects"] = static_cast<double>(presented.rects) / static_cast<double>(frames);
  state.counters["changed"] = static_cast<double>(changed) / frame_area;
  state.counters["whole"] = static_cast<double>(presented.whole);
  platform_set_present_rects_hook(nullptr);
  reset_frame_composer();
  reset_surface_state();
  reset_tweet_ring();
}

}  // namespace

// Arguments: the cells' width and height, compare (1) or not (0), live
// entries, paced (1) or back to back (0).
BENCHMARK(BM_PartialFrame)
    ->ArgNames({"cell_w", "cell_h", "compare", "entries", "paced"})
    ->Args({32, 16, 0, 50, 0})
    ->Args({32, 4, 0, 50, 0})
    ->Args({32, 4, 1, 50, 0})
    ->Args({16, 4, 0, 50, 0})
    ->Args({16, 4, 1, 50, 0})
    ->Args({8, 4, 0, 50, 0})
    ->Args({8, 4, 1, 50, 0})
    ->Args({32, 16, 0, 200, 0})
    ->Args({16, 4, 0, 200, 0})
    ->Args({16, 4, 1, 200, 0})
    ->Args({32, 16, 0, 50, 1})
    ->Args({16, 4, 0, 50, 1})
    ->Args({16, 4, 0, 200, 1})
    ->Iterations(500)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
