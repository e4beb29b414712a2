// Every frame of a simulated ten-second run, composed and hashed, against
// the hashes of the same frames stored beside this file: both layouts,
// plain and outlined text, with the settings' nearly transparent
// background and with a coloured, half-opaque one (which takes the blend
// through its dividing rule). A change that alters one pixel of one frame
// shows here with the configuration and the frame it first touched.
//
// The frames are drawn with the real font (fontconfig's answer for
// "MS UI Gothic", from the packages the install script adds), so the
// stored hashes belong to that glyph source: the Windows build draws with
// GDI and skips this test.
//
// QM_GOLDEN_WRITE=1 writes the file anew from the code as it stands.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/utf.h"
#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "render/frame_composer.h"
#include "render/layout.h"
#include "render/rasteriser_internal.h"
#include "render/surface_internal.h"
#include "settings/config.h"
#include "shell/settings_values.h"

namespace {

const int32_t FRAME_W = 960, FRAME_H = 540;
const int32_t FRAME_STEP_MS = 8;     // the default frame period
const int32_t RUN_MS = 10000;        // ten seconds of frames
const int32_t FRAMES = RUN_MS / FRAME_STEP_MS;
const int32_t ARRIVAL_STEP_MS = 90;  // about 44 entries on screen at once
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
    u"  two spaces, a tab\tand　全角スペース　here  ",
    u"｢半角｣ＡＢＣ１２３ｱｲｳ ™ © — … «»",
};
const int SAMPLE_COUNT = sizeof samples / sizeof samples[0];

struct Variant {
  const char* name;
  int32_t scroll_mode;  // 0 = vertical list, 1 = horizontal lanes
  int32_t edge;         // 0 = plain, 1 = outlined
  int32_t background;   // 0 = the settings' default, 1 = coloured, half opaque
};

const Variant variants[] = {
    {"horizontal-plain-bare", 1, 0, 0},    {"horizontal-plain-back", 1, 0, 1},
    {"horizontal-outlined-bare", 1, 1, 0}, {"horizontal-outlined-back", 1, 1, 1},
    {"vertical-plain-bare", 0, 0, 0},      {"vertical-plain-back", 0, 0, 1},
    {"vertical-outlined-bare", 0, 1, 0},   {"vertical-outlined-back", 0, 1, 1},
};
const int VARIANT_COUNT = sizeof variants / sizeof variants[0];

// 64 bits of every pixel, eight bytes at a time.
uint64_t frame_hash(const FrameBuffer* f) {
  const size_t n = static_cast<size_t>(f->width) * f->height;
  const uint32_t* p = f->pixels;
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    uint64_t v = static_cast<uint64_t>(p[i]) | static_cast<uint64_t>(p[i + 1]) << 32;
    h = (h ^ v) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  if (i < n) h = (h ^ p[i]) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 32;
  return h;
}

void setup(const Variant& v) {
  reset_surface_state();  // the font of the variant before goes with it
  reset_display_state();
  reset_tweet_ring();
  set_glyph_source(nullptr);
  static Config c;
  config_set_defaults(c);
  apply_settings_values(c);
  display_state.hide_over = 0;
  display_state.scroll_mode = v.scroll_mode;
  if (v.background) {
    display_state.back_rgb[0] = 30;
    display_state.back_rgb[1] = 60;
    display_state.back_rgb[2] = 120;
    display_state.back_alpha = 128;
    display_state.text_alpha = 200;
    display_state.text_rgb[0] = 255;
    display_state.text_rgb[1] = 230;
    display_state.text_rgb[2] = 40;
    display_state.edge_rgb[0] = 20;
    display_state.edge_rgb[1] = 0;
    display_state.edge_rgb[2] = 90;
  }
  make_font(applied_font.face, 0, v.edge);
  ASSERT_EQ(create_surface(0, FRAME_W, FRAME_H), 1);
  set_presenting(1);
  last_vertical_ms = CLOCK_BASE;
}

// The hashes of every frame of one variant's run.
void run_variant(const Variant& v, std::vector<uint64_t>* hashes) {
  setup(v);
  FrameBuffer* f = display_state.frame_buffer.load();
  ASSERT_NE(f, nullptr);
  int next = 0;
  for (int k = 0; k < FRAMES; k++) {
    const int32_t t = k * FRAME_STEP_MS;
    for (; next * ARRIVAL_STEP_MS <= t; next++) {
      TweetSlot* s = reserve_slot();
      if (!s) break;  // a full ring drops the line, as the stream does
      int n = utf16_copy(s->text, TWEET_TEXT_UNITS, samples[next % SAMPLE_COUNT]);
      publish_slot(n);
      s->arrival_ms = CLOCK_BASE + static_cast<TimeMs>(next * ARRIVAL_STEP_MS);
    }
    // Timed items: the info text from 2 s to 5 s, a highlight fading at
    // 6 s, the status line from 0.5 s for four seconds.
    if (t == 2000) {
      utf16_copy(display_state.info_text, INFO_TEXT_UNITS, u"情報: 接続しました info");
      display_state.info_duration = 3000;
      display_state.info_since = CLOCK_BASE + 2000;
    }
    if (t == 6000) {
      display_state.highlight_duration = 1000;
      display_state.highlight_since = CLOCK_BASE + 6000;
    }
    if (t == 496) {
      display_state.status_code.store(STATUS_CONNECTED);
      display_state.status_duration.store(4000);
      display_state.status_since.store(CLOCK_BASE + 500);
    }
    compose_frame(CLOCK_BASE + static_cast<TimeMs>(t));
    hashes->push_back(frame_hash(f));
  }
}

