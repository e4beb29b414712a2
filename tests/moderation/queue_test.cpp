#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/display_state.h"
#include "moderation/moderation.h"
#include "moderation/queue.h"
#include "sources/entry.h"
#include "support/ring_helpers.h"

namespace {

class ModerationQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_tweet_ring();
    set_filters(0, 0, 0, 0);
    moderation_install(nullptr);
    moderation_queue_reset();
    moderation_set_modes(0, 0);
    moderation_set_paused(0);
  }
  void TearDown() override {
    moderation_set_modes(0, 0);
    moderation_set_paused(0);
    moderation_install(nullptr);
    moderation_queue_reset();
  }
  // The frame timer's turn at the fake time t.
  void pump(TimeMs t) { moderation_pump(t); }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (int i = 0; i < moderation_recent_count(); i++) {
      const RecentPost* p = moderation_recent_at(i);
      const char* s = p->state == POST_SHOWN ? "shown" : p->state == POST_WAITING ? "waiting" : "hidden";
      out.push_back(std::string(p->author) + ":" + s);
    }
    return out;
  }
  uint32_t id_of(const char* author) {
    for (int i = 0; i < moderation_recent_count(); i++)
      if (std::string(moderation_recent_at(i)->author) == author) return moderation_recent_at(i)->id;
    return 0;
  }
};

}  // namespace

TEST_F(ModerationQueue, WithoutModesEveryPostShowsAtOnceAndIsListedNewestFirst) {
  const std::string rules = "spam\n";
  moderation_install(moderation_parse(rules.data(), static_cast<int>(rules.size()), nullptr));
  publish_text_entry("one", "a");
  publish_text_entry("spam two", "b");
  EXPECT_EQ(take_entries(), (std::vector<std::u16string>{u"one"}));
  pump(0);
  EXPECT_EQ(states(), (std::vector<std::string>{"b:hidden", "a:shown"}));
  EXPECT_EQ(moderation_recent_at(0)->by_rule, 1);
}

TEST_F(ModerationQueue, TheDelayHoldsEachPostAndAHiddenOneNeverShows) {
  moderation_set_modes(0, 5000);
  // The producer's clock is now_ms(); the pump's is the fake one, t0 on.
  const TimeMs t0 = now_ms();
  publish_text_entry("first", "a");
  publish_text_entry("second", "b");
  EXPECT_TRUE(take_entries().empty());
  pump(t0);
  EXPECT_EQ(states(), (std::vector<std::string>{"b:waiting", "a:waiting"}));
  ASSERT_EQ(moderation_post_hide(id_of("b")), 1);
  pump(t0 + 4000);
  EXPECT_TRUE(take_entries().empty());  // not yet
  pump(t0 + 5000 + 1000);
  EXPECT_EQ(take_entries(), (std::vector<std::u16string>{u"first"}));
  EXPECT_EQ(states(), (std::vector<std::string>{"b:hidden", "a:shown"}));
  pump(t0 + 20000);
  EXPECT_TRUE(take_entries().empty());  // hidden stays hidden
}

TEST_F(ModerationQueue, ApprovalModeWaitsUntilShownAndPauseUntilResumed) {
  const TimeMs t0 = now_ms();
  moderation_set_modes(1, 0);
  publish_text_entry("needs a yes", "a");
  publish_text_entry("never", "b");
  pump(t0);
  pump(t0 + 100000);
  EXPECT_TRUE(take_entries().empty());
  ASSERT_EQ(moderation_post_show(id_of("a"), t0 + 100000), 1);
  EXPECT_EQ(take_entries(), (std::vector<std::u16string>{u"needs a yes"}));
  EXPECT_EQ(states(), (std::vector<std::string>{"b:waiting", "a:shown"}));

  moderation_set_modes(0, 0);
  moderation_set_paused(1);
  publish_text_entry("held", "c");
  pump(t0 + 200000);
  // "never" was waiting from approval mode: the pause holds it too.
  EXPECT_TRUE(take_entries().empty());
  moderation_set_paused(0);
  pump(t0 + 200001);
  EXPECT_EQ(take_entries(), (std::vector<std::u16string>{u"never", u"held"}));
}

