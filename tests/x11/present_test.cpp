// Frames on the real overlay window: a private Xvfb, the overlay on its
// 32-bit visual, a frame put through MIT-SHM and through XPutImage, and the
// window's pixels read back. Linux only; not under the sanitizers (GTK's
// one-time allocations and threads are not ours to vouch for).
#include <gtest/gtest.h>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <X11/extensions/Xrandr.h>

#include "core/tweet_ring.h"
#include "quillmere/linux/x11_internal.h"

#include <X11/extensions/XShm.h>

#include "quillmere/linux/x11_shell.h"
#include "render/frame_composer.h"
#include "render/frame_composer_internal.h"
#include "render/surface.h"
#include "settings/config.h"
#include "shell/settings_values.h"
#include "support/counting_new.h"
#include "support/ring_helpers.h"

namespace {

pid_t xvfb_pid = 0;

// Starts Xvfb on a free display and points DISPLAY at it.
bool start_xvfb() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  xvfb_pid = fork();
  if (xvfb_pid == 0) {
    close(fds[0]);
    char fd_text[16];
    snprintf(fd_text, sizeof fd_text, "%d", fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd_text, "-screen", "0", "640x480x24", "-nolisten",
           "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char number[32] = {0};
  size_t got = 0;
  while (got < sizeof number - 1) {
    ssize_t n = read(fds[0], number + got, 1);
    if (n <= 0 || number[got] == '\n') break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  number[got] = 0;
  if (!got) return false;
  char display[40];
  snprintf(display, sizeof display, ":%s", number);
  setenv("DISPLAY", display, 1);
  return true;
}

class OverlayPresent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!start_xvfb()) return;
    int argc = 1;
    char name[] = "test_x11";
    char* args[] = {name, nullptr};
    char** argv = args;
    if (!linux_shell_init(&argc, &argv)) return;
    set_shell_platform(linux_shell_platform());
    overlay = linux_shell_platform()->create_overlay(0, 0, 64, 48);
    linux_shell_platform()->show_overlay(1);
  }
  static void TearDownTestSuite() {
    linux_shell_end();
    if (xvfb_pid > 0) {
      kill(xvfb_pid, SIGTERM);
      waitpid(xvfb_pid, nullptr, 0);
    }
  }
  void SetUp() override {
    if (!overlay) GTEST_SKIP() << "no Xvfb here";
  }

  // Presents a frame of four quarters and reads the window back.
  void check_round_trip(int use_shm) {
    const int saved = x11.shm_usable;
    if (use_shm && !saved) GTEST_SKIP() << "MIT-SHM not usable here";
    x11.shm_usable = use_shm;
    const int w = 64, h = 48;
    std::vector<uint32_t> frame(w * h);
    // Premultiplied blue, green, red, alpha in memory.
    const uint32_t colours[4] = {0xff0000ffu, 0x80008000u, 0x40404040u, 0x00000000u};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) frame[y * w + x] = colours[(y >= h / 2) * 2 + (x >= w / 2)];
    ASSERT_EQ(x11_present(overlay, frame.data(), 0, 0, w, h), 1);
    XImage* back = XGetImage(x11.display, static_cast<Window>(overlay), 0, 0, w, h, AllPlanes, ZPixmap);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->depth, 32);
    int differing = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        differing += static_cast<uint32_t>(XGetPixel(back, x, y)) != frame[y * w + x];
    EXPECT_EQ(differing, 0);
    XDestroyImage(back);
    x11.shm_usable = saved;
    x11_present(overlay, frame.data(), 0, 0, 32, 32);  // lets the image of this size go
  }

  static WindowRef overlay;
};

WindowRef OverlayPresent::overlay = 0;

// What the composer handed the window: presents of a few rectangles, of
// the whole frame, and the pixels the rectangles held.
struct PresentLog {
  int partial, whole;
  int64_t partial_pixels;
};
PresentLog present_log;

int logged_present(WindowRef window, const uint32_t* pixels, int32_t x, int32_t y, int32_t width,
                   int32_t height, const PresentRect* rects, int32_t rect_count) {
  if (rects && rect_count > 0) {
    present_log.partial++;
    for (int32_t i = 0; i < rect_count; ++i)
      present_log.partial_pixels += int64_t{rects[i].width} * rects[i].height;
  } else {
    present_log.whole++;
  }
  return x11_present_rects(window, pixels, x, y, width, height, rects, rect_count);
}

