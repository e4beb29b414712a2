// The frame timer's thread composing frames while the UI thread applies
// settings (a new period restarts the timer each time), resizes the
// surface, raises the highlight and stops and starts the display, with a
// stream producer filling the ring all along. Under ThreadSanitizer this
// must report nothing; every stop must leave no timer thread behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/present.h"
#include "platform/process_stats.h"
#include "platform/timer.h"
#include "render/frame_composer.h"
#include "shell/apply_settings.h"
#include "shell/display.h"
#include "shell/fake_platform.h"

namespace {

std::atomic<int> presents{0};

int count_present(WindowRef, const uint32_t*, int32_t, int32_t, int32_t, int32_t) {
  presents.fetch_add(1);
  return 1;
}

class TimerStress : public ShellFixture {};

// Polls (bounded, 2 s) until pred holds.
template <class Pred>
void wait_until(Pred pred) {
  for (int i = 0; i < 2000 && !pred(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(TimerStress, FramesRunWhileSettingsChangeAndTheDisplayStopsAndStarts) {
  platform_set_present_hook(count_present);
  std::atomic<bool> producing{true};
  std::atomic<int> published{0};
  std::thread producer([&] {
    int i = 0;
    while (producing.load()) {
      TweetSlot* s = reserve_slot();
      if (!s) {
        std::this_thread::yield();
        continue;
      }
      s->text[0] = u'a' + i % 26;
      s->text[1] = u'流';
      publish_slot(2);
      published.fetch_add(1);
      i++;
    }
  });

  // With the producer running: what every stop must come back to.
  wait_until([&] { return published.load() > 0; });
  const int threads_before = platform_thread_count();
  const char* const periods[] = {"1", "2", "3"};
  int left_behind = 0;
  for (int cycle = 0; cycle < 6; cycle++) {
    std::snprintf(config.draw_interval, sizeof config.draw_interval, "%s", "1");
    start(320 + cycle * 8, 120, true);
    for (int round = 0; round < 20; round++) {
      std::snprintf(config.draw_interval, sizeof config.draw_interval, "%s", periods[round % 3]);
      config.scroll_mode = round & 1;
      apply_settings(shell_overlay(), config);
      if (round % 5 == 0) set_overlay_size(320 + round, 100 + round);
      if (round % 7 == 0) set_highlight(round % 2 ? 0 : 50, shell_overlay());
      set_info_text(100, u"#info");
      // One frame of the new settings before the next change.
      const int before = presents.load();
      wait_until([&] { return presents.load() > before; });
    }
    stop_display();
    if (platform_thread_count() > threads_before) left_behind++;
  }
  producing.store(false);
  producer.join();
  platform_set_present_hook(nullptr);
#ifndef _WIN32
  // On Windows the multimedia timer's thread belongs to the system and
  // stays; elsewhere each timer's thread is ours and must be gone.
  EXPECT_EQ(left_behind, 0);
#else
  (void)left_behind;
#endif
  EXPECT_GT(presents.load(), 0);
  EXPECT_EQ(display_state.timer_id, 0u);
}

}  // namespace
