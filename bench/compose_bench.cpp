// One composed frame at 1920 x 1080 with 50 and with 200 live outlined
// entries (and with 50 emoji-heavy ones), the settings' defaults otherwise (white text, black outline,
// black background at 100 % transparency, the automatic font size of one
// twentieth of the height, the face "MS UI Gothic" or its Japanese gothic
// substitute), lanes as the layout gives them. compose_frame draws the
// background, the entries, the texts and the border for one moment; the
// present is left out. In the same run, when libass is installed, the same
// scene through libass: every entry one ASS line moving from x = W to
// x = -width over the crossing time, outline 1, the same face and size,
// its images blended into a cleared premultiplied BGRA frame, at the same
// moments.
//
// The moments: a frame every 8 ms over 4 s; entries arrive evenly spaced
// so that N of them are on screen in every frame. One benchmark iteration
// is one frame; the times reported are of the frames alone (manual time),
// and median_ms is the median over every frame timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "base/utf.h"
#include "platform/glyphs.h"
#include "render/frame_composer.h"
#include "render/frame_composer_internal.h"
#include "render/rasteriser.h"
#include "render/rasteriser_internal.h"
#include "render/surface_internal.h"
#include "settings/config.h"
#include "shell/settings_values.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifdef QM_HAVE_LIBASS
extern "C" {
#include <ass/ass.h>
}
#endif

