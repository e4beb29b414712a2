#pragma once
// The posts of the last minutes and the ones that wait: approval mode, the
// delay, pause, and the moderator's show / hide / block.
//   moderation_admit     : the producer's word on a decoded entry (publish or not)
//   moderation_pump      : moves what is due onto the screen (display_lock held)
//   moderation_set_modes : approval, delay 0..60 s, pause
//   moderation_recent_*  : the recent posts, newest first (display_lock held)
//   moderation_post_*    : show, hide, the author of one recent post
//   ring_producer_take / _give : the ring's producer side, one writer at a time
//
// Every entry a source decodes goes through moderation_admit: the rules
// (moderation.h) hide it, or the rate drops it, or, while approval, a delay
// or pause is on, it waits here; else it is published at once, as before.
// Each one also becomes a recent post (shown, waiting or hidden) that the
// moderation window lists. The pump, run by the frame timer before each
// frame, publishes the waiting posts whose delay has passed (not in
// approval mode, not while paused) and takes in the new recent posts.
// Hiding a post that is on screen finishes its entry, so the next frame
// no longer draws it.
//
// The ring has one writer at a time: the stream worker while it fills a
// slot, or the pump while it publishes a waiting post. Both take the
// producer flag for that long (a few microseconds) and wait for nothing
// else while they hold it.
#include <cstdint>

#include "core/clock.h"
#include "core/tweet_ring.h"

enum {
  MODERATION_RECENT_POSTS = 512,
  MODERATION_INCOMING = 256,
  MODERATION_MAX_DELAY_MS = 60000,
};

enum PostState : int32_t { POST_SHOWN = 1, POST_WAITING = 2, POST_HIDDEN = 3 };

struct RecentPost {
  uint32_t id;  // 1, 2, ... in arrival order
  int32_t state;
  int32_t by_rule;  // hidden by a rule or the rate, not by the moderator
  TimeMs arrival;
  uint64_t arrival_utc;  // platform_utc_filetime, for the window's clock time
  const char* source;
  TweetSlot* slot;  // where it was published, or null
  int32_t length;
  char author[TWEET_AUTHOR_BYTES];
  char16_t text[TWEET_TEXT_UNITS];
};

void ring_producer_take();
void ring_producer_give();

// slot: reserved, its text (length units) and author written. Answers 1
// when the caller is to publish it now. Producer side, flag held.
int moderation_admit(TweetSlot* slot, int length, TimeMs now);

// display_lock held (the frame timer, or a test with its own clock).
void moderation_pump(TimeMs now);

// 1 when the pump has something to take in, or a post waits for its delay
// to pass (neither approval nor pause holds it). display_lock held.
int moderation_waiting_on_delay();

// Any thread. delay_ms is held to 0..60000.
void moderation_set_modes(int approval, int32_t delay_ms);
void moderation_set_paused(int paused);
int moderation_paused();
int moderation_approval();

// display_lock held. i = 0 is the newest.
int moderation_recent_count();
const RecentPost* moderation_recent_at(int i);

// display_lock held; answer 1 when the post was found and its state changed.
// show publishes a waiting or hidden post now (a full ring: it stays);
// hide takes a waiting post off the queue, or finishes a shown one.
int moderation_post_show(uint32_t id, TimeMs now);
int moderation_post_hide(uint32_t id);
// Hides every recent post of author (waiting or on screen); answers how many.
int moderation_hide_author(const char* author);

// Forgets every recent and waiting post (tests, display stop).
void moderation_queue_reset();
