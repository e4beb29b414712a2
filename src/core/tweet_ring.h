#pragma once
// The hand-over of display entries from the stream worker to the frame
// composer: 1000 fixed slots, no allocation, no copying.
//   producer (stream worker, no lock): reserve_slot, write text, publish_slot
//   consumer (display_lock held)     : ring_walk_slot, release_finished, clear_ring
// A slot belongs to the producer while in_use is 0 and to the consumer while
// it is 1; the store of 1 is a release made after every other field, the
// consumer loads it with acquire before it reads anything else.
#include <atomic>
#include <cstdint>

#include "core/clock.h"

enum {
  TWEET_RING_SLOTS = 1000,
  TWEET_TEXT_UNITS = 160,  // 159 units of text and the terminating zero
  TWEET_AUTHOR_BYTES = 96, // the author in UTF-8, 95 bytes and the zero
};

struct TweetSlot {
  std::atomic<int32_t> in_use;
  TimeMs arrival_ms;
  int32_t position;
  int32_t text_width;  // -1 unmeasured, > 0 live, 0 finished
  int32_t opacity;
  char16_t text[TWEET_TEXT_UNITS];
  // Who wrote it, as its source names people (classic: screen_name;
  // Mastodon: acct; empty when the source gave none). Written by the
  // producer before publish_slot, like the text.
  char author[TWEET_AUTHOR_BYTES];
};

struct TweetRing {
  TweetSlot slots[TWEET_RING_SLOTS];
  int32_t write_index;  // producer only
  int32_t read_index;   // display_lock holders only
};

extern TweetRing tweet_ring;

// The slot at write_index if it is free, else null (the ring is full).
TweetSlot* reserve_slot();

// Writes `length` bytes of `author` (cut at a character boundary to fit)
// into the reserved slot's author field; null or empty makes it empty.
void set_slot_author(TweetSlot* slot, const char* author, int length);

// Publishes the reserved slot with `length` (1..159) text units written.
void publish_slot(int length);

// The i-th entry from read_index (i in 0..999), or null at the first free
// slot. Walks stop there.
TweetSlot* ring_walk_slot(int i);

// Frees finished entries from read_index on, in ring order, up to the first
// live, unmeasured or free slot.
void release_finished();

// Frees every entry in use from read_index on.
void clear_ring();

// Back to the all-zero state of program start (tests only).
void reset_tweet_ring();