namespace {

const int32_t FRAME_W = 1920, FRAME_H = 1080;
const int32_t FRAME_STEP_MS = 8;   // the default frame period
const int32_t FRAMES = 500;        // 4 s of frames
const int32_t CROSSING_MS = 4000;  // the default crossing time
const TimeMs CLOCK_BASE = 1000000; // where the simulated clock starts

// About 30 UTF-16 units each, Japanese and English mixed.
const char16_t* const samples[] = {
    u"今日の配信も楽しみにしてます！みんなで盛り上がろう",
    u"Live from the venue tonight, the hall is packed",
    u"この曲めっちゃ好き、イントロからもう泣きそう",
    u"Quillmere overlay test: こんにちは、世界の皆さん",
    u"新しいアルバムの発売日が決まりました。予約開始",
    u"Anyone else watching from Osaka? 大阪から見てます",
    u"wwwwwwwwwwwwwwww 草生える wwwwwwwwww",
    u"The second half starts now, keep the comments coming",
    u"次の試合は来週の土曜日、東京ドームで開催です",
    u"That guitar solo was unreal, play it again please",
    u"画面の右から左へ流れるコメントのテストです",
    u"Good evening everyone, 今夜もよろしくお願いします",
};
const int SAMPLE_COUNT = sizeof samples / sizeof samples[0];

// Emoji-heavy posts of about the same length: emoji of both planes, ZWJ
// sequences, skin tones, flags, keycaps, with Japanese and English, and a
// few right-to-left words.
const char16_t* const emoji_samples[] = {
    u"今日の配信も楽しみ😆🎉🎉 みんなで盛り上がろう🔥🔥",
    u"Live from the venue 🎸🎤🥁 the hall is packed 😱👏👏",
    u"この曲めっちゃ好き😭💕 イントロからもう泣きそう🥺",
    u"家族で見てます👨‍👩‍👧‍👦 こんにちは👋🏽 世界の皆さん🌏",
    u"新しいアルバム💿 発売日が決まりました✨ 予約開始🛒",
    u"Anyone watching from Osaka? 🇯🇵🏯 大阪から見てます🙌🏻",
    u"wwww 草生える🌱🌱🌱 wwwww 😂😂🤣",
    u"Second half starts now ⚽️🏃‍♀️ keep the comments 💬 coming",
    u"次の試合は来週の土曜日🗓️ 東京ドームで開催です🏟️",
    u"That guitar solo was unreal 🤯🎸 play it again 🔁 please",
    u"1️⃣2️⃣3️⃣ カウントダウン ⏰ はじまるよ 🚀🌈",
    u"Good evening שלום 🌙 今夜もよろしく 🙏🏾 مرحبا",
};
const int EMOJI_SAMPLE_COUNT = sizeof emoji_samples / sizeof emoji_samples[0];

// The posts the frames show: the plain samples or the emoji-heavy ones.
const char16_t* const* shown_samples = samples;
int shown_count = SAMPLE_COUNT;

void show_samples(int emoji) {
  shown_samples = emoji ? emoji_samples : samples;
  shown_count = emoji ? EMOJI_SAMPLE_COUNT : SAMPLE_COUNT;
}

struct SceneEntry {
  int32_t arrival;  // ms on the simulated clock, relative to its base
  int32_t lane;
  int32_t width;
};

struct Scene {
  int32_t live = 0;
  std::vector<SceneEntry> entries;  // in arrival order
};

int32_t spacing_for(int live) { return CROSSING_MS / live; }
int32_t frame_time(int k) { return CROSSING_MS + k * FRAME_STEP_MS; }

// The settings as a missing file gives them, made into display state,
// font and surface as start-up does; every entry kept (no lane hiding), so
// that all N are live even where the lanes overlap.
void setup_display() {
  reset_display_state();
  reset_surface_state();
  reset_tweet_ring();
  static Config c;
  config_set_defaults(c);
  apply_settings_values(c);
  display_state.hide_over = 0;
  make_font(applied_font.face, applied_font.size, applied_font.edge_mode);
  if (!create_surface(1, FRAME_W, FRAME_H) || current_font_size() != FRAME_H / 20) {
    std::fprintf(stderr, "no surface or font\n");
    std::exit(1);
  }
  set_presenting(1);
  // QM_BAND_THREADS=0 keeps every strip on the frame's own thread.
  const char* bands = std::getenv("QM_BAND_THREADS");
  if (bands) set_band_threads(std::atoi(bands));
  // QM_PRESENT_CELLS=W,H,COMPARE composes the partial frames in other cells
  // (COMPARE 0: without comparing the pixels).
  const char* cells = std::getenv("QM_PRESENT_CELLS");
  int cell_w = 0, cell_h = 0, compare = 1;
  if (cells && std::sscanf(cells, "%d,%d,%d", &cell_w, &cell_h, &compare) >= 2)
    set_present_cells(cell_w, cell_h, compare);
}

// Runs the frames of one pass; `each` is called around every frame's
// composition with the frame index. Entries are published as the clock
// reaches their arrival; `scene` (if given) learns their lanes and widths.
template <typename Timed>
void run_pass(int live, Scene* scene, Timed each) {
  reset_tweet_ring();
  const int32_t spacing = spacing_for(live);
  TweetSlot* published[1100] = {};
  int next = 1;
  for (int k = 0; k < FRAMES; k++) {
    const int32_t t = frame_time(k);
    int first_new = next;
    for (; next * spacing <= t; next++) {
      TweetSlot* s = reserve_slot();
      if (!s) {
        std::fprintf(stderr, "ring full\n");
        std::exit(1);
      }
      int n = utf16_copy(s->text, TWEET_TEXT_UNITS, shown_samples[next % shown_count]);
      publish_slot(n);
      s->arrival_ms = CLOCK_BASE + static_cast<TimeMs>(next * spacing);
      published[next] = s;
    }
    each(k, CLOCK_BASE + static_cast<TimeMs>(t));
    if (scene) {
      for (int j = first_new; j < next; j++)
        scene->entries.push_back({j * spacing, published[j]->position, published[j]->text_width});
    }
  }
}

// The scene for N live entries, made once: a pass of our own composer
// (which also warms the glyph cache) gives each entry's lane and width.
const Scene& scene_for(int live, int emoji) {
  static Scene scenes[2][2];
  Scene& sc = scenes[emoji ? 1 : 0][live == 50 ? 0 : 1];
  show_samples(emoji);
  if (sc.live == live) return sc;
  setup_display();
  sc = Scene();
  sc.live = live;
  run_pass(live, &sc, [](int, TimeMs now) { compose_frame(now); });
  return sc;
}

double median_ms(std::vector<double>& v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2] * 1e3;
}

using Clock = std::chrono::steady_clock;

