/*
 * Exercises the ring that hands texts from one producer to one consumer. The producer reserves a
 * slot, fills it and publishes it, which leaves text_width at -1. The consumer walks from the
 * oldest entry, sets text_width to 0 on what it has finished and then releases those slots.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/tweet_ring.h"

static void put(const char16_t* text) {
  TweetSlot* s = reserve_slot();
  ASSERT_NE(s, nullptr);
  int n = 0;
  for (; text[n]; n++) s->text[n] = text[n];
  publish_slot(n);
}

static int walk_count() {
  int n = 0;
  while (ring_walk_slot(n)) n++;
  return n;
}

TEST(TweetRing, FullRingRefusesUntilTheOldestIsReleased) {
  reset_tweet_ring();
  for (int i = 0; i < TWEET_RING_SLOTS; i++) put(u"x");
  EXPECT_EQ(reserve_slot(), nullptr);
  // A full ring has equal indexes, just like an empty one, so the indexes alone cannot tell the
  // two apart.
  EXPECT_EQ(tweet_ring.write_index, 0);
  EXPECT_EQ(walk_count(), TWEET_RING_SLOTS);

  ring_walk_slot(0)->text_width = 0;
  release_finished();
  EXPECT_EQ(tweet_ring.read_index, 1);
  TweetSlot* s = reserve_slot();
  // Reserving does not advance write_index, so the put below gets this same slot again and its
  // publishing moves the index to 1.
  ASSERT_EQ(s, &tweet_ring.slots[0]);
  put(u"y");
  EXPECT_EQ(tweet_ring.write_index, 1);
}

TEST(TweetRing, ReleaseStopsAtLiveOrUnmeasuredEntries) {
  reset_tweet_ring();
  for (int i = 0; i < 4; i++) put(u"e");
  ring_walk_slot(0)->text_width = 0;
  ring_walk_slot(1)->text_width = 50;  // live
  ring_walk_slot(2)->text_width = 0;   // finished behind a live one
  release_finished();
  EXPECT_EQ(tweet_ring.read_index, 1);
  EXPECT_EQ(tweet_ring.slots[2].in_use.load(), 1);
  // The walk starts at read_index, so offset 0 is now slot 1; once that is finished, slot 2 behind
  // it goes too.
  ring_walk_slot(0)->text_width = 0;
  release_finished();
  EXPECT_EQ(tweet_ring.read_index, 3);  // slot 3 is still unmeasured
}

TEST(TweetRing, IndexesWrapAndClearFreesTheRun) {
  reset_tweet_ring();
  // Three entries from here fill slots 998, 999 and 0, which leaves write_index at 1.
  tweet_ring.write_index = tweet_ring.read_index = 998;
  put(u"a");
  put(u"b");
  put(u"c");
  EXPECT_EQ(tweet_ring.write_index, 1);
  EXPECT_EQ(walk_count(), 3);
  EXPECT_EQ(ring_walk_slot(2), &tweet_ring.slots[0]);
  clear_ring();
  EXPECT_EQ(tweet_ring.read_index, 1);
  EXPECT_EQ(walk_count(), 0);
  clear_ring();  // empty: read_index stays
  EXPECT_EQ(tweet_ring.read_index, 1);

  for (int i = 0; i < TWEET_RING_SLOTS; i++) put(u"z");
  clear_ring();
  EXPECT_EQ(tweet_ring.read_index, tweet_ring.write_index);
  EXPECT_NE(reserve_slot(), nullptr);
}

TEST(TweetRing, LongestTextKeepsItsTerminator) {
  reset_tweet_ring();
  TweetSlot* s = reserve_slot();
  // Even the last unit is overwritten, so the terminator checked below can only come from
  // publish_slot.
  for (int i = 0; i < TWEET_TEXT_UNITS; i++) s->text[i] = u'w';
  publish_slot(TWEET_TEXT_UNITS - 1);
  EXPECT_EQ(s->text[TWEET_TEXT_UNITS - 1], 0);
  EXPECT_EQ(s->text_width, -1);
}

// One producer against a consumer that measures, finishes and releases: every
// text arrives whole and in order (run under ThreadSanitizer too).
TEST(TweetRing, ProducerAndConsumerHandOverWithoutLoss) {
  reset_tweet_ring();
  const int total = 200000;
  std::atomic<int> done{0};
  std::thread producer([&] {
    for (int i = 0; i < total;) {
      TweetSlot* s = reserve_slot();
      if (!s) {
        std::this_thread::yield();
        continue;
      }
      // The number is split over two units, both kept above 0 because 0 ends a text: entry 60000
      // becomes 1 and 2.
      s->text[0] = static_cast<char16_t>(1 + i % 60000);
      s->text[1] = static_cast<char16_t>(1 + (i / 60000));
      publish_slot(2);
      i++;
    }
    done.store(1);
  });
  int seen = 0;
  int errors = 0;
  while (seen < total) {
    for (int i = 0; i < TWEET_RING_SLOTS; i++) {
      TweetSlot* s = ring_walk_slot(i);
      if (!s) break;
      if (s->text_width == -1) {
        if (s->text[0] != 1 + seen % 60000 || s->text[1] != 1 + seen / 60000 || s->text[2] != 0) errors++;
        seen++;
        // Without this release_finished would keep the slot, and the producer would spin on a full
        // ring.
        s->text_width = 0;
      }
    }
    release_finished();
  }
  producer.join();
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(seen, total);
}
