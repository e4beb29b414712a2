// The surface, the font settings and the lane count.
#include <gtest/gtest.h>

#include <string.h>

#include "core/display_state.h"
#include "platform/glyphs.h"
#include "platform/present.h"
#include "render/rasteriser_internal.h"
#include "render/surface_internal.h"

namespace {

// Runs the frame buffer, font and lane-count functions and checks their results through the global
// display_state. The hooks are plain functions with no context argument, so what they see goes
// into places, font_given and presented at file level. SetUp clears these together with the
// display and surface state, so no test depends on the one before. A test installs its own hooks
// before the call that should fire them, and TearDown takes the present hook out again.
int places = 0;
GlyphFont* font_given = nullptr;
void count_place() { ++places; }
void take_font(GlyphFont* f) { font_given = f; }

struct Presented {
  int calls;
  WindowRef window;
  const uint32_t* pixels;
  int32_t x, y, w, h;
} presented;

int record_present(WindowRef window, const uint32_t* pixels, int32_t x, int32_t y, int32_t w,
                   int32_t h) {
  // The old count is read before the assignment, so calls adds up while the other fields describe
  // only the latest call.
  presented = {presented.calls + 1, window, pixels, x, y, w, h};
  return 1;
}

class Surface : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_display_state();
    reset_surface_state();
    set_glyph_source(nullptr);
    places = 0;
    font_given = nullptr;
    presented = {};
  }
  void TearDown() override {
    platform_set_present_hook(nullptr);
    reset_surface_state();
  }
};

TEST_F(Surface, CreateGivesAZeroedFrameAndReplacesIt) {
  ASSERT_TRUE(create_surface(0, 64, 48));
  FrameBuffer* fb = display_state.frame_buffer.load();
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->width, 64);
  EXPECT_EQ(fb->height, 48);
  EXPECT_EQ(display_state.frame_width, 64);
  EXPECT_EQ(display_state.frame_height, 48);
  for (int32_t i = 0; i < 64 * 48; ++i) ASSERT_EQ(fb->pixels[i], 0u);
  fb->pixels[64 * 48 - 1] = 0xFFFFFFFFu;  // the last pixel is ours to write
  // The second frame has 512 pixels, and the loop below shows that it too starts at zero after the
  // first was written to.
  ASSERT_TRUE(create_surface(0, 32, 16));
  // Load the pointer again: create_surface has replaced the frame the old one pointed to.
  fb = display_state.frame_buffer.load();
  EXPECT_EQ(fb->width, 32);
  for (int32_t i = 0; i < 32 * 16; ++i) ASSERT_EQ(fb->pixels[i], 0u);
  destroy_surface();
  EXPECT_EQ(display_state.frame_buffer.load(), nullptr);
  destroy_surface();  // twice is harmless
}

TEST_F(Surface, FailedCreateLeavesNoFrame) {
  ASSERT_TRUE(create_surface(0, 10, 10));
  // A refused size does not keep the earlier 10 by 10 frame; it is gone as well.
  EXPECT_FALSE(create_surface(0, 0, 10));
  EXPECT_EQ(display_state.frame_buffer.load(), nullptr);
  EXPECT_FALSE(create_surface(0, 10, -1));
  EXPECT_EQ(present_frame(0), 0);
}

TEST_F(Surface, AutomaticSizeIsATwentiethOfTheHeight) {
  make_font("MS UI Gothic", 0, 0);
  EXPECT_EQ(font_auto(), 1);
  // Integer division with a floor of 1: 41 / 20 gives 2, while 19 / 20 gives 0 and is raised to 1.
  struct {
    int32_t height, size;
  } cases[] = {{400, 20}, {1000, 50}, {19, 1}, {1, 1}, {41, 2}};
  for (const auto& c : cases) {
    ASSERT_TRUE(create_surface(0, 100, c.height));
    EXPECT_EQ(current_font_size(), c.size) << c.height;
    EXPECT_EQ(display_state.lane_count,
              display_state.line_height > 0 ? c.height / display_state.line_height : 0);
  }
  // An explicit size stays through resizes.
  make_font("MS UI Gothic", 24, 0);
  EXPECT_EQ(font_auto(), 0);
  // Kept to show that a resize leaves an explicitly sized font's line height alone.
  const int32_t lh = display_state.line_height;
  ASSERT_TRUE(create_surface(0, 100, 1000));
  EXPECT_EQ(current_font_size(), 24);
  EXPECT_EQ(display_state.line_height, lh);
  // Back to automatic: the last size until the next surface.
  make_font("MS UI Gothic", 0, 0);
  EXPECT_EQ(current_font_size(), 24);
  // The new surface brings the automatic size back into force: 600 / 20 = 30.
  ASSERT_TRUE(create_surface(0, 100, 600));
  EXPECT_EQ(current_font_size(), 30);
}