// Frames of our composer, one per iteration, passes repeated as needed.
void BM_ComposeOurs(benchmark::State& state) {
  const int live = static_cast<int>(state.range(0));
  const int emoji = static_cast<int>(state.range(1));
  setup_display();
  const Scene& sc = scene_for(live, emoji);
  (void)sc;
  std::vector<double> times;
  times.reserve(1 << 20);
  int32_t live_seen = 0;
  while (state.KeepRunningBatch(FRAMES)) {
    run_pass(live, nullptr, [&](int, TimeMs now) {
      auto a = Clock::now();
      compose_frame(now);
      auto b = Clock::now();
      double s = std::chrono::duration<double>(b - a).count();
      times.push_back(s);
      state.SetIterationTime(s);
    });
    live_seen = 0;
    for (int i = 0; i < TWEET_RING_SLOTS; i++) {
      TweetSlot* s = ring_walk_slot(i);
      if (!s) break;
      if (s->text_width > 0) live_seen++;
    }
  }
  state.counters["median_ms"] = median_ms(times);
  state.counters["live_entries"] = live_seen;
  state.counters["font_px"] = current_font_size();
  state.counters["lanes"] = display_state.lane_count;
  reset_tweet_ring();
}

#ifdef QM_HAVE_LIBASS

// Blends one ASS image (alpha coverage in one colour, RRGGBBAA with AA the
// transparency) into premultiplied BGRA, rounding to nearest:
//   a = round(cov * opacity / 255), dst = round((colour * a + dst * (255 - a)) / 255)
// with alpha's colour 255. Four pixels at a time with SSE2; a group whose
// coverage is all zero is skipped without touching the frame, as our own
// blend skips its transparent groups. x / 255 for x <= 65534 is
// (x + 1 + (x >> 8)) >> 8, exactly.
inline int32_t div255(int32_t x) { return (x + 1 + (x >> 8)) >> 8; }

void blend_ass_pixel(uint8_t* dst, int32_t cov, int32_t opacity, const int32_t* bgr) {
  const int32_t a = div255(cov * opacity + 127);
  if (a == 0) return;
  const int32_t keep = 255 - a;
  for (int c = 0; c < 3; c++) dst[c] = static_cast<uint8_t>(div255(bgr[c] * a + dst[c] * keep + 127));
  dst[3] = static_cast<uint8_t>(a + div255(dst[3] * keep + 127));
}

void blend_ass_image(const ASS_Image* img, uint8_t* frame) {
  const uint32_t c = img->color;
  const int32_t bgr[3] = {static_cast<int32_t>((c >> 8) & 255), static_cast<int32_t>((c >> 16) & 255),
                          static_cast<int32_t>((c >> 24) & 255)};
  const int32_t opacity = 255 - static_cast<int32_t>(c & 255);
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i colour = _mm_setr_epi16(static_cast<int16_t>(bgr[0]), static_cast<int16_t>(bgr[1]),
                                        static_cast<int16_t>(bgr[2]), 255, static_cast<int16_t>(bgr[0]),
                                        static_cast<int16_t>(bgr[1]), static_cast<int16_t>(bgr[2]), 255);
  const __m128i op16 = _mm_set1_epi16(static_cast<int16_t>(opacity));
  const __m128i c127 = _mm_set1_epi16(127), one = _mm_set1_epi16(1), c255 = _mm_set1_epi16(255);
#endif
  for (int y = 0; y < img->h; y++) {
    const int py = img->dst_y + y;
    if (py < 0 || py >= FRAME_H) continue;
    const uint8_t* src = img->bitmap + static_cast<ptrdiff_t>(y) * img->stride;
    uint8_t* dst = frame + (static_cast<size_t>(py) * FRAME_W + img->dst_x) * 4;
    int x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= img->w; x += 4, dst += 16) {
      int32_t cov4;
      std::memcpy(&cov4, src + x, 4);
      if (cov4 == 0) continue;
      // Coverage of pixels 0..3 in 16-bit lanes, then a = round(cov * op / 255).
      const __m128i cov = _mm_unpacklo_epi8(_mm_cvtsi32_si128(cov4), zero);
      __m128i t = _mm_add_epi16(_mm_mullo_epi16(cov, op16), c127);
      const __m128i a = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, one), _mm_srli_epi16(t, 8)), 8);
      // a of each pixel over its four channels: pixels 0, 1 and 2, 3.
      const __m128i a_pairs = _mm_unpacklo_epi16(a, a);             // a0 a0 a1 a1 a2 a2 a3 a3
      const __m128i a_lo = _mm_unpacklo_epi32(a_pairs, a_pairs);    // a0 x4, a1 x4
      const __m128i a_hi = _mm_unpackhi_epi32(a_pairs, a_pairs);    // a2 x4, a3 x4
      const __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
      const __m128i d_lo = _mm_unpacklo_epi8(dp, zero), d_hi = _mm_unpackhi_epi8(dp, zero);
      __m128i t_lo = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(colour, a_lo),
                                                 _mm_mullo_epi16(d_lo, _mm_sub_epi16(c255, a_lo))), c127);
      __m128i t_hi = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(colour, a_hi),
                                                 _mm_mullo_epi16(d_hi, _mm_sub_epi16(c255, a_hi))), c127);
      t_lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t_lo, one), _mm_srli_epi16(t_lo, 8)), 8);
      t_hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t_hi, one), _mm_srli_epi16(t_hi, 8)), 8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(t_lo, t_hi));
    }