// The window's pixels against the frame buffer: how many differ.
int window_differs_from_frame(WindowRef window) {
  const FrameBuffer* f = display_state.frame_buffer.load();
  XImage* back = XGetImage(x11.display, static_cast<Window>(window), 0, 0,
                           static_cast<unsigned>(f->width), static_cast<unsigned>(f->height),
                           AllPlanes, ZPixmap);
  if (!back) return -1;
  int differing = 0;
  for (int y = 0; y < f->height; ++y)
    for (int x = 0; x < f->width; ++x)
      differing += static_cast<uint32_t>(XGetPixel(back, x, y)) != f->pixels[y * f->width + x];
  XDestroyImage(back);
  return differing;
}

// Eight entries crossing a w x h overlay from `base`, the overlay's frames
// logged.
void start_crossing(WindowRef overlay, int32_t w, int32_t h, TimeMs base) {
  reset_frame_composer();
  reset_tweet_ring();
  display_state.text_rgb[0] = 250, display_state.text_rgb[1] = 240, display_state.text_rgb[2] = 30;
  display_state.edge_rgb[0] = display_state.edge_rgb[1] = display_state.edge_rgb[2] = 0;
  display_state.text_alpha = 230;
  display_state.back_alpha = 1;
  display_state.scroll_time = 2000;
  display_state.scroll_mode = 1;
  display_state.hide_over = 0;
  make_font("MS UI Gothic", 20, 1);
  ASSERT_EQ(create_surface(overlay, w, h), 1);
  set_presenting(1);
  platform_set_present_rects_hook(logged_present);
  present_log = PresentLog{};
  const char16_t* const texts[] = {u"流れるコメント moving", u"second line, 二つ目", u"wwwwww 草",
                                   u"the fourth entry here"};
  ASSERT_TRUE(publish_arrivals(texts, 4, 8, base, 150));
}

void end_crossing() {
  platform_set_present_rects_hook(x11_present_rects);
  destroy_surface();
  reset_tweet_ring();
  reset_frame_composer();
}

// The ways a present can go out, best first: a copy from a pixmap on the
// shared segment, an XShmPutImage a rectangle (the server makes no shared
// pixmaps), XPutImage (no MIT-SHM).
struct PresentWay {
  const char* name;
  int shm, pixmaps, path;
};
const PresentWay present_ways[] = {
    {"pixmap", 1, 1, X11_PRESENT_SHM_PIXMAP},
    {"XShmPutImage", 1, 0, X11_PRESENT_SHM_IMAGE},
    {"XPutImage", 0, 0, X11_PRESENT_PUT_IMAGE},
};

// Sets the switches for a way; 0 when the server cannot go that way.
int use_way(const PresentWay& way, int saved_shm, int saved_pixmaps) {
  if ((way.shm && !saved_shm) || (way.pixmaps && !saved_pixmaps)) return 0;
  x11.shm_usable = way.shm;
  x11.shm_pixmaps = way.pixmaps;
  return 1;
}

// Entries crossing the real overlay, frame after frame presented as the
// rectangles that changed (each way a present can go): at each checkpoint
// the window's pixels, read back, are those of the whole frame composed
// afresh for the same moment, and the presents went the way asked, on
// the frame thread's connection too.
TEST_F(OverlayPresent, PartialPresentsShowTheWholeFrame) {
  const int saved = x11.shm_usable, saved_pixmaps = x11.shm_pixmaps;
  const int32_t w = 320, h = 120;
  const TimeMs base = 7000000;
  for (const PresentWay& way : present_ways) {
    SCOPED_TRACE(way.name);
    if (!use_way(way, saved, saved_pixmaps)) continue;
    start_crossing(overlay, w, h, base);
    // Composed where the server reads it, when it can.
    EXPECT_EQ(x11_presents_in_place(display_state.frame_buffer.load()->pixels), way.shm);
    TimeMs t = base;
    for (int checkpoint = 0; checkpoint < 3; ++checkpoint) {
      SCOPED_TRACE(checkpoint);
      int64_t went_that_way = 0;
      const auto run = [&t, &went_that_way, &way] {
        const int64_t before = x11_presents_by(way.path);
        for (int k = 0; k < 100; ++k, t += 8) frame_tick_at(overlay, t);
        went_that_way = x11_presents_by(way.path) - before;
      };
      if (checkpoint == 1) {
        // As the frame timer does: another thread, with a connection of
        // its own (closed as the thread ends).
        std::thread timer(run);
        timer.join();
      } else {
        run();
      }
      EXPECT_GT(went_that_way, 90);
      const int presented_differs = window_differs_from_frame(overlay);
      forget_presented_frame();
      compose_frame(t - 8);  // the last moment again, composed whole
      EXPECT_EQ(presented_differs, 0);
      EXPECT_EQ(window_differs_from_frame(overlay), 0);
      int text = 0;  // pixels of text (the background's alpha is 1)
      const FrameBuffer* f = display_state.frame_buffer.load();
      for (int i = 0; i < w * h; ++i) text += (f->pixels[i] >> 24) > 1;
      EXPECT_GT(text, 500);
    }
    // Most frames went out as rectangles, and far less than whole frames.
    EXPECT_GT(present_log.partial, 250);
    EXPECT_LT(present_log.partial_pixels, int64_t{present_log.partial} * w * h * 3 / 4);
    end_crossing();
  }
  x11.shm_usable = saved;
  x11.shm_pixmaps = saved_pixmaps;
}

