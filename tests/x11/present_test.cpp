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
#include <vector>

#include <X11/extensions/Xrandr.h>

#include "quillmere/linux/x11_internal.h"
#include "quillmere/linux/x11_shell.h"
#include "settings/config.h"
#include "shell/settings_values.h"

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
