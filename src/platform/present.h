#pragma once
// Presentation service: the pixel memory of the overlay's frame and its
// hand-over to the per-pixel transparent window.
//   platform_surface_create  : frame memory of one size (zeroed)
//   platform_surface_present : show the frame on the window at a position,
//                              all of it or only the rectangles that changed
//   platform_dwm_flush       : optional wait for the desktop compositor
//   platform_input_box_colours : colour the input box's device context
//   platform_set_surface_memory_hooks : let a front end provide the frame's
//                              memory (Linux: the shared-memory segment the
//                              X server reads, so that the frame is composed
//                              where it is presented from)
//
// Pixels are 32 bits, bytes blue, green, red, alpha in memory, colour
// premultiplied by alpha, rows top to bottom without gaps.
#include <cstdint>

#include "base/types.h"

struct PlatformSurface;

// A rectangle of the frame, in pixels from its top-left corner.
struct PresentRect {
  int32_t x, y, width, height;
};

// Makes the memory for a width by height frame, every pixel 0, and stores
// its address in *pixels. Answers null (and *pixels null) on failure.
PlatformSurface* platform_surface_create(int32_t width, int32_t height,
                                         uint32_t** pixels);

// Releases a surface; null is ignored.
void platform_surface_destroy(PlatformSurface* surface);

// Shows the surface's frame on `window` at screen position (x, y), the
// window sized to the frame, alpha per pixel. With `rects` (count of them,
// at least one) only those parts of the frame are handed over: the rest of
// the window already shows the same pixels. Null = the whole frame.
// Answers 1 on success.
int platform_surface_present(PlatformSurface* surface, WindowRef window,
                             int32_t x, int32_t y, int32_t width,
                             int32_t height, const PresentRect* rects = nullptr,
                             int32_t rect_count = 0);

// Optional: waits for the compositor's next pass and answers 1, or answers
// 0 at once when the system has no such wait.
int platform_dwm_flush();

// The input box's colour request: sets the text colour and the background
// (grey = red, green and blue of the background) on the native device
// context `dc` and answers the brush to paint with (0 where the platform
// paints otherwise).
uintptr_t platform_input_box_colours(uintptr_t dc, const int32_t text_rgb[3],
                                     int32_t grey);

// Replaces the native presentation, for tests and for a front end with its
// own window: the hook gets the frame's pixels and answers 1 on success.
// Null puts the native presentation back.
typedef int (*PresentHook)(WindowRef window, const uint32_t* pixels,
                           int32_t x, int32_t y, int32_t width,
                           int32_t height);
void platform_set_present_hook(PresentHook hook);

// The same for a front end that can take the changed rectangles alone
// (rects null = the whole frame); set, it is used instead of the hook
// above. A hook of the first kind is handed the whole frame every time.
typedef int (*PresentRectsHook)(WindowRef window, const uint32_t* pixels,
                                int32_t x, int32_t y, int32_t width,
                                int32_t height, const PresentRect* rects,
                                int32_t rect_count);
void platform_set_present_rects_hook(PresentRectsHook hook);

// Where a surface's pixels come from: make(width, height, &handle) answers
// zeroed memory of width * height pixels (null: ordinary memory is used),
// release(handle) gives it back when that surface goes. A surface keeps
// the release it was made with. Null hooks: ordinary memory. The Windows
// surface is always its DIB section, which the window is updated from
// directly, and ignores them.
typedef uint32_t* (*SurfaceMemoryFn)(int32_t width, int32_t height, void** handle);
typedef void (*SurfaceMemoryReleaseFn)(void* handle);
void platform_set_surface_memory_hooks(SurfaceMemoryFn make, SurfaceMemoryReleaseFn release);
