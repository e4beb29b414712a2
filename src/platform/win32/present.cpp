// Presentation on Windows: a top-down 32-bit DIB section in a memory DC,
// handed to the layered window by UpdateLayeredWindow.
#include "platform/present.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

struct PlatformSurface {
  HBITMAP bitmap;
  HDC dc;
  HGDIOBJ kept;  // what the DC held before the bitmap
  uint32_t* pixels;
};

namespace {

PresentHook present_hook = nullptr;
PresentRectsHook present_rects_hook = nullptr;

// QM_WHOLE_PRESENTS=1 (read at the first present; for benchmarks): every
// present hands the window the whole frame, as before presents were cut to
// what changed.
int whole_presents = -1;

typedef HRESULT(WINAPI* DwmFlushFn)();
int dwm_looked_up = 0;
DwmFlushFn dwm_flush_fn = nullptr;

}  // namespace

PlatformSurface* platform_surface_create(int32_t width, int32_t height, uint32_t** pixels) {
  *pixels = nullptr;
  PlatformSurface* s = static_cast<PlatformSurface*>(calloc(1, sizeof(PlatformSurface)));
  if (!s) return nullptr;
  BITMAPINFO info;
  memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  s->bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (s->bitmap && bits) {
    memset(bits, 0, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    s->pixels = static_cast<uint32_t*>(bits);
    s->dc = CreateCompatibleDC(nullptr);
    if (s->dc) {
      s->kept = SelectObject(s->dc, s->bitmap);
      if (s->kept && s->kept != HGDI_ERROR) {
        *pixels = s->pixels;
        return s;
      }
      s->kept = nullptr;
    }
  }
  platform_surface_destroy(s);
  return nullptr;
}

void platform_surface_destroy(PlatformSurface* s) {
  if (!s) return;
  if (s->dc) {
    if (s->kept) SelectObject(s->dc, s->kept);
    DeleteDC(s->dc);
  }
  if (s->bitmap) DeleteObject(s->bitmap);
  free(s);
}

int platform_surface_present(PlatformSurface* s, WindowRef window, int32_t x, int32_t y,
                             int32_t width, int32_t height, const PresentRect* rects,
                             int32_t rect_count) {
  if (!s) return 0;
  if (present_rects_hook)
    return present_rects_hook(window, s->pixels, x, y, width, height, rects, rect_count);
  if (present_hook) return present_hook(window, s->pixels, x, y, width, height);
  POINT dest = {x, y};
  SIZE size = {width, height};
  POINT source = {0, 0};
  BLENDFUNCTION blend;
  blend.BlendOp = AC_SRC_OVER;
  blend.BlendFlags = 0;
  blend.SourceConstantAlpha = 255;
  blend.AlphaFormat = AC_SRC_ALPHA;
  // The window keeps its own copy of the frame: only the part that changed
  // (one rectangle, around every changed one) is taken from the DIB
  // section, which the frame is composed in directly.
  RECT dirty = {0, 0, width, height};
  if (whole_presents < 0) {
    const char* v = getenv("QM_WHOLE_PRESENTS");
    whole_presents = v && v[0] == '1' ? 1 : 0;
  }
  if (rects && rect_count > 0 && !whole_presents) {
    dirty = {rects[0].x, rects[0].y, rects[0].x + rects[0].width, rects[0].y + rects[0].height};
    for (int32_t i = 1; i < rect_count; ++i) {
      const PresentRect& r = rects[i];
      if (r.x < dirty.left) dirty.left = r.x;
      if (r.y < dirty.top) dirty.top = r.y;
      if (r.x + r.width > dirty.right) dirty.right = r.x + r.width;
      if (r.y + r.height > dirty.bottom) dirty.bottom = r.y + r.height;
    }
  }
  UPDATELAYEREDWINDOWINFO info;
  memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  info.pptDst = &dest;
  info.psize = &size;
  info.hdcSrc = s->dc;
  info.pptSrc = &source;
  info.pblend = &blend;
  info.dwFlags = ULW_ALPHA;
  info.prcDirty = &dirty;
  return UpdateLayeredWindowIndirect(reinterpret_cast<HWND>(static_cast<uintptr_t>(window)), &info)
             ? 1
             : 0;
}

int platform_dwm_flush() {
  if (!dwm_looked_up) {
    dwm_looked_up = 1;
    HMODULE dwm = LoadLibraryA("Dwmapi.dll");
    if (dwm)
      dwm_flush_fn = reinterpret_cast<DwmFlushFn>(
          reinterpret_cast<void*>(GetProcAddress(dwm, "DwmFlush")));
  }
  if (!dwm_flush_fn) return 0;
  dwm_flush_fn();
  return 1;
}

uintptr_t platform_input_box_colours(uintptr_t dc, const int32_t text_rgb[3], int32_t grey) {
  HDC hdc = reinterpret_cast<HDC>(dc);
  const COLORREF back = RGB(grey, grey, grey);
  SetTextColor(hdc, RGB(text_rgb[0], text_rgb[1], text_rgb[2]));
  SetBkColor(hdc, back);
  SetDCBrushColor(hdc, back);
  return reinterpret_cast<uintptr_t>(GetStockObject(DC_BRUSH));
}

void platform_set_present_hook(PresentHook hook) { present_hook = hook; }

void platform_set_present_rects_hook(PresentRectsHook hook) { present_rects_hook = hook; }

// The DIB section is the frame's memory and what the window is updated
// from: there is no second copy to save.
void platform_set_surface_memory_hooks(SurfaceMemoryFn, SurfaceMemoryReleaseFn) {}
