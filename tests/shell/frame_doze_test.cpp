// The frame timer dozes while nothing on the overlay moves: what keeps it
// awake (entries, timed texts, the highlight, a waiting post, a followed
// window, a list that slides), how seldom an idle display ticks, and that
// an entry published by another thread while it dozes is drawn and
// presented at once, not at the end of the doze, and in the list slides in
// rather than jumping to the top.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "moderation/queue.h"
#include "platform/present.h"
#include "platform/timer.h"
#include "render/frame_composer.h"
#include "render/frame_composer_internal.h"
#include "shell/overlay.h"
#include "shell/display.h"
#include "shell/fake_platform.h"
#include "shell/frame_timing.h"

namespace {

std::atomic<int> presents{0};
int count_present(WindowRef, const uint32_t*, int32_t, int32_t, int32_t, int32_t) {
  presents.fetch_add(1);
  return 1;
}

void publish(const char16_t* text) {
  TweetSlot* s = reserve_slot();
  ASSERT_NE(s, nullptr);
  int n = 0;
  for (; text[n]; n++) s->text[n] = text[n];
  publish_slot(n);
}

class FrameDoze : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    presents.store(0);
    platform_set_present_hook(count_present);
    moderation_queue_reset();
    moderation_set_modes(0, 0);
    moderation_set_paused(0);
  }
  void TearDown() override {
    if (display_lock_created()) stop_display();
    platform_set_present_hook(nullptr);
    moderation_set_modes(0, 0);
    moderation_queue_reset();
    ShellFixture::TearDown();
  }
  int still() {
    DisplayLockHold hold;
    return display_is_still(now_ms());
  }
};

