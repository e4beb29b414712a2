// One whole frame (frame_tick) at 1920 x 1080 with 1000 live entries (and,
// for comparison, 100 and none), in both layouts, with the real font and
// rasteriser. The present goes to a
// hook that takes the pixels and does nothing, so the figure is the
// composer's own cost: fill, layout, blending, texts, border.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "base/utf.h"
#include "platform/present.h"
#include "render/frame_composer.h"
#include "render/layout.h"
#include "render/rasteriser.h"
#include "render/surface_internal.h"

namespace {

int swallow_present(WindowRef, const uint32_t*, int32_t, int32_t, int32_t, int32_t) { return 1; }

const char16_t* const samples[] = {
    u"今日の配信も楽しみにしてます！ #quillmere",
    u"Live from the venue, the hall is packed tonight",
    u"この曲めっちゃ好き",
    u"wwwwwwwwwwwwwwww",
    u"Quillmere overlay test: こんにちは、世界",
    u"新しいアルバムの発売日が決まりました。予約はこちらから",
};

void setup(int mode) {
  reset_display_state();
  reset_surface_state();
  reset_tweet_ring();
  display_state.text_rgb[0] = display_state.text_rgb[1] = display_state.text_rgb[2] = 255;
  display_state.text_alpha = 255;
  display_state.back_alpha = 64;
  display_state.scroll_time = 4000;
  display_state.scroll_mode = mode;
  display_state.hide_over = 0;
  make_font("MS UI Gothic", 24, 1);
  create_surface(1, 1920, 1080);
  platform_set_present_hook(swallow_present);
  set_presenting(1);
  set_status(STATUS_CONNECTED, 0);
  set_info_text(0, u"#info");
  utf16_copy(display_state.hashtag_text, HASHTAG_TEXT_UNITS, u"#quillmere");
}

// Fills the ring with 1000 entries, spread over the crossing time (lanes)
// or stacked (list), and lays them out once so that every one is measured
// and placed before timing starts.
void fill_ring(int mode, int count) {
  TimeMs now = now_ms();
  for (int i = 0; i < count; i++) {
    TweetSlot* s = reserve_slot();
    if (!s) break;
    int n = utf16_copy(s->text, TWEET_TEXT_UNITS, samples[i % 6]);
    publish_slot(n);
    s->arrival_ms = now + 1000000;  // far ahead: stays at the right edge for now
  }
  last_vertical_ms = now_ms();  // the placing frame moves the list by a pixel only
  frame_tick(1);
  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    TweetSlot* s = ring_walk_slot(i);
    if (!s) break;
    if (mode) {
      s->arrival_ms = now - static_cast<TimeMs>(i * 2);  // all on screen, 2 ms apart
    } else {
      s->position = 1080 - 1 - (i % 40) * 27;  // a full list, all on screen
    }
  }
}

void BM_FrameTick(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  setup(mode);
  fill_ring(mode, static_cast<int>(state.range(1)));
  int live = 0;
  for (auto _ : state) {
    frame_tick(1);
    state.PauseTiming();
    // Keep every entry live: the lanes never reach the left edge, the list
    // never reaches the bottom.
    TimeMs now = now_ms();
    live = 0;
    for (int i = 0; i < TWEET_RING_SLOTS; i++) {
      TweetSlot* s = ring_walk_slot(i);
      if (!s) break;
      if (s->text_width > 0) live++;
      if (mode) s->arrival_ms = now - static_cast<TimeMs>(i * 2);
      else s->position = 1080 - 1 - (i % 40) * 27 - 1;
    }
    state.ResumeTiming();
  }
  state.counters["live_entries"] = live;
  platform_set_present_hook(nullptr);
  reset_surface_state();
  reset_tweet_ring();
}

}  // namespace

// Arguments: horizontal (1) or vertical (0), live entries.
BENCHMARK(BM_FrameTick)
    ->ArgNames({"horizontal", "entries"})
    ->Args({1, 1000})
    ->Args({0, 1000})
    ->Args({1, 100})
    ->Args({0, 100})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);
