#pragma once
// The drawing surface, the overlay font and the hand-over of a frame.
//   create_surface / destroy_surface : the FrameBuffer, made once per size
//   make_font(face, size, edge_width): the overlay font (size 0 = one
//                                      twentieth of the frame's height)
//   delete_font                      : display stop, after the lock closes
//   update_lane_count                : lane_count from frame and line height
//   present_frame                    : show the frame on the overlay
//   present_frame_rects              : show only the rectangles that changed
//   dwm_flush                        : wait for the compositor if there is one
//   input_box_colours                : the input box's colour request
//
// Writes display_state.frame_buffer, frame_width, frame_height, font,
// edge_width, line_height and lane_count. Callers hold display_lock.
#include <cstdint>

#include "core/display_state.h"
#include "platform/present.h"

// The frame: width * height pixels, 32 bits each, bytes blue, green, red,
// alpha, colour premultiplied; row 0 on top, rows without gaps.
struct FrameBuffer {
  uint32_t* pixels;
  int32_t width;
  int32_t height;
};

enum {
  FONT_FACE_BYTES = 36,  // 35 characters and the zero
  LANE_LIMIT = 1000,     // places in the layouts' lane arrays
  // The largest font size: its glyphs still fit the glyph bitmap buffer
  // (GLYPH_BITMAP_BYTES, 256 x 256 levels) and its line height leaves the
  // glyph cache a dozen cells and more. A size from the settings is held
  // to it (read_font_size), and so is the size chosen from the overlay's
  // height (height / 20).
  FONT_SIZE_LIMIT = 200,
};

int create_surface(WindowRef window, int32_t width, int32_t height);
void destroy_surface();

void make_font(const char* face, int32_t size, int32_t edge_width);
void delete_font();

void update_lane_count();

int present_frame(WindowRef window);
// Rects null = the whole frame (present_frame).
int present_frame_rects(WindowRef window, const PresentRect* rects, int32_t rect_count);
int dwm_flush();

// Answers the brush for the input box's device context `dc` (Windows); 0
// where the platform has none.
uintptr_t input_box_colours(uintptr_t dc);

// Module state, for the shell and tests.
const char* font_face();
int32_t current_font_size();
int32_t font_auto();

// What the application shell provides: placing the input box under the
// overlay (uses line_height) and giving it the overlay font. Null = none.
typedef void (*PlaceInputBoxHook)();
typedef void (*InputBoxFontHook)(GlyphFont* font);
void set_place_input_box_hook(PlaceInputBoxHook hook);
void set_input_box_font_hook(InputBoxFontHook hook);
