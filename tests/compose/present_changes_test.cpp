// Partial frames present what changed: entries cross the frame, frame
// after frame, and every pixel that differs from the frame before lies in
// a rectangle handed to the window (or the frame went out whole); a frame
// whose pixels are the same as the last presents nothing, even when it
// was composed afresh. In the present's cells of every size, with and
// without a background, with a border fading in and out, and with so
// many glyphs that helper threads take strips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "compose/frame_fixture.h"
#include "render/frame_composer.h"
#include "render/frame_composer_internal.h"
#include "support/ring_helpers.h"

namespace {

struct PresentLog {
  int calls, whole;
  std::vector<PresentRect> rects;  // of the last call
};
PresentLog present_log;

int log_present(WindowRef, const uint32_t*, int32_t, int32_t, int32_t, int32_t,
                const PresentRect* rects, int32_t count) {
  present_log.calls++;
  present_log.rects.clear();
  if (!rects || count <= 0) {
    present_log.whole++;
    return 1;
  }
  present_log.rects.assign(rects, rects + count);
  return 1;
}

const char16_t* const texts[] = {
    u"流れるコメント moving text", u"second line, 二つ目の行です", u"wwwwwwwwww 草",
    u"the fourth entry, a longer one here", u"｢半角｣ＡＢＣ１２３ｱｲｳ", u"Ok."};

class PresentChanges : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    present_log = PresentLog{};
    platform_set_present_rects_hook(log_present);
    display_state.scroll_mode = 1;
    display_state.hide_over = 0;
  }
  void TearDown() override {
    platform_set_present_rects_hook(nullptr);
    FrameFixture::TearDown();
  }
};

struct Crossing {
  const char* name;
  int32_t cell_w, cell_h, compare;
  int32_t w, h, font, edge;
  int32_t back_alpha;   // 0: no background, the border fades out
  int32_t entries, step_ms, scroll_ms;
};

// Ticks `frames` frames 8 ms apart from `t`; answers how many went out as
// rectangles, each checked against the frame before it.
int check_frames(int frames, TimeMs* t) {
  FrameBuffer* f = display_state.frame_buffer.load();
  const int32_t w = f->width, h = f->height;
  std::vector<uint32_t> before(static_cast<size_t>(w) * h);
  std::vector<uint8_t> covered(before.size());
  int partial = 0;
  for (int k = 0; k < frames; ++k, *t += 8) {
    before.assign(f->pixels, f->pixels + before.size());
    const int calls = present_log.calls, whole = present_log.whole;
    const int64_t counted = frame_presented_pixels();
    frame_tick_at(1, *t);
    // The count of pixels handed over (what the desktop benchmark divides
    // the X server's time by) is what the window was given.
    int64_t handed = 0;
    if (present_log.calls != calls && present_log.whole != whole) handed = int64_t(w) * h;
    if (present_log.calls != calls && present_log.whole == whole)
      for (const PresentRect& r : present_log.rects) handed += int64_t(r.width) * r.height;
    EXPECT_EQ(frame_presented_pixels() - counted, handed) << "frame " << k;
    int differing = 0;
    for (size_t i = 0; i < before.size(); ++i) differing += before[i] != f->pixels[i];
    if (present_log.calls == calls) {
      EXPECT_EQ(differing, 0) << "frame " << k << " changed but presented nothing";
      continue;
    }
    if (present_log.whole != whole) continue;  // the whole frame went out
    ++partial;
    std::fill(covered.begin(), covered.end(), 0);
    for (const PresentRect& r : present_log.rects) {
      EXPECT_GE(r.x, 0);
      EXPECT_GE(r.y, 0);
      EXPECT_LE(r.x + r.width, w);
      EXPECT_LE(r.y + r.height, h);
      for (int32_t y = r.y; y < r.y + r.height; ++y)
        for (int32_t x = r.x; x < r.x + r.width; ++x) covered[static_cast<size_t>(y) * w + x] = 1;
    }
    int missed = 0;
    for (size_t i = 0; i < before.size(); ++i) missed += before[i] != f->pixels[i] && !covered[i];
    EXPECT_EQ(missed, 0) << "frame " << k << ": changed pixels outside every rectangle";
    if (missed) return partial;
  }
  return partial;
}