// Lists of rectangles for a 480 x 240 frame, as a composer may hand them.
struct RectCase {
  const char* name;
  std::vector<PresentRect> rects;
};

// Small cells in rows (4, 8 or 16 pixels wide, 2 or 4 high by the
// row), five of eight taken (a fixed pseudo-random pick): the first `want`
// of them, fewer if the frame runs out.
std::vector<PresentRect> scattered_cells(int want, int32_t w, int32_t h) {
  std::vector<PresentRect> out;
  uint32_t seed = 12345;
  for (int32_t y = 0, row = 0; y < h && static_cast<int>(out.size()) < want; ++row) {
    const int32_t ch = row % 3 == 2 ? 4 : 2;
    const int32_t height = y + ch <= h ? ch : h - y;
    for (int32_t x = 0; x < w && static_cast<int>(out.size()) < want;) {
      seed = seed * 1103515245u + 12345u;
      const int32_t cw = 4 << ((seed >> 16) % 3);
      const int32_t width = x + cw <= w ? cw : w - x;
      if ((seed >> 20) % 8 < 5) out.push_back(PresentRect{x, y, width, height});
      x += width;
    }
    y += height;
  }
  return out;
}

std::vector<RectCase> rect_cases(int32_t w, int32_t h) {
  std::vector<RectCase> cases;
  cases.push_back({"one rectangle", {{37, 21, 101, 57}}});
  cases.push_back({"the whole frame as one rectangle", {{0, 0, w, h}}});
  cases.push_back({"1001 small cells", scattered_cells(1001, w, h)});
  cases.push_back({"more cells than one request carries", scattered_cells(100000, w, h)});
  // Touching left to right in one band, and bands touching top to bottom.
  cases.push_back({"adjacent",
                   {{10, 10, 20, 8}, {30, 10, 5, 8}, {35, 10, 40, 8}, {10, 18, 65, 3},
                    {0, 21, 320, 1}, {100, 22, 1, 1}, {101, 22, 1, 1}}});
  // Joined down several rows beside ones a row high (not banded), as the
  // tile map's rectangles come.
  cases.push_back({"tall beside short",
                   {{0, 0, 32, 48}, {64, 0, 32, 16}, {64, 16, 64, 16}, {200, 16, 32, 80}, {0, 96, 320, 16}}});
  // Out of order and overlapping.
  cases.push_back({"unsorted, overlapping",
                   {{200, 200, 50, 30}, {10, 10, 30, 30}, {20, 20, 30, 30}, {150, 5, 3, 200}, {0, 100, 320, 2}}});
  // Every edge and corner of the frame.
  cases.push_back({"the frame's edges",
                   {{0, 0, 1, 1}, {w - 1, 0, 1, 1}, {0, h - 1, 1, 1}, {w - 1, h - 1, 1, 1}, {0, 0, w, 2},
                    {0, h - 3, w, 3}, {0, 5, 4, h - 10}, {w - 7, 5, 7, h - 10}, {150, h - 1, 20, 1}}});
  // More rectangles than a present makes boxes of (16384): single pixels,
  // one in five.
  std::vector<PresentRect> pixels;
  for (int32_t i = 0; i < w * h; i += 5) pixels.push_back(PresentRect{i % w, i / w, 1, 1});
  cases.push_back({"more rectangles than a present makes boxes of", pixels});
  // More than one request's clip list (2048) in the second.
  EXPECT_EQ(cases[2].rects.size(), 1001u);
  EXPECT_GT(cases[3].rects.size(), 2048u);
  EXPECT_GT(cases.back().rects.size(), 16384u);
  return cases;
}

