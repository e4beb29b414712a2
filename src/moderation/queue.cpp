/*
 * Decides whether an arriving entry is shown, hidden or held, and keeps a list of recent posts
 * whose state can still be changed. moderation_admit runs on the producer side and passes a copy
 * of each entry through the incoming slots. moderation_pump moves those copies into the recent
 * ring and publishes held posts when their delay is over. Publishing from here makes the caller a
 * second producer of the display ring, so it is bracketed by ring_producer_take and
 * ring_producer_give. The recent ring is guarded by display_lock, which the functions here expect
 * to be held already.
 */
#include "moderation/queue.h"

#include <atomic>
#include <cstring>

#include "moderation/moderation.h"
#include "moderation/shown_log.h"
#include "platform/clock.h"
#include "platform/timer.h"

namespace {

// The hand-over from the producer to the pump: a slot is the producer's
// while full is 0, the pump's while it is 1 (release store last, as in the
// ring).
struct Incoming {
  std::atomic<int32_t> full;
  RecentPost post;
};

Incoming incoming[MODERATION_INCOMING];
int incoming_write = 0;  // producer only
int incoming_read = 0;   // pump only
uint32_t next_id = 1;    // producer only

// Under display_lock.
RecentPost recent[MODERATION_RECENT_POSTS];
int recent_count = 0;
// Starts at -1 so that the first post taken in lands at index 0.
int recent_newest = -1;  // index of the newest

std::atomic<int32_t> approval{0};
std::atomic<int32_t> delay_ms{0};
std::atomic<int32_t> paused{0};
std::atomic<int32_t> producer_flag{0};

// Copies the entry, because its slot is reused later. shown is the display slot when the entry
// goes straight to the screen and null otherwise. An entry dropped because the pump is behind uses
// up no id.
void record(const TweetSlot* slot, int length, TimeMs now, int32_t state, int32_t by_rule, TweetSlot* shown) {
  Incoming& in = incoming[incoming_write];
  if (in.full.load(std::memory_order_acquire)) return;  // the pump is behind: the record is lost
  RecentPost& p = in.post;
  p.id = next_id++;
  p.state = state;
  p.by_rule = by_rule;
  p.arrival = now;
  p.arrival_utc = platform_utc_filetime();
  p.source = shown_log_source();
  p.slot = shown;
  // Leaves room for the terminator, which still_on_screen compares as well.
  if (length > TWEET_TEXT_UNITS - 1) length = TWEET_TEXT_UNITS - 1;
  p.length = length;
  std::memcpy(p.text, slot->text, sizeof(char16_t) * static_cast<size_t>(length));
  p.text[length] = 0;
  std::memcpy(p.author, slot->author, sizeof p.author);
  in.full.store(1, std::memory_order_release);
  incoming_write = (incoming_write + 1) % MODERATION_INCOMING;
  platform_timer_wake();  // the pump takes it in with the next frame
}

RecentPost* find(uint32_t id) {
  for (int k = 0; k < recent_count; k++) {
    // k counts back from the newest post. With the newest at 1, k = 2 gives
    // MODERATION_RECENT_POSTS - 1; adding the size keeps the remainder from going negative.
    RecentPost& p = recent[(recent_newest - k + MODERATION_RECENT_POSTS) % MODERATION_RECENT_POSTS];
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Into the ring now; 0 when it is full.
int publish_post(RecentPost& p) {
  // Reserving, filling and publishing must happen as one step with respect to other producers, so
  // the flag is held across all three. When the ring is full the post keeps its state and can be
  // tried again.
  ring_producer_take();
  TweetSlot* slot = reserve_slot();
  if (slot) {
    std::memcpy(slot->text, p.text, sizeof(char16_t) * static_cast<size_t>(p.length));
    std::memcpy(slot->author, p.author, sizeof slot->author);
    shown_log_entry(p.author, p.text, p.length);
    publish_slot(p.length);
  }
  ring_producer_give();
  if (!slot) return 0;
  p.slot = slot;
  p.state = POST_SHOWN;
  return 1;
}

// The entry of a shown post, while its slot still holds it.
bool still_on_screen(const RecentPost& p) {
  // The slot may have been freed or given to another entry since, so the pointer alone proves
  // nothing. Comparing length + 1 units includes the terminator: "ab" does not match a slot that
  // now holds "abc".
  if (!p.slot || p.slot->in_use.load(std::memory_order_acquire) == 0) return false;
  return std::memcmp(p.slot->text, p.text, sizeof(char16_t) * static_cast<size_t>(p.length + 1)) == 0 &&
         std::strcmp(p.slot->author, p.author) == 0;
}

}  // namespace

void ring_producer_take() {
  int32_t expected = 0;
  // A failed exchange writes the current value into expected. It must be put back to 0, or the
  // next try would swap 1 for 1 and seem to succeed while another thread holds the flag.
  while (!producer_flag.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
    expected = 0;
}

void ring_producer_give() { producer_flag.store(0, std::memory_order_release); }

// Answers 1 when the caller may publish the slot; nothing is published here. The rules run before
// the hold, so a post counts toward its author's rate on arrival and not when it is released.
int moderation_admit(TweetSlot* slot, int length, TimeMs now) {
  if (!moderation_allows(slot->author, slot->text, length, now)) {
    record(slot, length, now, POST_HIDDEN, 1, nullptr);
    return 0;
  }
  if (approval.load(std::memory_order_relaxed) || delay_ms.load(std::memory_order_relaxed) > 0 ||
      paused.load(std::memory_order_relaxed)) {
    record(slot, length, now, POST_WAITING, 0, nullptr);
    return 0;
  }
  record(slot, length, now, POST_SHOWN, 0, slot);
  shown_log_entry(slot->author, slot->text, length);
  return 1;
}

void moderation_pump(TimeMs now) {
  for (;;) {
    Incoming& in = incoming[incoming_read];
    if (!in.full.load(std::memory_order_acquire)) break;
    // The oldest recent post makes room; a post still waiting there is lost.
    recent_newest = (recent_newest + 1) % MODERATION_RECENT_POSTS;
    recent[recent_newest] = in.post;
    if (recent_count < MODERATION_RECENT_POSTS) recent_count++;
    // Released only after the copy is finished, since the producer may overwrite the slot from
    // this point on.
    in.full.store(0, std::memory_order_release);
    incoming_read = (incoming_read + 1) % MODERATION_INCOMING;
  }
  // Intake above goes on during approval or pause, so new posts still appear in the list; only the
  // timed release stops.
  if (approval.load(std::memory_order_relaxed) || paused.load(std::memory_order_relaxed)) return;
  const int32_t delay = delay_ms.load(std::memory_order_relaxed);
  // Oldest first, so that they reach the screen in their order.
  for (int k = recent_count - 1; k >= 0; k--) {
    RecentPost& p = recent[(recent_newest - k + MODERATION_RECENT_POSTS) % MODERATION_RECENT_POSTS];
    if (p.state != POST_WAITING || elapsed_ms(now, p.arrival) < delay) continue;
    if (!publish_post(p)) break;  // the ring is full: the next frame tries again
  }
}

// Tells whether the pump still has work that time alone will bring. Posts held for approval or by
// a pause do not count, because they wait for a person.
int moderation_waiting_on_delay() {
  if (incoming[incoming_read].full.load(std::memory_order_acquire)) return 1;
  if (approval.load(std::memory_order_relaxed) || paused.load(std::memory_order_relaxed) ||
      delay_ms.load(std::memory_order_relaxed) <= 0) {
    return 0;
  }
  for (int k = 0; k < recent_count; k++)
    if (recent[(recent_newest - k + MODERATION_RECENT_POSTS) % MODERATION_RECENT_POSTS].state == POST_WAITING) return 1;
  return 0;
}

void moderation_set_modes(int on, int32_t delay) {
  if (delay < 0) delay = 0;
  if (delay > MODERATION_MAX_DELAY_MS) delay = MODERATION_MAX_DELAY_MS;
  approval.store(on ? 1 : 0, std::memory_order_relaxed);
  delay_ms.store(delay, std::memory_order_relaxed);
}

void moderation_set_paused(int on) { paused.store(on ? 1 : 0, std::memory_order_relaxed); }
int moderation_paused() { return paused.load(std::memory_order_relaxed); }
int moderation_approval() { return approval.load(std::memory_order_relaxed); }

int moderation_recent_count() { return recent_count; }

const RecentPost* moderation_recent_at(int i) {
  if (i < 0 || i >= recent_count) return nullptr;
  return &recent[(recent_newest - i + MODERATION_RECENT_POSTS) % MODERATION_RECENT_POSTS];
}

// Works on hidden posts as well as waiting ones, so a person can overrule a rule. Answers 0 for an
// unknown id, a post already shown or a full ring.
int moderation_post_show(uint32_t id, TimeMs) {
  RecentPost* p = find(id);
  if (!p || p->state == POST_SHOWN) return 0;
  return publish_post(*p);
}

// A waiting post only changes state, and the pump then passes over it. Clearing by_rule marks the
// hiding as done by hand.
int moderation_post_hide(uint32_t id) {
  RecentPost* p = find(id);
  if (!p || p->state == POST_HIDDEN) return 0;
  if (p->state == POST_SHOWN && still_on_screen(*p)) p->slot->text_width = 0;  // finished: not drawn again
  p->state = POST_HIDDEN;
  p->by_rule = 0;
  return 1;
}

// Compares names exactly, letter case included, and affects only posts already in the list; it
// adds no rule for later ones.
int moderation_hide_author(const char* author) {
  int n = 0;
  if (!author || !author[0]) return 0;
  for (int k = 0; k < recent_count; k++) {
    RecentPost& p = recent[(recent_newest - k + MODERATION_RECENT_POSTS) % MODERATION_RECENT_POSTS];
    if (p.state != POST_HIDDEN && std::strcmp(p.author, author) == 0) n += moderation_post_hide(p.id);
  }
  return n;
}

// Writes the indexes of both sides with no ordering between them, so neither the producer nor the
// pump may be running. The approval, delay and pause settings are kept.
void moderation_queue_reset() {
  for (Incoming& in : incoming) in.full.store(0, std::memory_order_relaxed);
  incoming_write = incoming_read = 0;
  recent_count = 0;
  recent_newest = -1;
  next_id = 1;
}
