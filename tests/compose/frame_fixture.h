/*
 * Gives each compose test a known starting state and reads composed pixels back as b, g, r, a
 * bytes. SetUp resets the shared globals before setting text, font and presenting; a test then
 * calls make_frame and reads through pixel or count_above.
 */
#pragma once
// A real surface and font to compose into, and pixel access for the checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "platform/present.h"
#include "render/layout.h"
#include "render/rasteriser_internal.h"
#include "render/surface_internal.h"

// Copies the bytes in memory order, so comparisons with surface pixels do not depend on the
// machine's endianness.
inline uint32_t bytes(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  const uint8_t p[4] = {b, g, r, a};
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint8_t alpha_of(uint32_t v) {
  uint8_t p[4];
  std::memcpy(p, &v, 4);
  return p[3];
}

class FrameFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_display_state();
    reset_surface_state();
    reset_tweet_ring();
    set_glyph_source(nullptr);
    last_vertical_ms = 0;
    last_vertical_line = 0;
    display_state.text_rgb[0] = display_state.text_rgb[1] = display_state.text_rgb[2] = 255;
    display_state.text_alpha = 255;
    display_state.scroll_time = 4000;
    make_font("MS UI Gothic", 24, 0);
    set_presenting(1);
  }
  void TearDown() override {
    platform_set_present_hook(nullptr);
    reset_surface_state();
    reset_display_state();
    reset_tweet_ring();
  }
  // A failed ASSERT here leaves only this helper; the calling test runs on.
  void make_frame(int w, int h) { ASSERT_EQ(create_surface(0, w, h), 1); }
  FrameBuffer* frame() const { return display_state.frame_buffer.load(); }
  // Needs a live surface and coordinates inside it, as neither is checked.
  uint32_t pixel(int x, int y) const { return frame()->pixels[size_t(y) * frame()->width + x]; }
  // Pixels in [x0, x1) x [y0, y1) whose alpha is above `alpha`.
  int count_above(int x0, int y0, int x1, int y1, uint8_t alpha) const {
    int n = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) n += alpha_of(pixel(x, y)) > alpha;
    return n;
  }
};
