// Presentation on Linux: the frame lives in ordinary memory; the X11
// overlay puts it on its 32-bit ARGB window.
#include "platform/present.h"

#include <stdlib.h>

struct PlatformSurface {
  uint32_t* pixels;
  int32_t width;
  int32_t height;
  void* handle;                    // the front end's, with release
  SurfaceMemoryReleaseFn release;  // null: pixels from calloc
};

namespace {
PresentHook present_hook = nullptr;
PresentRectsHook present_rects_hook = nullptr;
SurfaceMemoryFn memory_make = nullptr;
SurfaceMemoryReleaseFn memory_release = nullptr;
}

PlatformSurface* platform_surface_create(int32_t width, int32_t height, uint32_t** pixels) {
  *pixels = nullptr;
  if (width <= 0 || height <= 0) return nullptr;
  PlatformSurface* s = static_cast<PlatformSurface*>(calloc(1, sizeof(PlatformSurface)));
  if (!s) return nullptr;
  if (memory_make && memory_release) {
    s->pixels = memory_make(width, height, &s->handle);
    if (s->pixels) s->release = memory_release;
  }
  if (!s->pixels)
    s->pixels = static_cast<uint32_t*>(
        calloc(static_cast<size_t>(width) * static_cast<size_t>(height), sizeof(uint32_t)));
  if (!s->pixels) {
    free(s);
    return nullptr;
  }
  s->width = width;
  s->height = height;
  *pixels = s->pixels;
  return s;
}

void platform_surface_destroy(PlatformSurface* surface) {
  if (!surface) return;
  if (surface->release)
    surface->release(surface->handle);
  else
    free(surface->pixels);
  free(surface);
}

int platform_surface_present(PlatformSurface* surface, WindowRef window, int32_t x,
                             int32_t y, int32_t width, int32_t height, const PresentRect* rects,
                             int32_t rect_count) {
  if (!surface) return 0;
  if (present_rects_hook)
    return present_rects_hook(window, surface->pixels, x, y, width, height, rects, rect_count);
  if (present_hook) return present_hook(window, surface->pixels, x, y, width, height);
  return 0;  // no overlay window to show it on
}

// The X server has no compositor wait that a client can block on.
int platform_dwm_flush() { return 0; }

// The GTK input box takes its colours from its style, not from a DC.
uintptr_t platform_input_box_colours(uintptr_t, const int32_t*, int32_t) { return 0; }

void platform_set_present_hook(PresentHook hook) { present_hook = hook; }

void platform_set_present_rects_hook(PresentRectsHook hook) { present_rects_hook = hook; }

void platform_set_surface_memory_hooks(SurfaceMemoryFn make, SurfaceMemoryReleaseFn release) {
  memory_make = make;
  memory_release = release;
}
