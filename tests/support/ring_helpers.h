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
