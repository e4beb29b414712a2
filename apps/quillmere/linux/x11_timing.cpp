// Timers on the UI thread (GLib timeouts on the main context) and the
// refresh rate of the overlay's monitor (RandR: the mode of the CRTC that
// shows most of the overlay).
#include <X11/extensions/Xrandr.h>

#include "quillmere/linux/x11_internal.h"

namespace {

gboolean ui_timer_fire(gpointer data) {
  // A function's address through GLib's data pointer: POSIX guarantees
  // that the two convert.
  reinterpret_cast<void (*)()>(data)();
  return G_SOURCE_CONTINUE;
}

// The area that two rectangles share (0 when they do not meet).
int64_t overlap(const ScreenRect& a, const ScreenRect& b) {
  const int64_t l = a.left > b.left ? a.left : b.left;
  const int64_t r = a.right < b.right ? a.right : b.right;
  const int64_t t = a.top > b.top ? a.top : b.top;
  const int64_t d = a.bottom < b.bottom ? a.bottom : b.bottom;
  return r > l && d > t ? (r - l) * (d - t) : 0;
}

// The CRTCs read from the server at once: more than any graphics card drives.
enum { MAX_CRTCS = 32 };

}  // namespace

int32_t x11_mode_rate_mhz(uint64_t dot_clock, uint32_t h_total, uint32_t v_total, uint64_t flags) {
  uint64_t pixels = static_cast<uint64_t>(h_total) * v_total;
  uint64_t clock = dot_clock * 1000;
  if (flags & RR_DoubleScan) pixels *= 2;
  if (flags & RR_Interlace) clock *= 2;
  if (!pixels) return 0;
  const uint64_t mhz = (clock + pixels / 2) / pixels;
  return mhz > 1000000 ? 0 : static_cast<int32_t>(mhz);
}

uint32_t x11_start_ui_timer(int32_t period_ms, void (*fn)()) {
  if (!fn || period_ms < 1 || period_ms > 10000) return 0;
  return g_timeout_add(static_cast<guint>(period_ms), ui_timer_fire, reinterpret_cast<gpointer>(fn));
}

void x11_stop_ui_timer(uint32_t id) {
  if (id) g_source_remove(id);
}

int32_t x11_pick_refresh_rate(const ScreenRect& overlay, const CrtcRate* crtcs, int32_t count) {
  int32_t best_rate = 0, first_rate = 0;
  int64_t best_area = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t rate = crtcs[i].rate_mhz;
    if (rate <= 0) continue;
    if (!first_rate) first_rate = rate;
    const int64_t area = overlap(overlay, crtcs[i].rect);
    if (area > best_area) {
      best_area = area;
      best_rate = rate;
    }
  }
  return best_rate ? best_rate : first_rate;
}

int32_t x11_refresh_rate_mhz() {
  if (!x11.display) return 0;
  ScreenRect o = {0, 0, 1, 1};
  if (!x11_overlay_rect(&o)) o = ScreenRect{0, 0, 1, 1};
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(x11.display, x11.root);
  if (!res) return 0;
  CrtcRate crtcs[MAX_CRTCS];
  int32_t n = 0;
  for (int i = 0; i < res->ncrtc && n < MAX_CRTCS; ++i) {
    XRRCrtcInfo* c = XRRGetCrtcInfo(x11.display, res, res->crtcs[i]);
    if (!c) continue;
    if (c->mode != None) {
      for (int m = 0; m < res->nmode; ++m) {
        if (res->modes[m].id != c->mode) continue;
        const XRRModeInfo& mi = res->modes[m];
        crtcs[n].rect = ScreenRect{c->x, c->y, c->x + static_cast<int32_t>(c->width),
                                   c->y + static_cast<int32_t>(c->height)};
        crtcs[n].rate_mhz = x11_mode_rate_mhz(mi.dotClock, mi.hTotal, mi.vTotal, mi.modeFlags);
        ++n;
        break;
      }
    }
    XRRFreeCrtcInfo(c);
  }
  XRRFreeScreenResources(res);
  return x11_pick_refresh_rate(o, crtcs, n);
}