// Every case, each way a present can go, on this thread's connection and
// on one of another thread's: the frame's segment holds frame A, shown
// whole; then frame B is written into it inside the case's rectangles
// (the frame keeps A elsewhere, as a composed frame keeps what did not
// change) and only they are presented. The window, read back, is that
// frame exactly: B inside them, A everywhere else, whatever boxes the
// present made of them.
TEST_F(OverlayPresent, ManyIrregularRectanglesShowExactlyTheirPixels) {
  const int saved = x11.shm_usable, saved_pixmaps = x11.shm_pixmaps;
  const int32_t w = 480, h = 240;
  for (const PresentWay& way : present_ways) {
    SCOPED_TRACE(way.name);
    if (!use_way(way, saved, saved_pixmaps)) continue;
    void* handle = nullptr;
    uint32_t* segment = x11_frame_memory(w, h, &handle);
    std::vector<uint32_t> own(static_cast<size_t>(w) * h);
    uint32_t* frame = segment ? segment : own.data();
    ASSERT_EQ(segment != nullptr, way.shm);
    for (const RectCase& c : rect_cases(w, h)) {
      for (int on_thread = 0; on_thread < 2; ++on_thread) {
        SCOPED_TRACE(::testing::Message() << c.name << (on_thread ? ", another thread" : "")
                                          << ", " << c.rects.size() << " rectangles");
        std::vector<uint8_t> inside(static_cast<size_t>(w) * h, 0);
        for (const PresentRect& r : c.rects)
          for (int32_t y = r.y; y < r.y + r.height; ++y)
            for (int32_t x = r.x; x < r.x + r.width; ++x) inside[y * w + x] = 1;
        const auto frame_a = [](int32_t x, int32_t y) {
          return 0xff000000u | static_cast<uint32_t>(x * 3 + y * 5) << 8 | static_cast<uint32_t>(y & 0xff);
        };
        const auto frame_b = [](int32_t x, int32_t y) {
          return 0x80000000u | static_cast<uint32_t>((x ^ y) & 0x7f) << 16 | static_cast<uint32_t>(x & 0x7f);
        };
        int ok_a = 0, ok_b = 0;
        int64_t went_that_way = 0;
        const auto present = [&] {
          for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) frame[y * w + x] = frame_a(x, y);
          ok_a = x11_present(overlay, frame, 0, 0, w, h);
          for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
              if (inside[y * w + x]) frame[y * w + x] = frame_b(x, y);
          const int64_t before = x11_presents_by(way.path);
          ok_b = x11_present_rects(overlay, frame, 0, 0, w, h, c.rects.data(),
                                   static_cast<int32_t>(c.rects.size()));
          went_that_way = x11_presents_by(way.path) - before;
        };
        if (on_thread) {
          std::thread other(present);
          other.join();
        } else {
          present();
        }
        ASSERT_EQ(ok_a, 1);
        ASSERT_EQ(ok_b, 1);
        EXPECT_EQ(went_that_way, 1);
        XImage* back = XGetImage(x11.display, static_cast<Window>(overlay), 0, 0, w, h, AllPlanes, ZPixmap);
        ASSERT_NE(back, nullptr);
        int differing = 0;
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) {
            const uint32_t want = inside[y * w + x] ? frame_b(x, y) : frame_a(x, y);
            differing += static_cast<uint32_t>(XGetPixel(back, x, y)) != want;
          }
        XDestroyImage(back);
        EXPECT_EQ(differing, 0);
      }
    }
    x11_present(overlay, frame, 0, 0, 32, 32);  // lets the segment go on this connection
    x11_frame_memory_release(handle);
  }
  x11.shm_usable = saved;
  x11.shm_pixmaps = saved_pixmaps;
}

// A frame in ordinary memory goes out through a segment of each
// connection's own, which holds what that connection last copied in. When
// another connection presented meanwhile, this one's segment is stale
// beyond the rectangles, and a box around them must not show it: frame A
// whole here, frame B whole from another thread, then C (B with new pixels
// in two rectangles a gap apart, which one box takes) here. The window
// shows C exactly.
TEST_F(OverlayPresent, AConnectionsOwnSegmentStaleBesideTheRectanglesIsNotShown) {
  const int saved = x11.shm_usable, saved_pixmaps = x11.shm_pixmaps;
  const int32_t w = 480, h = 240;
  const std::vector<PresentRect> rects = {{10, 10, 20, 8}, {130, 10, 20, 8}, {300, 100, 8, 8}};
  int ran = 0;
  for (const PresentWay& way : present_ways) {
    if (!way.shm) continue;
    SCOPED_TRACE(way.name);
    if (!use_way(way, saved, saved_pixmaps)) continue;
    ran++;
    std::vector<uint32_t> frame(static_cast<size_t>(w) * h);
    const auto fill = [&](uint32_t base) {
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          frame[y * w + x] = base | static_cast<uint32_t>((x * 7 + y * 3) & 0xff);
    };
    fill(0xff102000u);  // A
    ASSERT_EQ(x11_present(overlay, frame.data(), 0, 0, w, h), 1);
    fill(0xff405000u);  // B
    int ok_b = 0;
    std::thread other([&] { ok_b = x11_present(overlay, frame.data(), 0, 0, w, h); });
    other.join();
    ASSERT_EQ(ok_b, 1);
    std::vector<uint8_t> inside(static_cast<size_t>(w) * h, 0);
    for (const PresentRect& r : rects)
      for (int32_t y = r.y; y < r.y + r.height; ++y)
        for (int32_t x = r.x; x < r.x + r.width; ++x) {
          inside[y * w + x] = 1;
          frame[y * w + x] = 0xff00ff00u;  // C
        }
    const int64_t before = x11_presents_by(way.path);
    ASSERT_EQ(x11_present_rects(overlay, frame.data(), 0, 0, w, h, rects.data(),
                                static_cast<int32_t>(rects.size())),
              1);
    EXPECT_EQ(x11_presents_by(way.path) - before, 1);
    XImage* back = XGetImage(x11.display, static_cast<Window>(overlay), 0, 0, w, h, AllPlanes, ZPixmap);
    ASSERT_NE(back, nullptr);
    int differing = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) differing += static_cast<uint32_t>(XGetPixel(back, x, y)) != frame[y * w + x];
    XDestroyImage(back);
    EXPECT_EQ(differing, 0);
    x11_present(overlay, frame.data(), 0, 0, 32, 32);  // lets this size's segment go
  }
  x11.shm_usable = saved;
  x11.shm_pixmaps = saved_pixmaps;
  if (!ran) GTEST_SKIP() << "MIT-SHM not usable here";
}

