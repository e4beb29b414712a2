/*
 * Owns the one frame buffer and the overlay font, and keeps the line height and lane count in
 * display_state in step with both. A new surface is published through the atomic frame_buffer
 * pointer, and an automatic font is then remade to suit its height. Each font change sets the line
 * height, recounts the lanes and empties the glyph cache. Presenting goes through the same
 * pointer, so nothing is shown while no surface exists.
 */
#include "render/surface_internal.h"

#include <string.h>

#include "platform/glyphs.h"
#include "platform/present.h"
#include "render/frame_composer.h"
#include "render/rasteriser.h"

namespace {

FrameBuffer frame = {nullptr, 0, 0};
PlatformSurface* surface = nullptr;

char face_name[FONT_FACE_BYTES] = "";
int32_t font_size_now = 0;
int32_t font_is_auto = 0;

PlaceInputBoxHook place_input_box_hook = nullptr;
InputBoxFontHook input_box_font_hook = nullptr;

}  // namespace

void destroy_surface() {
  // Withdrawn before the pixels are released, so that a later load of the pointer finds no frame
  // instead of freed memory.
  display_state.frame_buffer.store(nullptr, std::memory_order_release);
  forget_presented_frame();
  platform_surface_destroy(surface);
  surface = nullptr;
  frame.pixels = nullptr;
  frame.width = 0;
  frame.height = 0;
}

int create_surface(WindowRef window, int32_t width, int32_t height) {
  (void)window;  // the callers present the new surface themselves
  destroy_surface();
  display_state.frame_width = width;
  display_state.frame_height = height;
  update_lane_count();
  uint32_t* pixels = nullptr;
  if (width > 0 && height > 0) surface = platform_surface_create(width, height, &pixels);
  if (!surface || !pixels) {
    // Also covers a surface made without pixels, which still has to be released.
    destroy_surface();
    return 0;
  }
  frame.pixels = pixels;
  frame.width = width;
  frame.height = height;
  start_band_threads();
  // The release store comes after the three fields are filled, so an acquire load that sees the
  // pointer sees them too.
  display_state.frame_buffer.store(&frame, std::memory_order_release);
  if (font_is_auto && face_name[0]) {
    // A height of 1080 gives 54; below 20 the division gives 0, raised to 1. It must be set before
    // make_font, which reads it when given size 0.
    font_size_now = height / 20;
    if (font_size_now == 0) font_size_now = 1;
    if (font_size_now > FONT_SIZE_LIMIT) font_size_now = FONT_SIZE_LIMIT;
    make_font(face_name, 0, display_state.edge_width);
  }
  return 1;
}

void make_font(const char* face, int32_t size, int32_t edge_width) {
  if (!face) face = "";
  int32_t used = size;
  if (size != 0) {
    font_is_auto = 0;
  } else {
    font_is_auto = 1;
    used = font_size_now;
  }
  // create_surface passes face_name itself, which needs no copy onto itself.
  if (face != face_name) {
    size_t n = strlen(face);
    if (n > FONT_FACE_BYTES - 1) n = FONT_FACE_BYTES - 1;
    memcpy(face_name, face, n);
    face_name[n] = 0;
  }
  // Made before the old font is destroyed: on failure the old one stays, and the line height below
  // is measured from it.
  GlyphFont* made = platform_font_create(face_name, used);
  if (made) {
    platform_font_destroy(display_state.font);
    display_state.font = made;
  }
  display_state.edge_width = edge_width;
  font_size_now = used;
  const int32_t height = display_state.font ? platform_font_height(display_state.font) : 0;
  // The outline adds its width above and below: height 40 with edge 1 gives 42.
  display_state.line_height = height + 2 * edge_width;
  if (input_box_font_hook && display_state.font) input_box_font_hook(display_state.font);
  update_lane_count();
  // Cached glyphs were drawn with the previous font or edge.
  reset_glyph_cache(display_state.line_height);
}

void delete_font() {
  platform_font_destroy(display_state.font);
  display_state.font = nullptr;
  platform_glyph_close();
}

void update_lane_count() {
  const int32_t lh = display_state.line_height;
  // Only whole lanes count: 1080 / 42 gives 25. Without a line height there are none.
  int32_t lanes = lh > 0 ? display_state.frame_height / lh : 0;
  if (lanes < 0) lanes = 0;
  if (lanes > LANE_LIMIT) lanes = LANE_LIMIT;
  display_state.lane_count = lanes;
  if (place_input_box_hook) place_input_box_hook();
}

int present_frame(WindowRef window) { return present_frame_rects(window, nullptr, 0); }

int present_frame_rects(WindowRef window, const PresentRect* rects, int32_t rect_count) {
  if (!display_state.frame_buffer.load(std::memory_order_acquire)) return 0;
  return platform_surface_present(surface, window, display_state.frame_x,
                                  display_state.frame_y, frame.width, frame.height, rects,
                                  rect_count);
}

int dwm_flush() { return platform_dwm_flush(); }

uintptr_t input_box_colours(uintptr_t dc) {
  return platform_input_box_colours(dc, display_state.text_rgb, display_state.back_rgb[0]);
}

const char* font_face() { return face_name; }
int32_t current_font_size() { return font_size_now; }
int32_t font_auto() { return font_is_auto; }

void set_place_input_box_hook(PlaceInputBoxHook hook) { place_input_box_hook = hook; }
void set_input_box_font_hook(InputBoxFontHook hook) { input_box_font_hook = hook; }

void reset_surface_state() {
  destroy_surface();
  delete_font();
  face_name[0] = 0;
  font_size_now = 0;
  font_is_auto = 0;
  place_input_box_hook = nullptr;
  input_box_font_hook = nullptr;
}