TEST_F(ModerationQueue, HidingAPostOnScreenFinishesItsEntryForTheNextFrame) {
  publish_text_entry("on screen", "a");
  publish_text_entry("stays", "b");
  pump(0);
  // The frame has measured both: they are live.
  for (int i = 0; i < 2; i++) ring_walk_slot(i)->text_width = 120;
  ASSERT_EQ(moderation_post_hide(id_of("a")), 1);
  EXPECT_EQ(ring_walk_slot(0)->text_width, 0);    // finished: the layouts draw it no more
  EXPECT_EQ(ring_walk_slot(1)->text_width, 120);  // the other one is untouched
  // Its slot taken by a later entry: hiding the old post leaves that alone.
  release_finished();
  EXPECT_EQ(moderation_post_hide(id_of("a")), 0);  // already hidden
  EXPECT_EQ(moderation_hide_author("b"), 1);
  EXPECT_EQ(ring_walk_slot(0)->text_width, 0);
}

TEST_F(ModerationQueue, AFullRingKeepsAWaitingPostForTheNextFrame) {
  const TimeMs t0 = now_ms();
  moderation_set_modes(0, 1000);
  publish_text_entry("late", "a");
  pump(t0);
  moderation_set_modes(0, 0);
  // The ring filled meanwhile.
  for (int i = 0; i < TWEET_RING_SLOTS; i++) publish_text_entry("filler", "f");
  moderation_set_modes(0, 1000);
  pump(t0 + 5000);
  ASSERT_NE(id_of("a"), 0u);
  const RecentPost* late = nullptr;
  for (int i = 0; i < moderation_recent_count(); i++)
    if (moderation_recent_at(i)->id == id_of("a")) late = moderation_recent_at(i);
  EXPECT_EQ(late->state, POST_WAITING);
  clear_ring();
  pump(t0 + 6000);
  std::vector<std::u16string> e = take_entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0], u"late");
}

TEST_F(ModerationQueue, AWorkerPublishingWhileThePumpPublishesLosesAndDoublesNothing) {
  // The stream worker fills the ring at once and, while paused (every
  // third post), through the queue; meanwhile the frame side pumps and
  // takes entries: the ring has two writers, one at a time.
  display_lock_create();
  std::atomic<int> done{0};
  std::atomic<int> frame_turns{0};  // each after a take
  const int total = 3000;
  std::thread worker([&] {
    char text[32];
    for (int i = 0; i < total; i++) {
      moderation_set_paused(i % 3 == 0);
      std::snprintf(text, sizeof text, "post %d", i);
      publish_text_entry(text, "w");
      // A stream's pace: the frame side runs between (neither the ring nor
      // the hand-over to the pump fills up): a whole turn of it after these
      // posts, at most 10 s.
      if (i % 32 == 31) {
        const int at = frame_turns.load(std::memory_order_acquire);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (frame_turns.load(std::memory_order_acquire) < at + 2 && std::chrono::steady_clock::now() < end)
          std::this_thread::yield();
      }
    }
    moderation_set_paused(0);
    done.store(1);
  });
  std::vector<std::u16string> seen;
  for (;;) {
    {
      DisplayLockHold hold;
      moderation_pump(now_ms());
      std::vector<std::u16string> e = take_entries();
      seen.insert(seen.end(), e.begin(), e.end());
    }
    frame_turns.fetch_add(1, std::memory_order_acq_rel);
    if (done.load() && static_cast<int>(seen.size()) >= total) break;
    if (done.load()) {
      // The last waiting posts: a few more turns of the pump.
      static int turns = 0;
      if (++turns > 2000) break;
    }
    std::this_thread::yield();
  }
  worker.join();
  display_lock_close();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());  // none twice
  EXPECT_EQ(static_cast<int>(seen.size()), total);
}
