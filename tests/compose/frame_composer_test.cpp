/*
 * Composes real frames through frame_tick and set_highlight, then checks both the pixels on the
 * surface and the calls made to the window side. The fixture supplies a font and a clean display
 * state, and two hooks count presents and follow checks in file-level variables. A test sets
 * display_state fields or fills the ring, ticks, and then reads pixels, slots and counters.
 * make_frame has to come before any pixel read, because pixels are taken straight from the current
 * surface.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "compose/frame_fixture.h"
#include "compose/stand_in_text.h"
#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "render/frame_composer.h"
#include "platform/present.h"
#include "render/frame_hooks.h"
#include "render/layout.h"

namespace {

// The tests share one process, so SetUp zeroes these before each of them.
int presents = 0;
int follows = 0;
WindowRef presented_window = 0;

// Returning 1 reports success; a 0 counts as a failed present, which the next tick tries again.
int count_present(WindowRef w, const uint32_t*, int32_t, int32_t, int32_t, int32_t) {
  presents++;
  presented_window = w;
  return 1;
}
void count_follow(WindowRef) { follows++; }

class FrameComposer : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    presents = follows = 0;
    presented_window = 0;
    platform_set_present_hook(count_present);
    set_frame_follow_hook(count_follow);
  }
  // The base class clears only the present hook, so the follow hook has to be removed here or it
  // would stay installed for later tests.
  void TearDown() override {
    set_frame_follow_hook(nullptr);
    FrameFixture::TearDown();
  }
};

// A held highlight makes the outline fully white and lifts a faint background from 1 to 63, while
// a background of 128 is already above that and stays.
TEST_F(FrameComposer, BackgroundAndBorderFollowTheHighlight) {
  struct Case {
    const char* name;
    int32_t back_alpha;
    int32_t highlight;  // 0 held, 1 expired
    uint8_t back[4];    // a background pixel, bytes b g r a
    uint8_t border;     // alpha (and grey) of the white outline
  };
  const Case cases[] = {
      {"faint, no highlight", 1, 1, {1, 1, 1, 1}, 1},
      {"faint, held highlight", 1, 0, {63, 63, 63, 63}, 255},
      {"half, no highlight", 128, 1, {128, 128, 128, 128}, 128},
      {"half, held highlight", 128, 0, {128, 128, 128, 128}, 255},
  };
  make_frame(200, 100);
  display_state.back_rgb[0] = display_state.back_rgb[1] = display_state.back_rgb[2] = 255;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    display_state.back_alpha = c.back_alpha;
    display_state.highlight_duration = c.highlight;
    // Counted from clock 0, a duration of 1 ms has long run out, while a duration of 0 never does.
    display_state.highlight_since = 0;
    frame_tick(7);
    EXPECT_EQ(pixel(100, 50), bytes(c.back[0], c.back[1], c.back[2], c.back[3]));
    EXPECT_EQ(pixel(0, 0), bytes(c.border, c.border, c.border, c.border));
    EXPECT_EQ(pixel(199, 99), bytes(0, 0, 0, c.border));
  }
  // The border goes 1, 255, 128, 255, so each tick differs from the last and none is skipped as an
  // unchanged frame.
  EXPECT_EQ(presents, 4);
  EXPECT_EQ(follows, 4);
  EXPECT_EQ(presented_window, 7u);
}

// Colours are stored scaled by alpha / 255: green is 100 * 51 / 255 = 20 and red 255 * 51 / 255 =
// 51.
TEST_F(FrameComposer, BackgroundIsPremultiplied) {
  make_frame(20, 20);
  display_state.back_rgb[0] = 255;  // red
  display_state.back_rgb[1] = 100;
  display_state.back_rgb[2] = 0;
  display_state.back_alpha = 51;
  frame_tick(1);
  EXPECT_EQ(pixel(10, 10), bytes(0, 20, 51, 51));
}

// The white rectangle spans x 0 to 4 and y 0 to 3; the black one is the same size, one pixel right
// and down. White wins where they cross, as at (4, 1).
TEST_F(FrameComposer, BorderLinesExactly) {
  make_frame(6, 5);
  display_state.back_alpha = 10;
  frame_tick(1);
  // W = white (10), K = black (alpha 10), . = background (all 0 but alpha 10).
  const char* expected[] = {
      "WWWWWK",
      "WKKKWK",
      "WK..WK",
      "WWWWWK",
      "KKKKKK",
  };
  for (int y = 0; y < 5; y++) {
    for (int x = 0; x < 6; x++) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      char c = expected[y][x];
      uint32_t want = c == 'W' ? bytes(10, 10, 10, 10) : bytes(0, 0, 0, 10);
      EXPECT_EQ(pixel(x, y), want);
    }
  }
}

TEST_F(FrameComposer, TinyFramesDrawOnlyTheBorderPixelsInside) {
  const int sizes[][2] = {{1, 1}, {1, 4}, {4, 1}, {2, 2}};
  display_state.back_alpha = 9;
  for (auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
    make_frame(s[0], s[1]);
    frame_tick(1);  // ASan guards the writes
    // The bottom-right pixel is always on the black outline.
    EXPECT_EQ(pixel(s[0] - 1, s[1] - 1), bytes(0, 0, 0, 9));
  }
}

TEST_F(FrameComposer, NothingHappensWithoutPresentingOrSurface) {
  make_frame(50, 40);
  display_state.back_alpha = 77;
  display_state.scroll_mode = 1;
  int k = put_entry(200, now_ms() - 100000);  // long finished
  slot(k).text_width = 0;
  set_presenting(0);
  frame_tick(1);
  EXPECT_EQ(presents, 0);
  EXPECT_EQ(pixel(20, 20), bytes(0, 0, 0, 0));
  EXPECT_EQ(slot(k).in_use.load(), 1);  // the ring is not advanced
  set_presenting(1);
  // With the surface taken out, frame() is null, so no pixel may be read until f is stored back.
  FrameBuffer* f = display_state.frame_buffer.exchange(nullptr);
  frame_tick(1);
  EXPECT_EQ(presents, 0);
  display_state.frame_buffer.store(f);
  frame_tick(1);
  EXPECT_EQ(presents, 1);
  EXPECT_EQ(slot(k).in_use.load(), 0);
}

TEST_F(FrameComposer, FrameReleasesFinishedEntriesInOrder) {
  make_frame(300, 100);
  display_state.scroll_mode = 1;
  display_state.scroll_time = 4000;
  TimeMs now = now_ms();
  int gone = put_entry(10, now - 10000, "a");  // crossed long ago
  int live = put_entry(10, now, "b");
  int behind = put_entry(10, now - 10000, "c");
  frame_tick(1);
  EXPECT_EQ(slot(gone).in_use.load(), 0);
  // Release stops at the first unfinished entry, so only the slot ahead of it is handed back.
  EXPECT_EQ(tweet_ring.read_index, live);
  EXPECT_GT(slot(live).text_width, 0);
  EXPECT_EQ(slot(behind).text_width, 0);  // finished, waits behind the live one
  EXPECT_EQ(slot(behind).in_use.load(), 1);
}

TEST_F(FrameComposer, HighlightIsOnlyLengthened) {
  make_frame(40, 30);
  // 3000 ms left: 2000 changes nothing.
  display_state.highlight_duration = 5000;
  display_state.highlight_since = now_ms() - 2000;
  TimeMs since = display_state.highlight_since;
  // The second argument is the window to present to, and 0 stands for none.
  set_highlight(2000, 1);
  EXPECT_EQ(display_state.highlight_duration, 5000);
  EXPECT_EQ(display_state.highlight_since, since);
  EXPECT_EQ(presents, 0);
  // 1000 ms left: restarted at 2000 from now, and a frame at once.
  display_state.highlight_since = now_ms() - 4000;
  set_highlight(2000, 1);
  EXPECT_EQ(display_state.highlight_duration, 2000);
  EXPECT_LE(elapsed_ms(now_ms(), display_state.highlight_since), 100);
  EXPECT_EQ(presents, 1);
  // Held replaces a running one; any call replaces a held one.
  set_highlight(0, 1);
  EXPECT_EQ(display_state.highlight_duration, 0);
  EXPECT_EQ(pixel(0, 0), bytes(255, 255, 255, 255));
  EXPECT_EQ(presents, 2);
  set_highlight(500, 0);  // no window: no frame
  EXPECT_EQ(display_state.highlight_duration, 500);
  EXPECT_EQ(presents, 2);
  EXPECT_GT(fade_level(500, display_state.highlight_since, now_ms()), 0);
  // At least 501 ms have passed by then, more than the 500 ms duration, so the fade has reached 0.
  EXPECT_EQ(fade_level(500, display_state.highlight_since, now_ms() + 501), 0);
}

// The frame runs on the calling thread while set_highlight still holds the lock, so a lock that is
// not recursive would deadlock here.
TEST_F(FrameComposer, ImmediateFrameTakesTheRecursiveLockAgain) {
  make_frame(40, 30);
  display_lock_create();
  set_highlight(0, 3);  // holds the lock and runs a frame that takes it too
  EXPECT_EQ(presents, 1);
  EXPECT_EQ(presented_window, 3u);
  display_lock_close();
}

}  // namespace
