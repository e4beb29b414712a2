/*
 * Runs a fixed ring that hands entries from a producer to the display side. The producer reserves
 * the slot at write_index, fills it and publishes it; the consumer walks and frees slots from
 * read_index. The in_use flag alone carries the hand-over, so neither side needs the other's
 * index.
 */
#include "core/tweet_ring.h"

#include "platform/timer.h"

TweetRing tweet_ring;

static int next_index(int i) { return (i + 1) % TWEET_RING_SLOTS; }

TweetSlot* reserve_slot() {
  TweetSlot* s = &tweet_ring.slots[tweet_ring.write_index];
  if (s->in_use.load(std::memory_order_acquire) != 0) return nullptr;
  return s;
}

void set_slot_author(TweetSlot* slot, const char* author, int length) {
  if (!author || length < 0) length = 0;
  if (length > TWEET_AUTHOR_BYTES - 1) {
    // The input is longer than this, so author[length] is still inside it and shows whether the
    // cut falls within a character.
    length = TWEET_AUTHOR_BYTES - 1;
    // Never half a character: back off continuation bytes.
    while (length > 0 && (static_cast<unsigned char>(author[length]) & 0xC0) == 0x80) length--;
  }
  for (int i = 0; i < length; i++) slot->author[i] = author[i];
  slot->author[length] = 0;
}

void publish_slot(int length) {
  // write_index stays put, so the same slot is handed out by the next reserve_slot.
  if (length < 1) return;
  if (length > TWEET_TEXT_UNITS - 1) length = TWEET_TEXT_UNITS - 1;
  TweetSlot* s = &tweet_ring.slots[tweet_ring.write_index];
  s->text[length] = 0;
  // A 0 left from the slot's last use would make release_finished free the new entry undrawn.
  s->text_width = -1;
  s->arrival_ms = now_ms();
  s->in_use.store(1, std::memory_order_release);
  tweet_ring.write_index = next_index(tweet_ring.write_index);
  platform_timer_wake();  // a dozing frame timer draws it at once
}

TweetSlot* ring_walk_slot(int i) {
  if (i < 0 || i >= TWEET_RING_SLOTS) return nullptr;
  TweetSlot* s = &tweet_ring.slots[(tweet_ring.read_index + i) % TWEET_RING_SLOTS];
  if (s->in_use.load(std::memory_order_acquire) == 0) return nullptr;
  return s;
}

void release_finished() {
  int k = tweet_ring.read_index;
  // At most one round, since the producer may refill freed slots meanwhile.
  for (int steps = 0; steps < TWEET_RING_SLOTS; steps++) {
    TweetSlot* s = &tweet_ring.slots[k];
    // A finished entry behind a live one waits, which keeps read_index at the oldest entry still
    // in use.
    if (s->in_use.load(std::memory_order_acquire) == 0 || s->text_width != 0) break;
    s->in_use.store(0, std::memory_order_release);
    k = next_index(k);
  }
  tweet_ring.read_index = k;
}

void clear_ring() {
  int k = tweet_ring.read_index;
  for (int steps = 0; steps < TWEET_RING_SLOTS; steps++) {
    TweetSlot* s = &tweet_ring.slots[k];
    // text_width is not looked at, so live and unmeasured entries go too.
    if (s->in_use.load(std::memory_order_acquire) == 0) break;
    s->in_use.store(0, std::memory_order_release);
    k = next_index(k);
  }
  tweet_ring.read_index = k;
}

void reset_tweet_ring() {
  for (auto& s : tweet_ring.slots) {
    // Relaxed stores order nothing for other threads, so none may be using the ring during the
    // reset.
    s.in_use.store(0, std::memory_order_relaxed);
    s.arrival_ms = 0;
    s.position = 0;
    s.text_width = 0;
    s.opacity = 0;
    s.text[0] = 0;
    s.author[0] = 0;
  }
  tweet_ring.write_index = 0;
  tweet_ring.read_index = 0;
}