// Presents of many rectangles on the frame thread's connection, once
// warm: nothing allocated on our side or in Xlib (operator new, and the
// heap in use), and no event left waiting on a connection that never reads
// its events (a copy's NoExpose would be).
TEST_F(OverlayPresent, ClippedPresentsAllocateNothingAndLeaveNoEvents) {
  if (!x11.shm_usable || !x11.shm_pixmaps) GTEST_SKIP() << "no shared pixmaps here";
  const int32_t w = 480, h = 240;
  void* handle = nullptr;
  uint32_t* frame = x11_frame_memory(w, h, &handle);
  ASSERT_NE(frame, nullptr);
  const std::vector<PresentRect> rects = scattered_cells(3000, w, h);
  long news = -1;
  long long heap_growth = -1;
  int queued = -1, presented = 0;
  std::thread timer([&] {
    const auto present = [&] {
      presented += x11_present_rects(overlay, frame, 0, 0, w, h, rects.data(),
                                     static_cast<int32_t>(rects.size()));
    };
    for (int k = 0; k < 5; ++k) present();
    const long before = operator_new_count().load();
    const size_t heap_before = heap_in_use();
    for (int k = 0; k < 200; ++k) {
      frame[k] ^= 0x01010101u;
      present();
    }
    news = operator_new_count().load() - before;
    heap_growth = static_cast<long long>(heap_in_use()) - static_cast<long long>(heap_before);
    queued = QLength(x11_thread_display());
  });
  timer.join();
  EXPECT_EQ(presented, 205);
  EXPECT_EQ(news, 0);
  EXPECT_LE(heap_growth, 0);
  EXPECT_EQ(queued, 0);
  x11_frame_memory_release(handle);
}

// The probe takes shared pixmaps exactly where the server offers them
// (as ZPixmap) and can attach our segments for them.
TEST_F(OverlayPresent, SharedPixmapsAreUsedWhereTheServerOffersThem) {
  int major = 0, minor = 0;
  Bool pixmaps = False;
  const int offered = XShmQueryVersion(x11.display, &major, &minor, &pixmaps) && pixmaps &&
                      XShmPixmapFormat(x11.display) == ZPixmap;
  EXPECT_EQ(x11.shm_pixmaps, offered && x11.shm_usable);
}

// The orderings a clip list is declared with: what the rectangles truly
// have (a wrong YXBanded would be taken on trust, or refused).
TEST(ClipOrdering, DeclaredAsTheRectanglesAre) {
  const struct {
    std::vector<PresentRect> rects;
    int ordering;
  } cases[] = {
      {{}, YXBanded},
      {{{5, 5, 10, 10}}, YXBanded},
      {{{0, 0, 8, 4}, {8, 0, 16, 4}, {40, 0, 8, 4}, {0, 4, 32, 4}}, YXBanded},  // touching
      {{{0, 0, 8, 4}, {20, 0, 8, 8}}, YXSorted},                               // heights differ
      {{{0, 0, 8, 8}, {0, 4, 8, 4}}, YXSorted},                                // bands overlap
      {{{0, 0, 10, 4}, {5, 0, 10, 4}}, YXSorted},                              // overlap in a band
      {{{0, 0, 32, 48}, {64, 0, 32, 16}, {64, 16, 64, 16}}, YXSorted},         // tile map's kind
      {{{20, 0, 8, 4}, {0, 0, 8, 4}}, YSorted},
      {{{0, 4, 8, 4}, {0, 0, 8, 4}}, Unsorted},
  };
  for (const auto& c : cases)
    EXPECT_EQ(x11_rect_ordering(c.rects.data(), static_cast<int32_t>(c.rects.size())), c.ordering)
        << c.rects.size();
}

