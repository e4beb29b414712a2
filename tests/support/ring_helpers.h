#pragma once
// Test helpers around the ring: feed a line, take what it published; and
// the failure text of the status line.
#include <string>
#include <vector>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "intake/stream_line.h"

// The status line's failure text (STATUS_FAILURE_TEXT), as it stands.
inline std::u16string failure_text() {
  std::u16string t;
  for (int i = 0; i < FAILURE_TEXT_UNITS; i++) {
    char16_t c = display_state.failure_text[i].load();
    if (!c) break;
    t += c;
  }
  return t;
}

// Publishes `entries` ring entries, the texts taken in turn, arriving
// step_ms apart from base; 0 when the ring had no slot for one.
inline int publish_arrivals(const char16_t* const* texts, int text_count, int entries, TimeMs base, int step_ms) {
  for (int i = 0; i < entries; ++i) {
    TweetSlot* slot = reserve_slot();
    if (!slot) return 0;
    const char16_t* t = texts[i % text_count];
    int n = 0;
    for (; t[n]; ++n) slot->text[n] = t[n];
    publish_slot(n);
    slot->arrival_ms = base + static_cast<TimeMs>(i * step_ms);
  }
  return 1;
}

inline void set_filters(int rt, int hash, int user, int url) {
  display_state.hide_rtweet.store(rt);
  display_state.hide_hashtag.store(hash);
  display_state.hide_userid.store(user);
  display_state.hide_url.store(url);
}

// Every unmeasured entry, oldest first; each is finished and released.
inline std::vector<std::u16string> take_entries() {
  std::vector<std::u16string> out;
  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    TweetSlot* s = ring_walk_slot(i);
    if (!s) break;
    if (s->text_width == -1) {
      out.emplace_back(s->text);
      s->text_width = 0;
    }
  }
  release_finished();
  return out;
}

// Every unmeasured entry's author, oldest first; each is finished and released.
inline std::vector<std::string> take_authors() {
  std::vector<std::string> out;
  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    TweetSlot* s = ring_walk_slot(i);
    if (!s) break;
    if (s->text_width == -1) {
      out.emplace_back(s->author);
      s->text_width = 0;
    }
  }
  release_finished();
  return out;
}

// Feeds one line (copied, since the scanner writes into it).
inline std::vector<std::u16string> ingest(const std::string& line) {
  std::string copy = line;
  ingest_stream_line(&copy[0]);
  return take_entries();
}
