// Frames on the overlay: the frame buffer's bytes (blue, green, red,
// alpha, premultiplied) are exactly a ZPixmap image of the 32-bit visual.
// MIT-SHM puts them without a copy through the socket; where the server
// cannot attach the segment (no shared IPC namespace) XPutImage does.
// Where it can, the frame buffer itself is a shared-memory segment
// (x11_frame_memory): the frame is composed where the server reads it.
// Where the server also makes pixmaps on segments, each connection makes
// one on the segment it attached, and a present is an XCopyArea from it
// for each box around the changed rectangles (x11_present_boxes);
// otherwise an XShmPutImage a box. The server reads the segment while it
// carries out the request; every present ends with XSync, so no frame is
// composed into it before the server is done with the last.
//
// Why boxes and not the rectangles themselves: what the server and a
// compositor spend on a present is a few passes over every pixel it
// damages, and those passes run at memory speed over long rows but at
// half that or less over hundreds of small scattered rectangles (each one
// a box of their own in every pass). Boxes a few rows and columns wider
// than the rectangles they hold cost less than the rectangles do. The
// pixels a box takes beyond the rectangles are the frame's own and
// unchanged, so showing them again changes nothing.
//
// Every thread that presents has its own X connection (the frame timer's
// thread opens one on first use); the UI thread uses the overlay's. Each
// connection has its own attachment, pixmap and GCs.
#include "quillmere/linux/x11_internal.h"

#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Clip rectangles one request carries; more go out as further copies.
const int CLIP_RECTS = 2048;
// Rectangles a present turns into boxes; a present of more goes out as
// the box around them all.
const int32_t BOX_RECTS = 16384;

struct Presenter {
  Display* display = nullptr;  // x11.display on the UI thread
  Visual* visual = nullptr;
  GC gc = nullptr;       // no clip (whole frames, images)
  GC clip_gc = nullptr;  // clipped to the rectangles of each present
  Window gc_window = 0;
  XImage* image = nullptr;
  Pixmap pixmap = 0;      // on the attached segment, when the server makes them
  int pixmap_wanted = 0;  // x11.shm_pixmaps when the segment was attached
  XShmSegmentInfo shm;
  int shm_attached = 0;
  int shared = 0;          // the segment is the frame buffer's (shared_frame)
  uint32_t shared_serial = 0;
  int width = 0, height = 0;
  XRectangle clip[CLIP_RECTS];
  PresentRect* boxes = nullptr;  // BOX_RECTS of them, made with the connection's first present

  void drop_image() {
    if (!image) return;
    // The pixmap reads the segment: it goes before the attachment does.
    if (pixmap) XFreePixmap(display, pixmap);
    pixmap = 0;
    if (shm_attached) {
      XShmDetach(display, &shm);
      XSync(display, False);
      if (!shared) shmdt(shm.shmaddr);  // the frame buffer's owner detaches its own
      image->data = nullptr;
      shm_attached = 0;
      shared = 0;
    } else {
      image->data = nullptr;  // the frame's own memory
    }
    XDestroyImage(image);
    image = nullptr;
    width = height = 0;
  }

  // Leaves the connection open.
  void drop() {
    drop_image();
    if (gc) XFreeGC(display, gc);
    if (clip_gc) XFreeGC(display, clip_gc);
    gc = clip_gc = nullptr;
    gc_window = 0;
  }

  ~Presenter() {
    if (display && display != x11.display) {
      drop();
      XCloseDisplay(display);
    }
    display = nullptr;
    free(boxes);
    boxes = nullptr;
  }
};

thread_local Presenter presenter;
pthread_t ui_thread;
std::atomic<int64_t> presents_by_path[X11_PRESENT_PATHS];
// Partial presents that went out as boxes: how many, their rectangles,
// boxes, the boxes' pixels and the frames' (benchmarks read them).
std::atomic<int64_t> boxed_presents, boxed_rects, boxed_boxes, boxed_pixels, boxed_frame_pixels;

// The ordering a clip list truly has (X's terms): YXBanded when every
// scanline meets only rectangles of one band (same top, same height,
// left to right without overlap), YXSorted when tops never fall and
// lefts never fall within a top, YSorted when tops never fall.
template <typename R>
int ordering_of(const R* r, int32_t n) {
  int banded = 1, yx = 1;
  for (int32_t i = 1; i < n; ++i) {
    const R& a = r[i - 1];
    const R& b = r[i];
    if (b.y < a.y) return Unsorted;
    if (b.y == a.y) {
      if (b.x < a.x) {
        yx = banded = 0;
      } else if (b.height != a.height || b.x < a.x + a.width) {
        banded = 0;
      }
    } else if (b.y < a.y + a.height) {
      banded = 0;
    }
  }
  return banded ? YXBanded : yx ? YXSorted : YSorted;
}

// The frame buffer's segment (under display_lock, as the surface is):
// every connection that presents it attaches it once.
struct SharedFrame {
  int shmid;
  char* addr;  // null: the frame buffer is ordinary memory
  int32_t width, height;
  uint32_t serial;  // tells one segment from the one before at an address
};
SharedFrame shared_frame = {-1, nullptr, 0, 0, 0};
uint32_t shared_serials = 0;

// Where the overlay is (as the window manager last reported it) or was
// last asked to be, whichever came later; guarded by display_lock.
std::atomic<int32_t> believed_x, believed_y, believed_w, believed_h;

void store4(std::atomic<int32_t>& x, std::atomic<int32_t>& y, std::atomic<int32_t>& w,
            std::atomic<int32_t>& h, const OverlayGeometry& g) {
  x.store(g.x, std::memory_order_relaxed);
  y.store(g.y, std::memory_order_relaxed);
  w.store(g.width, std::memory_order_relaxed);
  h.store(g.height, std::memory_order_relaxed);
}

bool same(std::atomic<int32_t>& x, std::atomic<int32_t>& y, std::atomic<int32_t>& w,
          std::atomic<int32_t>& h, const OverlayGeometry& g) {
  return x.load(std::memory_order_relaxed) == g.x && y.load(std::memory_order_relaxed) == g.y &&
         w.load(std::memory_order_relaxed) == g.width &&
         h.load(std::memory_order_relaxed) == g.height;
}

int attach_segment(Presenter& p, int width, int height) {
  p.image = XShmCreateImage(p.display, p.visual, 32, ZPixmap, nullptr, &p.shm,
                            static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!p.image) return 0;
  const size_t bytes = static_cast<size_t>(p.image->bytes_per_line) * static_cast<size_t>(height);
  p.shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (p.shm.shmid < 0) {
    XDestroyImage(p.image);
    p.image = nullptr;
    return 0;
  }
  p.shm.shmaddr = static_cast<char*>(shmat(p.shm.shmid, nullptr, 0));
  p.image->data = p.shm.shmaddr;
  p.shm.readOnly = x11.shm_pixmaps ? False : True;  // a pixmap needs it writable
  int ok = p.shm.shmaddr != reinterpret_cast<char*>(-1);
  if (ok) {
    XSync(p.display, False);
    x11_clear_error();
    XShmAttach(p.display, &p.shm);
    XSync(p.display, False);
    ok = x11_last_error() == 0;
  }
  shmctl(p.shm.shmid, IPC_RMID, nullptr);  // gone once both sides detach
  if (!ok) {
    if (p.shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(p.shm.shmaddr);
    p.image->data = nullptr;
    XDestroyImage(p.image);
    p.image = nullptr;
    return 0;
  }
  p.shm_attached = 1;
  return 1;
}

// Attaches the frame buffer's own segment on this connection.
int attach_shared(Presenter& p, int width, int height) {
  p.image = XShmCreateImage(p.display, p.visual, 32, ZPixmap, nullptr, &p.shm,
                            static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!p.image) return 0;
  if (p.image->bytes_per_line != width * 4) {
    XDestroyImage(p.image);
    p.image = nullptr;
    return 0;
  }
  p.shm.shmid = shared_frame.shmid;
  p.shm.shmaddr = shared_frame.addr;
  p.shm.readOnly = x11.shm_pixmaps ? False : True;  // a pixmap needs it writable
  p.image->data = shared_frame.addr;
  XSync(p.display, False);
  x11_clear_error();
  XShmAttach(p.display, &p.shm);
  XSync(p.display, False);
  if (x11_last_error() != 0) {
    p.image->data = nullptr;
    XDestroyImage(p.image);
    p.image = nullptr;
    return 0;
  }
  p.shm_attached = 1;
  p.shared = 1;
  p.shared_serial = shared_frame.serial;
  return 1;
}

// A pixmap on the attached segment (its rows are the image's, width * 4
// bytes apart); none when the server refuses it.
void make_pixmap(Presenter& p, int width, int height) {
  if (p.image->bytes_per_line != width * 4) return;
  XSync(p.display, False);
  x11_clear_error();
  const Pixmap pixmap = XShmCreatePixmap(p.display, x11.overlay, p.shm.shmaddr, &p.shm,
                                         static_cast<unsigned>(width),
                                         static_cast<unsigned>(height), 32);
  XSync(p.display, False);
  if (x11_last_error() != 0) {
    x11_clear_error();
    return;
  }
  p.pixmap = pixmap;
}

GC make_gc(Display* d) {
  XGCValues v;
  v.graphics_exposures = False;  // a copy would send NoExpose to a queue nobody reads
  return XCreateGC(d, x11.overlay, GCGraphicsExposures, &v);
}

int ready_presenter(Presenter& p, int width, int height, const uint32_t* pixels) {
  if (!p.boxes) {
    p.boxes = static_cast<PresentRect*>(malloc(sizeof(PresentRect) * BOX_RECTS));
    if (!p.boxes) return 0;
  }
  if (!p.visual) {
    p.display = x11_thread_display();
    if (!p.display) return 0;
    XVisualInfo vi;
    if (!XMatchVisualInfo(p.display, DefaultScreen(p.display), 32, TrueColor, &vi)) return 0;
    p.visual = vi.visual;
  }
  if (!p.gc || p.gc_window != x11.overlay) {
    if (p.gc) XFreeGC(p.display, p.gc);
    if (p.clip_gc) XFreeGC(p.display, p.clip_gc);
    p.gc = make_gc(p.display);
    p.clip_gc = make_gc(p.display);
    p.gc_window = x11.overlay;
  }
  // The frame buffer's segment, or one of this connection's own that the
  // pixels are copied into.
  const int want_shared = shared_frame.addr &&
                          pixels == reinterpret_cast<const uint32_t*>(shared_frame.addr) &&
                          shared_frame.width == width && shared_frame.height == height;
  if (p.image && p.width == width && p.height == height && p.shared == want_shared &&
      (!want_shared || p.shared_serial == shared_frame.serial) &&
      (!p.shm_attached || p.pixmap_wanted == x11.shm_pixmaps)) {
    return 1;
  }
  p.drop_image();
  if (!(want_shared && attach_shared(p, width, height)) &&
      !(x11.shm_usable && attach_segment(p, width, height))) {
    p.image = XCreateImage(p.display, p.visual, 32, ZPixmap, 0, nullptr,
                           static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                           width * 4);
    if (!p.image) return 0;
  }
  p.pixmap_wanted = x11.shm_pixmaps;
  if (p.shm_attached && x11.shm_pixmaps) make_pixmap(p, width, height);
  p.width = width;
  p.height = height;
  return 1;
}

// How rectangles become boxes: the row and column gaps bridged, 16 and
// 256 by default (the least X server CPU a frame of those measured with
// bench/desktop_cpu.sh, 0,0 to 16,256, at 7, 20 and 50 entries on screen;
// wider gaps draw near to presenting whole frames, which cost more where
// few entries move). QM_X11_BOXES=ROW_GAP,COLUMN_GAP, or "clip" for
// copies clipped to the rectangles themselves, is read at the first
// present, for benchmarks.
struct BoxGaps {
  int clip;  // clipped copies of the rectangles, no boxes
  int32_t rows, columns;
};
BoxGaps read_box_gaps() {
  BoxGaps g = {0, 16, 256};
  const char* v = getenv("QM_X11_BOXES");
  if (!v || !*v) return g;
  if (strcmp(v, "clip") == 0) {
    g.clip = 1;
    return g;
  }
  char* end = nullptr;
  const long rows = strtol(v, &end, 10);
  if (end != v && *end == ',') {
    const char* c = end + 1;
    const long columns = strtol(c, &end, 10);
    if (end != c && rows >= 0 && rows <= 4096 && columns >= 0 && columns <= 65536) {
      g.rows = static_cast<int32_t>(rows);
      g.columns = static_cast<int32_t>(columns);
    }
  }
  return g;
}
const BoxGaps& box_gaps() {
  static const BoxGaps g = read_box_gaps();
  return g;
}

// The server reports a clipped copy's damage (what a compositor paints
// again) as the bounding box of its clip list, not the list itself. The
// clipped path takes the next rectangles in their order while their
// bounding box holds at most GROUP_SLACK pixels that they do not cover.
const int64_t GROUP_SLACK = 8192;

// The part of `r` inside a width x height frame; answers 0 when none is.
int inside_frame(const PresentRect& r, int32_t width, int32_t height, PresentRect* out) {
  const int32_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
  const int32_t x1 = std::min(r.x + r.width, width), y1 = std::min(r.y + r.height, height);
  if (x1 <= x0 || y1 <= y0) return 0;
  *out = PresentRect{x0, y0, x1 - x0, y1 - y0};
  return 1;
}

// Copies from the segment's pixmap, each clipped to a run of the
// rectangles (clipped to the frame; at most CLIP_RECTS a copy), the GC's
// clip list declared as what it is.
void copy_clipped(Presenter& p, const PresentRect* rects, int32_t count, int32_t width,
                  int32_t height) {
  int32_t i = 0;
  while (i < count) {
    int k = 0;
    int32_t left = width, top = height, right = 0, bottom = 0;
    int64_t covered = 0;
    for (; i < count && k < CLIP_RECTS; ++i) {
      PresentRect r;
      if (!inside_frame(rects[i], width, height, &r)) continue;
      const int32_t x0 = r.x, y0 = r.y, x1 = r.x + r.width, y1 = r.y + r.height;
      const int32_t l = x0 < left ? x0 : left, t = y0 < top ? y0 : top;
      const int32_t rr = x1 > right ? x1 : right, b = y1 > bottom ? y1 : bottom;
      const int64_t area = int64_t{x1 - x0} * (y1 - y0);
      if (k > 0 && int64_t{rr - l} * (b - t) - (covered + area) > GROUP_SLACK)
        break;  // this one starts the next copy
      p.clip[k++] = XRectangle{static_cast<short>(x0), static_cast<short>(y0),
                               static_cast<unsigned short>(x1 - x0),
                               static_cast<unsigned short>(y1 - y0)};
      left = l, top = t, right = rr, bottom = b;
      covered += area;
    }
    if (k == 0) break;
    XSetClipRectangles(p.display, p.clip_gc, 0, 0, p.clip, k, ordering_of(p.clip, k));
    XCopyArea(p.display, p.pixmap, x11.overlay, p.clip_gc, left, top,
              static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top), left, top);
  }
}

// The boxes a present of `rects` copies, into p.boxes: the rectangles
// turned into boxes where they are few enough, else the box around them
// all (none when none lies inside the frame).
int32_t boxes_for(Presenter& p, const PresentRect* rects, int32_t count, int32_t width,
                  int32_t height) {
  const BoxGaps& g = box_gaps();
  if (count <= BOX_RECTS) {
    memcpy(p.boxes, rects, sizeof(PresentRect) * static_cast<size_t>(count));
    return x11_present_boxes(p.boxes, count, width, height, g.rows, g.columns);
  }
  int32_t left = width, top = height, right = 0, bottom = 0;
  for (int32_t i = 0; i < count; ++i) {
    PresentRect r;
    if (!inside_frame(rects[i], width, height, &r)) continue;
    left = std::min(left, r.x), top = std::min(top, r.y);
    right = std::max(right, r.x + r.width), bottom = std::max(bottom, r.y + r.height);
  }
  if (right <= left || bottom <= top) return 0;
  p.boxes[0] = PresentRect{left, top, right - left, bottom - top};
  return 1;
}

}  // namespace

int32_t x11_present_boxes(PresentRect* rects, int32_t count, int32_t width, int32_t height,
                          int32_t row_gap, int32_t column_gap) {
  // Inside the frame, empty ones dropped.
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) n += inside_frame(rects[i], width, height, &rects[n]);
  std::sort(rects, rects + n, [](const PresentRect& a, const PresentRect& b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  // Bands top to bottom, each the rectangles [first, end) in that order;
  // the boxes are written over rectangles already read (a band's boxes are
  // never more than its rectangles).
  int32_t boxes = 0;
  for (int32_t first = 0; first < n;) {
    const int32_t top = rects[first].y;
    int32_t bottom = top + rects[first].height, end = first + 1;
    while (end < n && rects[end].y - bottom <= row_gap) {
      bottom = std::max(bottom, rects[end].y + rects[end].height);
      ++end;
    }
    std::sort(rects + first, rects + end,
              [](const PresentRect& a, const PresentRect& b) { return a.x < b.x; });
    int32_t left = rects[first].x, right = left + rects[first].width;
    for (int32_t i = first + 1; i <= end; ++i) {
      if (i < end && rects[i].x - right <= column_gap) {
        right = std::max(right, rects[i].x + rects[i].width);
        continue;
      }
      rects[boxes++] = PresentRect{left, top, right - left, bottom - top};
      if (i < end) left = rects[i].x, right = left + rects[i].width;
    }
    first = end;
  }
  // Boxes that fill most of the box around them all go out as that one
  // box: each box costs the server and the compositor set-up in every pass,
  // a little more area costs less.
  if (boxes > 1) {
    int32_t left = width, top = height, right = 0, bottom = 0;
    int64_t area = 0;
    for (int32_t i = 0; i < boxes; ++i) {
      const PresentRect& b = rects[i];
      left = std::min(left, b.x), top = std::min(top, b.y);
      right = std::max(right, b.x + b.width), bottom = std::max(bottom, b.y + b.height);
      area += int64_t{b.width} * b.height;
    }
    if (area * 4 >= int64_t{right - left} * (bottom - top) * 3) {
      rects[0] = PresentRect{left, top, right - left, bottom - top};
      boxes = 1;
    }
  }
  return boxes;
}

int64_t x11_presents_by(int path) {
  if (path < 0 || path >= X11_PRESENT_PATHS) return 0;
  return presents_by_path[path].load(std::memory_order_relaxed);
}

int x11_box_stats(X11BoxStats* out) {
  out->presents = boxed_presents.load(std::memory_order_relaxed);
  out->rects = boxed_rects.load(std::memory_order_relaxed);
  out->boxes = boxed_boxes.load(std::memory_order_relaxed);
  out->pixels = boxed_pixels.load(std::memory_order_relaxed);
  out->frame_pixels = boxed_frame_pixels.load(std::memory_order_relaxed);
  return out->presents > 0;
}

int x11_rect_ordering(const PresentRect* rects, int32_t count) { return ordering_of(rects, count); }

void x11_mark_ui_thread() { ui_thread = pthread_self(); }

Display* x11_thread_display() {
  if (!x11.display || pthread_equal(pthread_self(), ui_thread)) return x11.display;
  if (!presenter.display) presenter.display = XOpenDisplay(DisplayString(x11.display));
  return presenter.display;
}

void x11_overlay_reported(const OverlayGeometry& g) {
  store4(believed_x, believed_y, believed_w, believed_h, g);
}

int x11_overlay_rect(ScreenRect* out) {
  if (!x11.overlay) return 0;
  DisplayLockHold hold;
  const int32_t x = believed_x.load(std::memory_order_relaxed);
  const int32_t y = believed_y.load(std::memory_order_relaxed);
  out->left = x;
  out->top = y;
  out->right = x + believed_w.load(std::memory_order_relaxed);
  out->bottom = y + believed_h.load(std::memory_order_relaxed);
  return 1;
}

int x11_present(WindowRef window, const uint32_t* pixels, int32_t x, int32_t y, int32_t width,
                int32_t height) {
  return x11_present_rects(window, pixels, x, y, width, height, nullptr, 0);
}

int x11_present_rects(WindowRef window, const uint32_t* pixels, int32_t x, int32_t y,
                      int32_t width, int32_t height, const PresentRect* rects, int32_t rect_count) {
  if (!x11.overlay || window != static_cast<WindowRef>(x11.overlay) || width <= 0 ||
      height <= 0) {
    return 0;
  }
  Presenter& p = presenter;
  if (!ready_presenter(p, width, height, pixels)) return 0;
  const OverlayGeometry want = {x, y, width, height};
  // Like a layered window, the present moves and sizes the overlay to the
  // frame: asked of the server when the frame differs from where the window
  // is or was last asked to be. A frame put before the overlay is first
  // shown only fills it: the window keeps the place it was made at.
  if (x11.shown.load(std::memory_order_acquire) &&
      !same(believed_x, believed_y, believed_w, believed_h, want)) {
    XMoveResizeWindow(p.display, x11.overlay, x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    store4(believed_x, believed_y, believed_w, believed_h, want);
  }
  const int partial = rects && rect_count > 0;
  const PresentRect whole = {0, 0, width, height};
  if (!partial) {
    rects = &whole;
    rect_count = 1;
  }
  x11_clear_error();
  if (p.shm_attached) {
    // What goes out: the boxes around the rectangles (the frame's own
    // pixels between them are unchanged), or the rectangles themselves for
    // clipped copies.
    const int clipped = partial && p.pixmap && box_gaps().clip;
    const PresentRect* out = rects;
    int32_t out_count = rect_count;
    if (partial && !clipped) {
      out = p.boxes;
      out_count = boxes_for(p, rects, rect_count, width, height);
      int64_t area = 0;
      for (int32_t i = 0; i < out_count; ++i) area += int64_t{out[i].width} * out[i].height;
      boxed_presents.fetch_add(1, std::memory_order_relaxed);
      boxed_rects.fetch_add(rect_count, std::memory_order_relaxed);
      boxed_boxes.fetch_add(out_count, std::memory_order_relaxed);
      boxed_pixels.fetch_add(area, std::memory_order_relaxed);
      boxed_frame_pixels.fetch_add(int64_t{width} * height, std::memory_order_relaxed);
    }
    if (!p.shared) {
      // The connection's own segment: their pixels copied in.
      const size_t row = static_cast<size_t>(width) * 4;
      for (int32_t i = 0; i < out_count; ++i) {
        const PresentRect& r = out[i];
        char* to = p.image->data + static_cast<size_t>(r.y) * row + static_cast<size_t>(r.x) * 4;
        const char* from = reinterpret_cast<const char*>(pixels) + (to - p.image->data);
        if (r.x == 0 && r.width == width) {
          memcpy(to, from, row * static_cast<size_t>(r.height));
        } else {
          for (int32_t k = 0; k < r.height; ++k)
            memcpy(to + k * row, from + k * row, static_cast<size_t>(r.width) * 4);
        }
      }
    }
    if (p.pixmap) {
      if (clipped) {
        copy_clipped(p, rects, rect_count, width, height);
      } else {
        for (int32_t i = 0; i < out_count; ++i) {
          const PresentRect& r = out[i];
          XCopyArea(p.display, p.pixmap, x11.overlay, p.gc, r.x, r.y,
                    static_cast<unsigned>(r.width), static_cast<unsigned>(r.height), r.x, r.y);
        }
      }
      presents_by_path[X11_PRESENT_SHM_PIXMAP].fetch_add(1, std::memory_order_relaxed);
    } else {
      for (int32_t i = 0; i < out_count; ++i) {
        const PresentRect& r = out[i];
        XShmPutImage(p.display, x11.overlay, p.gc, p.image, r.x, r.y, r.x, r.y,
                     static_cast<unsigned>(r.width), static_cast<unsigned>(r.height), False);
      }
      presents_by_path[X11_PRESENT_SHM_IMAGE].fetch_add(1, std::memory_order_relaxed);
    }
    // The segment is written again by the next frame: wait until the server
    // has read it.
    XSync(p.display, False);
  } else {
    p.image->data = reinterpret_cast<char*>(const_cast<uint32_t*>(pixels));
    for (int32_t i = 0; i < rect_count; ++i) {
      const PresentRect& r = rects[i];
      XPutImage(p.display, x11.overlay, p.gc, p.image, r.x, r.y, r.x, r.y,
                static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
    }
    p.image->data = nullptr;
    XSync(p.display, False);
    presents_by_path[X11_PRESENT_PUT_IMAGE].fetch_add(1, std::memory_order_relaxed);
  }
  return x11_last_error() == 0;
}

uint32_t* x11_frame_memory(int32_t width, int32_t height, void** handle) {
  *handle = nullptr;
  if (!x11.shm_usable || shared_frame.addr || width <= 0 || height <= 0) return nullptr;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  char* addr = static_cast<char*>(shmat(id, nullptr, 0));
  // Marked for removal at once: it goes when the last attachment does
  // (ours and the server's for each connection), even if we crash. Linux
  // lets a marked segment be attached still.
  shmctl(id, IPC_RMID, nullptr);
  if (addr == reinterpret_cast<char*>(-1)) return nullptr;
  shared_frame = SharedFrame{id, addr, width, height, ++shared_serials};
  *handle = addr;
  return reinterpret_cast<uint32_t*>(addr);  // a new segment is zeroed
}

void x11_frame_memory_release(void* handle) {
  if (!handle) return;
  // This thread's connection lets its pixmap and attachment go now;
  // others when they next present, or end (the server keeps the segment
  // until the last of them has).
  Presenter& p = presenter;
  if (p.display && p.shared && p.shm.shmaddr == handle) p.drop_image();
  if (handle == shared_frame.addr) shared_frame = SharedFrame{-1, nullptr, 0, 0, 0};
  shmdt(handle);
}

int x11_presents_in_place(const uint32_t* pixels) {
  return shared_frame.addr && pixels == reinterpret_cast<const uint32_t*>(shared_frame.addr);
}

// Attaches a small segment of ours on the overlay's connection, read-only
// or not; answers 1 when the server could.
int probe_attach(int writable) {
  XShmSegmentInfo info;
  memset(&info, 0, sizeof info);
  info.shmid = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  if (info.shmid < 0) return 0;
  info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  info.readOnly = writable ? False : True;
  int ok = 0;
  if (info.shmaddr != reinterpret_cast<char*>(-1)) {
    XSync(x11.display, False);
    x11_clear_error();
    if (XShmAttach(x11.display, &info)) {
      XSync(x11.display, False);
      if (x11_last_error() == 0) {
        ok = 1;
        XShmDetach(x11.display, &info);
        XSync(x11.display, False);
      }
    }
    x11_clear_error();
    shmdt(info.shmaddr);
  }
  shmctl(info.shmid, IPC_RMID, nullptr);
  return ok;
}

void x11_probe_shm() {
  x11.shm_usable = 0;
  x11.shm_pixmaps = 0;
  if (!XShmQueryExtension(x11.display)) return;
  // The extension may be advertised although the server cannot reach our
  // segments: attach a small one to find out. A pixmap on a segment needs
  // the server to have attached it writable (it never writes ours).
  int major = 0, minor = 0;
  Bool pixmaps = False;
  const int offered = XShmQueryVersion(x11.display, &major, &minor, &pixmaps) && pixmaps &&
                      XShmPixmapFormat(x11.display) == ZPixmap;
  // QUILLMERE_X11_SHM_PIXMAPS=0 keeps to an XShmPutImage a rectangle (to
  // compare the two on one desktop).
  const char* wanted = getenv("QUILLMERE_X11_SHM_PIXMAPS");
  if (offered && !(wanted && strcmp(wanted, "0") == 0) && probe_attach(1)) {
    x11.shm_usable = 1;
    x11.shm_pixmaps = 1;
  } else {
    x11.shm_usable = probe_attach(0);
  }
}

void x11_present_thread_end() {
  presenter.drop();
  presenter.display = nullptr;  // the UI thread's connection: closed by its owner
  presenter.visual = nullptr;
}