// What a box list must be for the rectangles it was made of: every
// pixel of them (inside the frame) in exactly one box, no box outside the
// frame, the boxes in X's YXBanded order, and none wider than it must be:
// a box's left and right columns hold pixels of the rectangles, and so do
// the top and bottom rows of each band (the boxes of one top and height).
void expect_boxes_hold(const std::vector<PresentRect>& rects, const std::vector<PresentRect>& boxes,
                       int32_t w, int32_t h) {
  std::vector<uint8_t> covered(static_cast<size_t>(w) * h, 0), wanted(covered.size(), 0);
  for (const PresentRect& r : rects)
    for (int32_t y = std::max(r.y, 0); y < std::min(r.y + r.height, h); ++y)
      for (int32_t x = std::max(r.x, 0); x < std::min(r.x + r.width, w); ++x) wanted[y * w + x] = 1;
  int outside = 0, twice = 0, too_wide = 0, too_tall = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const PresentRect& b = boxes[i];
    if (b.x < 0 || b.y < 0 || b.width <= 0 || b.height <= 0 || b.x + b.width > w ||
        b.y + b.height > h) {
      ++outside;
      continue;
    }
    int left = 0, right = 0;
    for (int32_t y = b.y; y < b.y + b.height; ++y)
      for (int32_t x = b.x; x < b.x + b.width; ++x) {
        twice += covered[y * w + x]++ > 0;
        left |= wanted[y * w + x] && x == b.x;
        right |= wanted[y * w + x] && x == b.x + b.width - 1;
      }
    too_wide += !(left && right);
    if (i > 0 && boxes[i - 1].y == b.y && boxes[i - 1].height == b.height) continue;
    int top = 0, bottom = 0;  // the band's first box: its rows across the band
    for (size_t k = i; k < boxes.size() && boxes[k].y == b.y && boxes[k].height == b.height; ++k)
      for (int32_t x = boxes[k].x; x < boxes[k].x + boxes[k].width; ++x) {
        top |= wanted[b.y * w + x];
        bottom |= wanted[(b.y + b.height - 1) * w + x];
      }
    too_tall += !(top && bottom);
  }
  int missed = 0;
  for (size_t i = 0; i < wanted.size(); ++i) missed += wanted[i] && !covered[i];
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(missed, 0);
  EXPECT_EQ(too_wide, 0);
  EXPECT_EQ(too_tall, 0);
  EXPECT_EQ(x11_rect_ordering(boxes.data(), static_cast<int32_t>(boxes.size())), YXBanded);
}

