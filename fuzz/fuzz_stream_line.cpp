// Arbitrary bytes as one stream line: the scanner must stay inside the line,
// never write past the slot, and keep the ring's invariants.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "intake/stream_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static char line[16385];
  if (size < 1 || size > sizeof line - 1) return 0;
  // The first byte chooses the filters; the rest is the line, cut at its
  // first NUL as the stream would hand it over.
  uint8_t flags = data[0];
  display_state.hide_rtweet.store(flags & 1);
  display_state.hide_hashtag.store((flags >> 1) & 1);
  display_state.hide_userid.store((flags >> 2) & 1);
  display_state.hide_url.store((flags >> 3) & 1);
  std::memcpy(line, data + 1, size - 1);
  line[size - 1] = 0;

  int before = tweet_ring.write_index;
  ingest_stream_line(line);
  int after = tweet_ring.write_index;
  if (after != before) {
    TweetSlot* s = &tweet_ring.slots[before];
    // A "\u0000" escape may put a zero unit anywhere; what must hold is a
    // terminator inside the slot.
    int n = 0;
    while (n < TWEET_TEXT_UNITS && s->text[n]) n++;
    if (n == TWEET_TEXT_UNITS || s->text_width != -1 || s->in_use.load() != 1) abort();
    s->text_width = 0;
    release_finished();
  }
  return 0;
}