TEST_F(PresentChanges, TheRectanglesCoverEveryChangedPixel) {
  const Crossing cases[] = {
      {"32x4 cells, a background", 32, 4, 1, 320, 180, 20, 1, 1, 12, 90, 2000},
      {"16x4 cells, no background, the border fading", 16, 4, 1, 333, 177, 20, 1, 0, 12, 90, 2000},
      {"8x4 cells, plain text", 8, 4, 1, 320, 180, 18, 0, 1, 12, 90, 2000},
      {"32x16 tiles", 32, 16, 1, 301, 150, 20, 1, 1, 12, 90, 2000},
      {"cells of 12x6 taken as 16x8", 12, 6, 1, 320, 180, 20, 1, 0, 12, 90, 2000},
      {"helper threads: 5000 glyphs a frame", 16, 4, 1, 960, 540, 12, 1, 1, 220, 9, 2000},
      {"unread, 32x4 cells, a background", 32, 4, 0, 320, 180, 20, 1, 1, 12, 90, 2000},
      {"unread, 16x4 cells, the border fading", 16, 4, 0, 333, 177, 20, 1, 0, 12, 90, 2000},
      {"unread, helper threads", 8, 4, 0, 960, 540, 12, 1, 1, 220, 9, 2000},
  };
  for (const Crossing& c : cases) {
    SCOPED_TRACE(c.name);
    reset_frame_composer();
    reset_tweet_ring();
    set_present_cells(c.cell_w, c.cell_h, c.compare);
    display_state.back_alpha = c.back_alpha;
    display_state.back_rgb[0] = 30, display_state.back_rgb[1] = 60, display_state.back_rgb[2] = 120;
    display_state.text_rgb[0] = 250, display_state.text_rgb[1] = 240, display_state.text_rgb[2] = 30;
    display_state.text_alpha = 230;
    display_state.scroll_time = c.scroll_ms;
    make_font("MS UI Gothic", c.font, c.edge);
    make_frame(c.w, c.h);
    const TimeMs base = 6000000;
    ASSERT_TRUE(publish_arrivals(texts, 6, c.entries, base, c.step_ms));
    TimeMs t = base;
    int partial = check_frames(60, &t);
    // The border fades in and out over the moving text.
    display_state.highlight_duration = 300;
    display_state.highlight_since = t;
    partial += check_frames(60, &t);
    partial += check_frames(60, &t);
    EXPECT_GT(partial, 120);
  }
}

// The same frame composed again presents nothing: the same moment again
// (the same glyphs at the same places), and, compared, after the glyph
// cache was emptied, when every glyph is coloured and blended anew into
// the same pixels; unread, the second presents what it composed.
TEST_F(PresentChanges, AFrameWithNothingChangedPresentsNothing) {
  set_present_cells(32, 4, 1);
  make_font("MS UI Gothic", 20, 1);
  make_frame(320, 180);
  display_state.back_alpha = 1;
  const TimeMs base = 6000000;
  ASSERT_TRUE(publish_arrivals(texts, 6, 10, base, 90));
  TimeMs t = base;
  for (int k = 0; k < 80; ++k, t += 8) frame_tick_at(1, t);
  const TimeMs last = t - 8;
  const int calls = present_log.calls;
  FrameBuffer* f = display_state.frame_buffer.load();
  const std::vector<uint32_t> was(f->pixels, f->pixels + size_t(f->width) * f->height);
  frame_tick_at(1, last);
  EXPECT_EQ(present_log.calls, calls);
  reset_glyph_cache(display_state.line_height);
  frame_tick_at(1, last);
  EXPECT_TRUE(std::equal(was.begin(), was.end(), f->pixels));
  EXPECT_EQ(present_log.calls, calls);
  set_present_cells(32, 4, 0);
  frame_tick_at(1, t);  // the new cells: the whole frame
  reset_glyph_cache(display_state.line_height);
  frame_tick_at(1, t);
  EXPECT_EQ(present_log.calls, calls + 2);
  EXPECT_GT(present_log.rects.size(), 0u);
}

}  // namespace