// The boxes a present copies: bands of rows joined across small gaps,
// runs of columns in each joined across small gaps; what they hold.
TEST(PresentBoxes, BandsAndRunsAcrossSmallGaps) {
  const int32_t w = 480, h = 240;
  const struct {
    const char* name;
    std::vector<PresentRect> rects;
    int32_t row_gap, column_gap;
    std::vector<PresentRect> boxes;  // empty: only what any box list must be
    int32_t count;                   // -1: as many as `boxes`
  } cases[] = {
      {"none", {}, 8, 64, {}, 0},
      {"one", {{37, 21, 101, 57}}, 8, 64, {{37, 21, 101, 57}}, -1},
      {"a gap of columns bridged", {{0, 0, 16, 4}, {80, 0, 16, 4}}, 8, 64, {{0, 0, 96, 4}}, -1},
      {"a wider gap of columns kept", {{0, 0, 16, 4}, {81, 0, 16, 4}}, 8, 64,
       {{0, 0, 16, 4}, {81, 0, 16, 4}}, -1},
      {"a gap of rows bridged, the columns of both", {{0, 0, 16, 4}, {32, 12, 16, 4}}, 8, 64,
       {{0, 0, 48, 16}}, -1},
      {"a wider gap of rows: bands of their own", {{0, 0, 16, 4}, {32, 13, 16, 4}}, 8, 64,
       {{0, 0, 16, 4}, {32, 13, 16, 4}}, -1},
      {"touching, no gaps bridged", {{0, 0, 16, 4}, {16, 0, 16, 4}, {0, 4, 32, 4}, {60, 4, 8, 4}}, 0, 0,
       {{0, 0, 32, 8}, {60, 0, 8, 8}}, -1},
      {"boxes filling three quarters of the box around them: that box",
       {{0, 0, 100, 10}, {0, 12, 100, 12}, {0, 30, 100, 10}}, 0, 0, {{0, 0, 100, 40}}, -1},
      {"boxes filling less: kept", {{0, 0, 100, 10}, {0, 12, 100, 12}, {0, 40, 100, 10}}, 0, 0,
       {{0, 0, 100, 10}, {0, 12, 100, 12}, {0, 40, 100, 10}}, -1},
      {"a tall one joins the rows beside it",
       {{0, 0, 8, 200}, {300, 10, 16, 4}, {300, 150, 16, 4}}, 8, 64,
       {{0, 0, 8, 200}, {300, 0, 16, 200}}, -1},
      {"unsorted and overlapping",
       {{200, 200, 50, 30}, {10, 10, 30, 30}, {20, 20, 30, 30}, {150, 5, 3, 200}, {0, 100, 320, 2}},
       0, 0, {{0, 5, 320, 225}}, -1},
      {"outside the frame cut off, empty and outside ones dropped",
       {{-10, -5, 20, 10}, {470, 230, 50, 50}, {100, 100, 0, 5}, {500, 10, 5, 5}, {5, 300, 5, 5}},
       0, 0, {{0, 0, 10, 5}, {470, 230, 10, 10}}, -1},
      {"1001 small cells", scattered_cells(1001, w, h), 8, 64, {}, -1},
      {"cells, nothing bridged", scattered_cells(1001, w, h), 0, 0, {}, -1},
      {"cells, everything bridged", scattered_cells(100000, w, h), 1000, 1000, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PresentRect> boxes = c.rects;
    const int32_t n = x11_present_boxes(boxes.data(), static_cast<int32_t>(boxes.size()), w, h,
                                        c.row_gap, c.column_gap);
    ASSERT_GE(n, 0);
    ASSERT_LE(n, static_cast<int32_t>(c.rects.size()));
    boxes.resize(static_cast<size_t>(n));
    if (c.count >= 0) {
      EXPECT_EQ(n, c.count);
    }
    if (!c.boxes.empty()) {
      ASSERT_EQ(boxes.size(), c.boxes.size());
      for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].x, c.boxes[i].x) << i;
        EXPECT_EQ(boxes[i].y, c.boxes[i].y) << i;
        EXPECT_EQ(boxes[i].width, c.boxes[i].width) << i;
        EXPECT_EQ(boxes[i].height, c.boxes[i].height) << i;
      }
    }
    expect_boxes_hold(c.rects, boxes, w, h);
  }
}