TEST_F(FrameDoze, WhatKeepsTheOverlayMoving) {
  config.scroll_mode = 1;
  start(320, 120);
  EXPECT_EQ(still(), 1) << "a bare overlay";

  publish(u"an entry");
  EXPECT_EQ(still(), 0) << "an entry in the ring";
  {
    DisplayLockHold hold;
    clear_ring();
  }
  EXPECT_EQ(still(), 1);

  const struct {
    const char* what;
    void (*make)();
    void (*undo)();
  } cases[] = {
      {"a followed window", [] { display_state.follow_target = 77; },
       [] { display_state.follow_target = 0; }},
      {"a fading highlight",
       [] {
         display_state.highlight_duration = 500;
         display_state.highlight_since = now_ms();
       },
       [] { display_state.highlight_duration = 1; }},
      {"a pinned highlight", [] { pin_highlight(1, 0); }, [] { pin_highlight(0, 0); display_state.highlight_duration = 1; }},
      {"an info text", [] { set_info_text(2000, u"#info"); }, [] { display_state.info_duration = 1; }},
      {"a status line", [] { set_status(STATUS_CONNECTING, 2000); }, [] { set_status(0, 0); }},
      {"a post waiting for its delay",
       [] {
         moderation_set_modes(0, 5000);
         ring_producer_take();
         TweetSlot* s = reserve_slot();
         s->text[0] = u'a';
         s->author[0] = 0;
         moderation_admit(s, 1, now_ms());
         ring_producer_give();
       },
       [] {
         moderation_set_modes(0, 0);
         moderation_queue_reset();
       }},
  };
  for (const auto& c : cases) {
    {
      DisplayLockHold hold;
      c.make();
    }
    EXPECT_EQ(still(), 0) << c.what;
    {
      DisplayLockHold hold;
      c.undo();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // what faded has gone
    EXPECT_EQ(still(), 1) << "after " << c.what;
  }
  // A post that waits in approval mode waits for the moderator, not for time.
  moderation_set_modes(1, 0);
  ring_producer_take();
  TweetSlot* s = reserve_slot();
  s->text[0] = u'a';
  s->author[0] = 0;
  moderation_admit(s, 1, now_ms());
  ring_producer_give();
  EXPECT_EQ(still(), 0) << "the pump has not taken it in";
  {
    DisplayLockHold hold;
    moderation_pump(now_ms());
  }
  EXPECT_EQ(still(), 1) << "waiting for approval";
}

// The list stands still once its newest entry is at the top, and then
// dozes like a bare overlay, its entries shown.
TEST_F(FrameDoze, TheListIsStillOnceItRests) {
  config.scroll_mode = 0;
  std::snprintf(config.draw_interval, sizeof config.draw_interval, "%s", "8");
  start(320, 120);
  EXPECT_EQ(still(), 1) << "an empty list";

  TimeMs t = now_ms();
  frame_tick_at(shell_overlay(), t);
  publish(u"first");
  EXPECT_EQ(still(), 0) << "an entry not laid out yet";
  frame_tick_at(shell_overlay(), t += 8);
  EXPECT_EQ(still(), 0) << "the entry waits above the top edge";
  int frames = 0;
  for (; frames < 1000 && !still(); frames++) frame_tick_at(shell_overlay(), t += 8);
  EXPECT_EQ(still(), 1) << "the entry never came to rest";
  EXPECT_GT(frames, 5) << "the list slid in";
  {
    DisplayLockHold hold;
    TweetSlot* s = ring_walk_slot(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->position, 0);
    EXPECT_GT(s->text_width, 0);
  }

  // A finished entry at the head of the ring is released by the next
  // frame; behind one still shown it waits for that one, frames or not.
  {
    DisplayLockHold hold;
    ring_walk_slot(0)->text_width = 0;
  }
  EXPECT_EQ(still(), 0) << "a finished entry to release";
  frame_tick_at(shell_overlay(), t += 8);
  EXPECT_EQ(still(), 1);
  publish(u"second");
  publish(u"third");
  for (frames = 0; frames < 1000 && !still(); frames++) frame_tick_at(shell_overlay(), t += 8);
  ASSERT_EQ(still(), 1);
  {
    DisplayLockHold hold;
    ring_walk_slot(1)->text_width = 0;  // "third", the newest, at the top
  }
  EXPECT_EQ(still(), 1) << "a finished entry behind one shown";
}

// Polls (bounded) until pred holds.
template <class Pred>
bool wait_until(Pred pred, int ms) {
  for (int i = 0; i < ms && !pred(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return pred();
}

// The frame timer's ticks over the next 600 ms; when they cannot be
// counted, more than any frame period gives.
int ticks_over_600_ms() {
  const std::string times = testing::TempDir() + "frame-doze-times.txt";
  if (frame_timing_start(times.c_str()) != 1) return 1 << 30;
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const int ticks = frame_timing_finish();
  std::remove(times.c_str());
  return ticks;
}

TEST_F(FrameDoze, AnIdleDisplayTicksAboutOnceARefreshAndWakesForAnEntry) {
  config.scroll_mode = 1;
  std::snprintf(config.draw_interval, sizeof config.draw_interval, "%s", "8");
  start(320, 120, true);
  // The bare frame is presented, then the timer dozes.
  ASSERT_TRUE(wait_until([] { return presents.load() >= 1; }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  // Ticks over 600 ms: at the period there would be 75.
  EXPECT_LE(ticks_over_600_ms(), 2);

  // Just after the idle refresh the doze has a whole refresh to go: an
  // entry published then from another thread (as the stream worker does)
  // is drawn and presented long before it would end.
  const int before = presents.load();
  ASSERT_TRUE(wait_until([&] { return presents.load() > before; }, 3000)) << "no idle refresh";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int refreshed = presents.load();
  const auto published = std::chrono::steady_clock::now();
  std::thread producer([] { publish(u"arrives while the timer dozes"); });
  producer.join();
  ASSERT_TRUE(wait_until([&] { return presents.load() > refreshed; }, 3000));
  const auto shown = std::chrono::steady_clock::now();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(shown - published).count(),
            IDLE_REFRESH_MS / 2)
      << "the entry waited for the doze to end";
  DisplayLockHold hold;
  TweetSlot* s = ring_walk_slot(0);
  ASSERT_NE(s, nullptr);
  EXPECT_GT(s->text_width, 0) << "the frame presented had laid the entry out";
}

// A list at rest dozes; an entry published meanwhile is drawn at once and
// slides in from above the top edge over frames, as it would had the timer
// never dozed: the time the list stood still moves nothing.
TEST_F(FrameDoze, TheRestingListDozesAndANewEntrySlidesIn) {
  config.scroll_mode = 0;
  std::snprintf(config.draw_interval, sizeof config.draw_interval, "%s", "8");
  start(320, 120, true);
  publish(u"resting");
  ASSERT_TRUE(wait_until([this] { return still() == 1; }, 5000)) << "the list never came to rest";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  EXPECT_LE(ticks_over_600_ms(), 2) << "a list at rest kept the period";

  // Well into a doze: the frame before was long ago.
  const int before = presents.load();
  ASSERT_TRUE(wait_until([&] { return presents.load() > before; }, 3000)) << "no idle refresh";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int refreshed = presents.load();
  std::thread producer([] { publish(u"arrives while the list dozes"); });
  producer.join();
  ASSERT_TRUE(wait_until([&] { return presents.load() > refreshed; }, 3000));
  DisplayLockHold hold;
  TweetSlot* newest = ring_walk_slot(1);
  ASSERT_NE(newest, nullptr);
  ASSERT_GT(newest->text_width, 0) << "the frame presented had laid the entry out";
  // Two lines a second: its line has most of its way still to go.
  EXPECT_LT(newest->position, -display_state.line_height / 2) << "the entry jumped to the top";
  EXPECT_GT(newest->position, -display_state.line_height);
}

}  // namespace
