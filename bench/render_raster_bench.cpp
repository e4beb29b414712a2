// Text drawing through the glyph cache with the system's real font, at the
// overlay's usual full-HD size (automatic font: 1080 / 20 = 54 pixels).
//   DrawWarm/plain, DrawWarm/edged : one tweet-sized text, cache warm
//   DrawWarm/emoji                 : an emoji-heavy text of the same length
//                                    (shaped once, then drawn from the
//                                    shaped-text store and the cache)
//   MeasureWarm                    : the same text at opacity 0
//   GlyphFetchCold/plain|edged     : ask, colour and cache one glyph
//   FullFrame/plain|edged          : every lane of a 1920x1080 frame full
//   CacheMemory                    : resident memory that the cache takes
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include "core/display_state.h"
#include "render/rasteriser_internal.h"
#include "render/surface_internal.h"

namespace {

const char16_t tweet[] =
    u"#quillmere 今日の配信ありがとうございました！次回は土曜日の夜九時から、"
    u"新しいゲームを遊びます http://t.co/abcdef";

const char16_t emoji_tweet[] =
    u"#quillmere 今日の配信ありがとう😆🎉 次回は土曜日👨‍👩‍👧‍👦 夜九時から🇯🇵、"
    u"新しいゲーム🎮👍🏽 遊びます http://t.co/abcdef";

void set_up(int edged) {
  reset_display_state();
  reset_surface_state();
  display_state.text_rgb[0] = display_state.text_rgb[1] = display_state.text_rgb[2] = 255;
  make_font("MS UI Gothic", 0, edged);
  create_surface(0, 1920, 1080);
}

int32_t units(const char16_t* t) {
  int32_t n = 0;
  while (t[n]) ++n;
  return n;
}

long resident_kib() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  fclose(f);
  return kib;
}

void CacheMemory(benchmark::State& state) {
  // Registered first, while the cache's pages are still untouched.
  // The cache is static storage: its pages become resident when it is first
  // emptied (reset_glyph_cache writes every byte), not when glyphs arrive.
  const long before = resident_kib();
  reset_glyph_cache(0);
  const long after = resident_kib();
  for (auto _ : state) benchmark::DoNotOptimize(glyph_entry_count());
  state.counters["cache_bytes"] = GLYPH_CACHE_BYTES;
  state.counters["resident_growth_kib"] = static_cast<double>(after - before);
  state.counters["entries_at_54px"] = 0;
  set_up(0);
  state.counters["entries_at_54px"] = glyph_entry_count();
}
BENCHMARK(CacheMemory)->Iterations(1);

void DrawWarm(benchmark::State& state) {
  const int emoji = state.range(0) == 2;
  set_up(state.range(0) == 1);
  const char16_t* text = emoji ? emoji_tweet : tweet;
  const int32_t width = draw_text(text, 0, 0, 0);
  draw_text(text, 0, 100, 255);
  int32_t x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(draw_text(text, 1920 - x, 100, 255));
    x = (x + 7) % (1920 + width);
  }
  state.SetItemsProcessed(state.iterations() * units(text));
  state.SetLabel(emoji ? "emoji, items = UTF-16 units"
                       : state.range(0) ? "edged, items = characters" : "plain, items = characters");
}
BENCHMARK(DrawWarm)->Arg(0)->Arg(1)->Arg(2);

void MeasureWarm(benchmark::State& state) {
  set_up(0);
  draw_text(tweet, 0, 0, 0);
  for (auto _ : state) benchmark::DoNotOptimize(draw_text(tweet, 0, 0, 0));
  state.SetItemsProcessed(state.iterations() * units(tweet));
}
BENCHMARK(MeasureWarm);

void GlyphFetchCold(benchmark::State& state) {
  set_up(static_cast<int>(state.range(0)));
  // 512 distinct kanji, more than fit the cache at 54 px (fewer than 512
  // entries), so every lookup misses and the victim is replaced.
  static char16_t text[513];
  for (int i = 0; i < 512; ++i) text[i] = static_cast<char16_t>(0x4E00 + i * 7);
  text[512] = 0;
  for (auto _ : state) benchmark::DoNotOptimize(draw_text(text, 0, 0, 0));
  state.SetItemsProcessed(state.iterations() * 512);
  char label[64];
  snprintf(label, sizeof label, "%s, %d entries, items = glyphs", state.range(0) ? "edged" : "plain",
           glyph_entry_count());
  state.SetLabel(label);
}
BENCHMARK(GlyphFetchCold)->Arg(0)->Arg(1);

void FullFrame(benchmark::State& state) {
  set_up(static_cast<int>(state.range(0)));
  const int32_t width = draw_text(tweet, 0, 0, 0);
  const int32_t lanes = display_state.lane_count;
  int32_t shift = 0;
  int64_t chars = 0;
  for (auto _ : state) {
    for (int32_t lane = 0; lane < lanes; ++lane) {
      // Lanes filled edge to edge, each at its own scroll offset.
      for (int32_t x = -((shift + lane * 97) % width); x < 1920; x += width) {
        draw_text(tweet, x, lane * display_state.line_height, 230);
        chars += units(tweet);
      }
    }
    shift += 5;
  }
  state.SetItemsProcessed(chars);
  char label[64];
  snprintf(label, sizeof label, "%s, %d lanes, items = characters", state.range(0) ? "edged" : "plain",
           lanes);
  state.SetLabel(label);
}
BENCHMARK(FullFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);


}  // namespace