// The window loses what it showed (here: painted over, then an exposure
// asked of the server, as uncovering it does without a compositor): the
// next frame presents the whole frame although nothing in it changed.
TEST_F(OverlayPresent, AnExposedOverlayGetsTheWholeFrameAgain) {
  const int32_t w = 320, h = 120;
  const TimeMs base = 7000000;
  start_crossing(overlay, w, h, base);
  TimeMs t = base;
  for (int k = 0; k < 30; ++k, t += 8) frame_tick_at(overlay, t);
  // The window's own news first (the size the frame gave it).
  XSync(x11.display, False);
  x11_handle_pending_events();
  if (display_state.frame_buffer.load()->width != w) GTEST_SKIP() << "the overlay took another size";
  for (int k = 0; k < 30; ++k, t += 8) frame_tick_at(overlay, t);
  ASSERT_EQ(window_differs_from_frame(overlay), 0);
  const Window win = static_cast<Window>(overlay);
  GC gc = XCreateGC(x11.display, win, 0, nullptr);
  XSetForeground(x11.display, gc, 0xff00ff00ul);
  XFillRectangle(x11.display, win, gc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFreeGC(x11.display, gc);
  XClearArea(x11.display, win, 0, 0, 0, 0, True);  // background None: only the exposure
  XSync(x11.display, False);
  ASSERT_GT(window_differs_from_frame(overlay), 0);
  x11_handle_pending_events();  // the shell takes the exposure
  const int whole_before = present_log.whole;
  frame_tick_at(overlay, t - 8);  // the last moment again: nothing changed
  EXPECT_EQ(present_log.whole, whole_before + 1);
  EXPECT_EQ(window_differs_from_frame(overlay), 0);
  end_crossing();
}

TEST_F(OverlayPresent, SharedMemoryFrameArrivesUnchanged) { check_round_trip(1); }

TEST_F(OverlayPresent, PutImageFrameArrivesUnchanged) { check_round_trip(0); }

// The overlay's monitor's rate through the CRTC's mode, against the rate
// the older RandR request reports for the screen (whole hertz).
TEST_F(OverlayPresent, TheRefreshRateIsTheRandRRateOfTheOverlaysMonitor) {
  const int32_t mhz = linux_shell_platform()->refresh_rate_mhz();
  XRRScreenConfiguration* sc = XRRGetScreenInfo(x11.display, x11.root);
  ASSERT_NE(sc, nullptr);
  const short hz = XRRConfigCurrentRate(sc);
  XRRFreeScreenConfigInfo(sc);
  // Xvfb's one mode has no timings: no rate (0) either way.
  if (hz == 0) {
    EXPECT_EQ(mhz, 0);
  } else {
    EXPECT_GE(mhz, hz * 1000 - 1000);
    EXPECT_LE(mhz, hz * 1000 + 1000);
  }
  // Settings with draw_interval 0 take their period from it (17 ms, 60 Hz,
  // when the server knows no rate).
  Config c;
  config_set_defaults(c);
  std::snprintf(c.draw_interval, sizeof c.draw_interval, "%s", "0");
  apply_settings_values(c);
  EXPECT_EQ(display_state.draw_interval, refresh_period_ms(mhz));
  EXPECT_EQ(display_state.draw_interval, hz ? (1000 + hz / 2) / hz : 17);
}

TEST(RandRModes, RatesFromTheModesTimings) {
  const struct {
    uint64_t clock;
    uint32_t h, v;
    uint64_t flags;
    int32_t mhz;
  } cases[] = {
      {148500000, 2200, 1125, 0, 60000},                 // 1920x1080 at 60 Hz
      {148351648, 2200, 1125, 0, 59940},                 // the same at 59.94 Hz
      {74250000, 2200, 1125, RR_Interlace, 60000},       // 1080i: 60 fields a second
      {25175000, 800, 525, 0, 59940},                    // 640x480 at 59.94 Hz
      {12587500, 800, 525, RR_DoubleScan, 14985},        // every line twice
      {533250000, 2080, 1474, 0, 173928},                // a fast 1440p monitor
      {0, 0, 0, 0, 0},                                   // Xvfb's: no timings
      {148500000, 0, 1125, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(x11_mode_rate_mhz(c.clock, c.h, c.v, c.flags), c.mhz) << c.clock;
}

// Which monitor's rate the overlay takes, among several CRTCs: the one
// that shows most of it, whatever the order the server lists them in.
TEST(RandRModes, TheRateIsTheMonitorsThatShowsMostOfTheOverlay) {
  // Three monitors side by side: 1920 wide at 60 Hz, 2560 at 144 Hz, 1920
  // at 75 Hz; a fourth, lit but without timings, beneath the first.
  const CrtcRate left = {{0, 0, 1920, 1080}, 60000};
  const CrtcRate middle = {{1920, 0, 4480, 1440}, 144000};
  const CrtcRate right = {{4480, 0, 6400, 1080}, 75000};
  const CrtcRate untimed = {{0, 1080, 1920, 2160}, 0};
  const struct {
    const char* what;
    ScreenRect overlay;
    CrtcRate crtcs[4];
    int32_t count;
    int32_t mhz;
  } cases[] = {
      {"wholly on the second", {2000, 100, 3000, 600}, {left, middle, right}, 3, 144000},
      {"mostly on the second, listed last", {1800, 0, 2900, 500}, {left, right, middle}, 3, 144000},
      {"mostly on the first", {1000, 0, 2100, 500}, {middle, left, right}, 3, 60000},
      {"across three, most on the middle one", {1900, 0, 5000, 100}, {left, middle, right}, 3, 144000},
      {"halves of two: the first listed", {1420, 0, 2420, 100}, {left, middle}, 2, 60000},
      {"halves of two, listed the other way", {1420, 0, 2420, 100}, {middle, left}, 2, 144000},
      {"off every monitor: the first with a rate", {7000, 0, 7100, 100}, {untimed, right, middle}, 3, 75000},
      {"on one without timings: the rated one beside", {0, 1000, 1000, 2000}, {untimed, left}, 2, 60000},
      {"only untimed monitors", {0, 0, 100, 100}, {untimed}, 1, 0},
      {"no monitor", {0, 0, 100, 100}, {}, 0, 0},
      {"an empty overlay: the first with a rate", {500, 500, 500, 500}, {middle, left}, 2, 144000},
  };
  for (const auto& c : cases) EXPECT_EQ(x11_pick_refresh_rate(c.overlay, c.crtcs, c.count), c.mhz) << c.what;
}

TEST_F(OverlayPresent, OverlayIsOnA32BitVisualAndAbove) {
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(x11.display, static_cast<Window>(overlay), &a));
  EXPECT_EQ(a.depth, 32);
  EXPECT_EQ(a.bit_gravity, NorthWestGravity);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(x11.display, static_cast<Window>(overlay), x11.net_wm_state, 0, 8,
                               False, XA_ATOM, &type, &format, &n, &after, &data),
            Success);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(reinterpret_cast<Atom*>(data)[0], x11.net_wm_state_above);
  XFree(data);
}

}  // namespace

#endif