TEST_F(Surface, FaceNameIsCutTo35Characters) {
  const char* longer = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  make_font(longer, 20, 0);
  EXPECT_EQ(strlen(font_face()), 35u);
  EXPECT_EQ(strncmp(font_face(), longer, 35), 0);
  // The substitute still draws.
  ASSERT_NE(display_state.font, nullptr);
  EXPECT_GT(draw_text(u"あ", 0, 0, 0), 0);
  // A shorter name must replace the cut one whole, with no tail of it left behind.
  make_font("IPAGothic", 20, 0);
  EXPECT_STREQ(font_face(), "IPAGothic");
}

TEST_F(Surface, MakeFontSetsLineHeightAndEmptiesTheCache) {
  make_font("MS UI Gothic", 30, 0);
  const int32_t tm = platform_font_height(display_state.font);
  EXPECT_EQ(display_state.line_height, tm);
  draw_text(u"abc", 0, 0, 0);
  // One draw of three characters moves the counter by one, so it does not count glyphs.
  EXPECT_EQ(glyph_use_counter(), 1u);
  make_font("MS UI Gothic", 30, 2);
  EXPECT_EQ(display_state.edge_width, 2);
  // The edge counts twice in the line height: a width of 2 adds 4.
  EXPECT_EQ(display_state.line_height, tm + 4);
  EXPECT_EQ(glyph_use_counter(), 0u);
  for (int32_t i = 0; i < glyph_entry_count(); ++i) ASSERT_EQ(glyph_entry_at(i)->code, 0u);
}

TEST_F(Surface, LaneCountIsBoundedAndCallsThePlacement) {
  set_place_input_box_hook(count_place);
  // 400 / 27 leaves a remainder and gives 14; 5000 / 1 is held at 1000. A line height of zero or
  // less gives no lanes instead of a division.
  struct {
    int32_t frame_height, line_height, lanes;
  } cases[] = {
      {400, 27, 14}, {26, 27, 0}, {27, 27, 1}, {5000, 1, 1000}, {1000, 1, 1000},
      {999, 1, 999}, {400, 0, 0}, {400, -3, 0},
  };
  for (const auto& c : cases) {
    display_state.frame_height = c.frame_height;
    display_state.line_height = c.line_height;
    update_lane_count();
    EXPECT_EQ(display_state.lane_count, c.lanes) << c.frame_height << "/" << c.line_height;
  }
  // One call for each of the eight cases, even where the count is 0 or the same as before.
  EXPECT_EQ(places, 8);
}

TEST_F(Surface, FontReachesTheInputBox) {
  set_place_input_box_hook(count_place);
  set_input_box_font_hook(take_font);
  make_font("MS UI Gothic", 20, 0);
  EXPECT_EQ(font_given, display_state.font);
  EXPECT_NE(platform_font_native(display_state.font), 0u);
  EXPECT_GE(places, 1);
}

TEST_F(Surface, PresentHandsTheFrameOver) {
  platform_set_present_hook(record_present);
  EXPECT_EQ(present_frame(7), 0);  // no frame: the platform is not asked
  EXPECT_EQ(presented.calls, 0);
  ASSERT_TRUE(create_surface(7, 30, 20));
  // Set after the surface exists; a negative position must reach the hook unclipped.
  display_state.frame_x = -5;
  display_state.frame_y = 12;
  EXPECT_EQ(present_frame(7), 1);
  EXPECT_EQ(presented.calls, 1);
  EXPECT_EQ(presented.window, 7u);
  // The hook gets the frame's own pixel pointer, not a copy.
  EXPECT_EQ(presented.pixels, display_state.frame_buffer.load()->pixels);
  EXPECT_EQ(presented.x, -5);
  EXPECT_EQ(presented.y, 12);
  EXPECT_EQ(presented.w, 30);
  EXPECT_EQ(presented.h, 20);
}

TEST_F(Surface, CompositorWaitIsDecidedOnce) {
  const int first = dwm_flush();
  EXPECT_EQ(dwm_flush(), first);
#ifndef _WIN32
  EXPECT_EQ(first, 0);  // no compositor wait on X11
#endif
}

}  // namespace
