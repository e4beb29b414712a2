// Frames on the real overlay window: a private Xvfb, the overlay on its
// 32-bit visual, a frame put through MIT-SHM and through XPutImage, and the
// window's pixels read back. Linux only; not under the sanitizers (GTK's
// one-time allocations and threads are not ours to vouch for).
#include <gtest/gtest.h>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <X11/extensions/Xrandr.h>

#include "core/tweet_ring.h"
#include "quillmere/linux/x11_internal.h"
#include "quillmere/linux/x11_shell.h"
#include "render/frame_composer.h"
#include "render/frame_composer_internal.h"
#include "render/surface.h"
#include "settings/config.h"
#include "shell/settings_values.h"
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

// Entries crossing the real overlay, frame after frame presented as the
// rectangles that changed (through MIT-SHM, then through XPutImage): at
// each checkpoint the window's pixels, read back, are those of the whole
// frame composed afresh for the same moment.
TEST_F(OverlayPresent, PartialPresentsShowTheWholeFrame) {
  const int saved = x11.shm_usable;
  const int32_t w = 320, h = 120;
  const TimeMs base = 7000000;
  for (int use_shm = 1; use_shm >= 0; --use_shm) {
    SCOPED_TRACE(use_shm ? "MIT-SHM" : "XPutImage");
    if (use_shm && !saved) continue;
    x11.shm_usable = use_shm;
    start_crossing(overlay, w, h, base);
    // Composed where the server reads it, when it can.
    EXPECT_EQ(x11_presents_in_place(display_state.frame_buffer.load()->pixels), use_shm);
    TimeMs t = base;
    for (int checkpoint = 0; checkpoint < 3; ++checkpoint) {
      SCOPED_TRACE(checkpoint);
      const auto run = [&t] {
        for (int k = 0; k < 100; ++k, t += 8) frame_tick_at(overlay, t);
      };
      if (checkpoint == 1) {
        // As the frame timer does: another thread, with a connection of
        // its own (closed as the thread ends).
        std::thread timer(run);
        timer.join();
      } else {
        run();
      }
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