std::string golden_path() { return std::string(QM_SOURCE_DIR) + "/tests/render-golden/frames.txt"; }

// The file: per variant a line "= name count", then its hashes, eight
// to a line.
int read_golden(std::vector<std::vector<uint64_t>>* out) {
  FILE* f = std::fopen(golden_path().c_str(), "r");
  if (!f) return 0;
  out->assign(VARIANT_COUNT, {});
  char name[64];
  int count = 0;
  int read = 0;
  while (std::fscanf(f, " = %63s %d", name, &count) == 2) {
    int index = -1;
    for (int i = 0; i < VARIANT_COUNT; i++)
      if (std::strcmp(variants[i].name, name) == 0) index = i;
    for (int j = 0; j < count; j++) {
      uint64_t h = 0;
      if (std::fscanf(f, " %" SCNx64, &h) != 1) {
        std::fclose(f);
        return 0;
      }
      if (index >= 0) (*out)[index].push_back(h);
    }
    read++;
  }
  std::fclose(f);
  return read > 0;
}

int write_golden(const std::vector<std::vector<uint64_t>>& all) {
  FILE* f = std::fopen(golden_path().c_str(), "w");
  if (!f) return 0;
  for (int i = 0; i < VARIANT_COUNT; i++) {
    std::fprintf(f, "= %s %d\n", variants[i].name, static_cast<int>(all[i].size()));
    for (size_t j = 0; j < all[i].size(); j++)
      std::fprintf(f, "%016" PRIx64 "%c", all[i][j], (j % 8 == 7 || j + 1 == all[i].size()) ? '\n' : ' ');
  }
  return std::fclose(f) == 0;
}

// Under ThreadSanitizer a run is some twenty times slower: there one
// variant of each layout (outlined, on the coloured background) is compared (every pixel of every variant is
// compared in the other builds), so that the suite stays short on a small
// machine.
#if defined(__SANITIZE_THREAD__)
const int VARIANT_STRIDE = VARIANT_COUNT / 2;
const int VARIANT_FIRST = VARIANT_COUNT / 2 - 1;
#else
const int VARIANT_STRIDE = 1;
const int VARIANT_FIRST = 0;
#endif

TEST(GoldenFrames, EveryFrameOfEveryVariantAsStored) {
#ifdef _WIN32
  GTEST_SKIP() << "the stored frames are drawn with FreeType";
#endif
  const char* write = std::getenv("QM_GOLDEN_WRITE");
  const bool writing = write && write[0] == '1';
  const int stride = writing ? 1 : VARIANT_STRIDE;
  const int start = writing ? 0 : VARIANT_FIRST;
  std::vector<std::vector<uint64_t>> now(VARIANT_COUNT);
  for (int i = start; i < VARIANT_COUNT; i += stride) {
    run_variant(variants[i], &now[i]);
    if (HasFatalFailure()) return;
  }
  reset_surface_state();
  reset_display_state();
  reset_tweet_ring();
  if (writing) {
    ASSERT_EQ(write_golden(now), 1);
    return;
  }
  std::vector<std::vector<uint64_t>> stored;
  ASSERT_EQ(read_golden(&stored), 1) << golden_path();
  for (int i = start; i < VARIANT_COUNT; i += stride) {
    SCOPED_TRACE(variants[i].name);
    ASSERT_EQ(stored[i].size(), now[i].size());
    int differing = 0, first = -1;
    for (size_t j = 0; j < now[i].size(); j++) {
      if (stored[i][j] != now[i][j]) {
        if (first < 0) first = static_cast<int>(j);
        differing++;
      }
    }
    EXPECT_EQ(differing, 0) << "first differing frame " << first << " (t = " << first * FRAME_STEP_MS
                            << " ms)";
  }
}

// The run is not trivial: the frames change, and entries cover them.
TEST(GoldenFrames, TheRunMovesAndShowsText) {
#ifdef _WIN32
  GTEST_SKIP() << "the stored frames are drawn with FreeType";
#endif
  std::vector<uint64_t> h;
  run_variant(variants[2], &h);
  if (HasFatalFailure()) return;
  int distinct_steps = 0;
  for (size_t j = 1; j < h.size(); j++) distinct_steps += h[j] != h[j - 1];
  EXPECT_GT(distinct_steps, FRAMES * 9 / 10);
  const FrameBuffer* f = display_state.frame_buffer.load();
  int64_t covered = 0;
  for (int64_t i = 0; i < int64_t(f->width) * f->height; i++) covered += (f->pixels[i] >> 24) > 1;
  EXPECT_GT(covered, int64_t(f->width) * f->height / 20);
  reset_surface_state();
  reset_display_state();
  reset_tweet_ring();
}

}  // namespace