#endif
    for (; x < img->w; x++, dst += 4) {
      if (src[x] != 0) blend_ass_pixel(dst, src[x], opacity, bgr);
    }
  }
}

// The same blend a pixel at a time: what the loop above must give.
void blend_ass_image_plain(const ASS_Image* img, uint8_t* frame) {
  const uint32_t c = img->color;
  const int32_t bgr[3] = {static_cast<int32_t>((c >> 8) & 255), static_cast<int32_t>((c >> 16) & 255),
                          static_cast<int32_t>((c >> 24) & 255)};
  const int32_t opacity = 255 - static_cast<int32_t>(c & 255);
  for (int y = 0; y < img->h; y++) {
    const int py = img->dst_y + y;
    if (py < 0 || py >= FRAME_H) continue;
    const uint8_t* src = img->bitmap + static_cast<ptrdiff_t>(y) * img->stride;
    uint8_t* dst = frame + (static_cast<size_t>(py) * FRAME_W + img->dst_x) * 4;
    for (int x = 0; x < img->w; x++, dst += 4)
      if (src[x] != 0) blend_ass_pixel(dst, src[x], opacity, bgr);
  }
}

std::string ass_time(int32_t ms) {
  char t[32];
  std::snprintf(t, sizeof t, "%d:%02d:%02d.%02d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms / 10 % 100);
  return t;
}

std::string ass_script(const Scene& sc, const char* family, int32_t size) {
  char head[1024];
  std::snprintf(head, sizeof head,
                "[Script Info]\nScriptType: v4.00+\nPlayResX: %d\nPlayResY: %d\n"
                "ScaledBorderAndShadow: yes\nWrapStyle: 2\n\n"
                "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, "
                "Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
                "MarginV, Encoding\n"
                "Style: Default,%s,%d,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,"
                "100,100,0,0,1,1,0,7,0,0,0,1\n\n"
                "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
                "Effect, Text\n",
                FRAME_W, FRAME_H, family, size);
  std::string s = head;
  const int32_t spacing = spacing_for(sc.live);
  const int32_t line = display_state.line_height;
  for (size_t i = 0; i < sc.entries.size(); i++) {
    const SceneEntry& e = sc.entries[i];
    char text[TWEET_TEXT_UNITS * 4];
    utf16_to_utf8(shown_samples[(e.arrival / spacing) % shown_count], text, sizeof text);
    char ev[1024];
    std::snprintf(ev, sizeof ev, "Dialogue: 0,%s,%s,Default,,0,0,0,,{\\move(%d,%d,%d,%d)}%s\n",
                  ass_time(e.arrival).c_str(), ass_time(e.arrival + CROSSING_MS).c_str(), FRAME_W,
                  e.lane * line, -e.width, e.lane * line, text);
    s += ev;
  }
  return s;
}

void BM_ComposeLibass(benchmark::State& state) {
  const int live = static_cast<int>(state.range(0));
  const int emoji = static_cast<int>(state.range(1));
  const Scene& sc = scene_for(live, emoji);
  // The same face file as ours (fontconfig's answer for the family our
  // source opened) at the same em size: libass scales its size to the
  // face's Windows ascent plus descent, which is our text-metric height.
  const char* family = platform_font_family(display_state.font);
  const int32_t size = platform_font_height(display_state.font);
  ASS_Library* lib = ass_library_init();
  ASS_Renderer* rend = ass_renderer_init(lib);
  ass_set_frame_size(rend, FRAME_W, FRAME_H);
  ass_set_storage_size(rend, FRAME_W, FRAME_H);
  ass_set_fonts(rend, nullptr, family, ASS_FONTPROVIDER_FONTCONFIG, nullptr, 1);
  std::string script = ass_script(sc, family, size);
  ASS_Track* track = ass_read_memory(lib, &script[0], script.size(), nullptr);
  if (!track) {
    state.SkipWithError("libass read no track");
    return;
  }
  std::vector<uint32_t> frame(static_cast<size_t>(FRAME_W) * FRAME_H);
  const uint32_t back = 0x01000000u;  // blue, green, red 0, alpha 1: our background
  uint8_t* bytes = reinterpret_cast<uint8_t*>(frame.data());
  int32_t images = 0, events_live = 0;
  std::vector<double> render_times;
  render_times.reserve(1 << 20);
  double render_s = 0;
  auto render = [&](int32_t t) {
    std::fill(frame.begin(), frame.end(), back);
    int changed = 0;
    images = 0;
    auto a = Clock::now();
    ASS_Image* first = ass_render_frame(rend, track, t, &changed);
    render_s = std::chrono::duration<double>(Clock::now() - a).count();
    for (ASS_Image* img = first; img; img = img->next) {
      blend_ass_image(img, bytes);
      images++;
    }
  };
  for (int k = 0; k < FRAMES; k++) render(frame_time(k));  // warm its caches
  // The vectorised blend against the plain one, on the last frame's images.
  {
    int changed = 0;
    std::vector<uint32_t> plain(frame.size(), back), fast(frame.size(), back);
    for (ASS_Image* img = ass_render_frame(rend, track, frame_time(FRAMES - 1), &changed); img; img = img->next) {
      blend_ass_image_plain(img, reinterpret_cast<uint8_t*>(plain.data()));
      blend_ass_image(img, reinterpret_cast<uint8_t*>(fast.data()));
    }
    if (plain != fast) {
      state.SkipWithError("the vectorised blend differs from the plain one");
      return;
    }
  }
  std::vector<double> times;
  times.reserve(1 << 20);
  while (state.KeepRunningBatch(FRAMES)) {
    for (int k = 0; k < FRAMES; k++) {
      auto a = Clock::now();
      render(frame_time(k));
      auto b = Clock::now();
      double s = std::chrono::duration<double>(b - a).count();
      times.push_back(s);
      render_times.push_back(render_s);
      state.SetIterationTime(s);
    }
  }
  const int32_t last = frame_time(FRAMES - 1);
  for (const SceneEntry& e : sc.entries) events_live += e.arrival <= last && last < e.arrival + CROSSING_MS;
  state.counters["median_ms"] = median_ms(times);
  state.counters["live_entries"] = events_live;
  state.counters["images"] = images;
  // ass_render_frame's own share of the frame (the rest is the fill and the blend).
  state.counters["render_median_ms"] = median_ms(render_times);
  ass_free_track(track);
  ass_renderer_done(rend);
  ass_library_done(lib);
}

#endif

}  // namespace

// Arguments: live entries; 0 the plain samples, 1 the emoji-heavy ones.
BENCHMARK(BM_ComposeOurs)
    ->ArgNames({"entries", "emoji"})
    ->Args({50, 0})
    ->Args({200, 0})
    ->Args({50, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#ifdef QM_HAVE_LIBASS
BENCHMARK(BM_ComposeLibass)
    ->ArgNames({"entries", "emoji"})
    ->Args({50, 0})
    ->Args({200, 0})
    ->Args({50, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif
