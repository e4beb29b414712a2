// Frames on the overlay: the frame buffer's bytes (blue, green, red,
// alpha, premultiplied) are exactly a ZPixmap image of the 32-bit visual.
// MIT-SHM puts them without a copy through the socket; where the server
// cannot attach the segment (no shared IPC namespace) XPutImage does.
// Where it can, the frame buffer itself is a shared-memory segment
// (x11_frame_memory): the frame is composed where the server reads it, and
// a present is only XShmPutImage of the changed rectangles. The server
// reads the segment while it carries out the request; every present ends
// with XSync, so no frame is composed into it before the server is done
// with the last.
//
// Every thread that presents has its own X connection (the frame timer's
// thread opens one on first use); the UI thread uses the overlay's.
#include "quillmere/linux/x11_internal.h"

#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <pthread.h>

#include <atomic>
#include <cstring>

namespace {

struct Presenter {
  Display* display = nullptr;  // x11.display on the UI thread
  Visual* visual = nullptr;
  GC gc = nullptr;
  Window gc_window = 0;
  XImage* image = nullptr;
  XShmSegmentInfo shm;
  int shm_attached = 0;
  int shared = 0;          // the segment is the frame buffer's (shared_frame)
  uint32_t shared_serial = 0;
  int width = 0, height = 0;

  void drop_image() {
    if (!image) return;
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
    gc = nullptr;
    gc_window = 0;
  }

  ~Presenter() {
    if (display && display != x11.display) {
      drop();
      XCloseDisplay(display);
    }
    display = nullptr;
  }
};

thread_local Presenter presenter;
pthread_t ui_thread;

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
  p.shm.readOnly = True;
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
  p.shm.readOnly = True;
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

int ready_presenter(Presenter& p, int width, int height, const uint32_t* pixels) {
  if (!p.visual) {
    p.display = x11_thread_display();
    if (!p.display) return 0;
    XVisualInfo vi;
    if (!XMatchVisualInfo(p.display, DefaultScreen(p.display), 32, TrueColor, &vi)) return 0;
    p.visual = vi.visual;
  }
  if (!p.gc || p.gc_window != x11.overlay) {
    if (p.gc) XFreeGC(p.display, p.gc);
    p.gc = XCreateGC(p.display, x11.overlay, 0, nullptr);
    p.gc_window = x11.overlay;
  }
  // The frame buffer's segment, or one of this connection's own that the
  // pixels are copied into.
  const int want_shared = shared_frame.addr &&
                          pixels == reinterpret_cast<const uint32_t*>(shared_frame.addr) &&
                          shared_frame.width == width && shared_frame.height == height;
  if (p.image && p.width == width && p.height == height && p.shared == want_shared &&
      (!want_shared || p.shared_serial == shared_frame.serial)) {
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
  p.width = width;
  p.height = height;
  return 1;
}

}  // namespace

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
  const PresentRect whole = {0, 0, width, height};
  if (!rects || rect_count <= 0) {
    rects = &whole;
    rect_count = 1;
  }
  x11_clear_error();
  if (p.shm_attached) {
    for (int32_t i = 0; i < rect_count; ++i) {
      const PresentRect& r = rects[i];
      if (p.shared) {
        // Composed in place.
        XShmPutImage(p.display, x11.overlay, p.gc, p.image, r.x, r.y, r.x, r.y,
                     static_cast<unsigned>(r.width), static_cast<unsigned>(r.height), False);
        continue;
      }
      const size_t row = static_cast<size_t>(width) * 4;
      char* to = p.image->data + static_cast<size_t>(r.y) * row + static_cast<size_t>(r.x) * 4;
      const char* from = reinterpret_cast<const char*>(pixels) + (to - p.image->data);
      if (r.x == 0 && r.width == width) {
        memcpy(to, from, row * static_cast<size_t>(r.height));
      } else {
        for (int32_t k = 0; k < r.height; ++k)
          memcpy(to + k * row, from + k * row, static_cast<size_t>(r.width) * 4);
      }
      XShmPutImage(p.display, x11.overlay, p.gc, p.image, r.x, r.y, r.x, r.y,
                   static_cast<unsigned>(r.width), static_cast<unsigned>(r.height), False);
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
  // Connections that attached it detach it when they next present, or end.
  if (handle == shared_frame.addr) shared_frame = SharedFrame{-1, nullptr, 0, 0, 0};
  shmdt(handle);
}

int x11_presents_in_place(const uint32_t* pixels) {
  return shared_frame.addr && pixels == reinterpret_cast<const uint32_t*>(shared_frame.addr);
}

void x11_probe_shm() {
  x11.shm_usable = 0;
  if (!XShmQueryExtension(x11.display)) return;
  // The extension may be advertised although the server cannot reach our
  // segments: attach a small one to find out.
  XShmSegmentInfo info;
  memset(&info, 0, sizeof info);
  info.shmid = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  if (info.shmid < 0) return;
  info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  info.readOnly = True;
  if (info.shmaddr != reinterpret_cast<char*>(-1)) {
    XSync(x11.display, False);
    x11_clear_error();
    if (XShmAttach(x11.display, &info)) {
      XSync(x11.display, False);
      if (x11_last_error() == 0) {
        x11.shm_usable = 1;
        XShmDetach(x11.display, &info);
        XSync(x11.display, False);
      }
    }
    x11_clear_error();
    shmdt(info.shmaddr);
  }
  shmctl(info.shmid, IPC_RMID, nullptr);
}

void x11_present_thread_end() {
  presenter.drop();
  presenter.display = nullptr;  // the UI thread's connection: closed by its owner
  presenter.visual = nullptr;
}
