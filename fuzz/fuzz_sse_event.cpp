// Arbitrary bytes as a Mastodon event stream, fed in pieces: the SSE parser
// must stay inside its buffers, the event's JSON check, HTML to text and
// entry must never write past the slot, and the ring keep its invariants.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "sources/mastodon_event.h"
#include "sources/sse.h"

namespace {

int check_event(const char* type, char* data, int length, void*) {
  if (static_cast<int>(strlen(data)) > length || length > SSE_EVENT_BYTES) abort();
  int before = tweet_ring.write_index;
  mastodon_ingest_event(type, data, length);
  if (tweet_ring.write_index != before) {
    TweetSlot* s = &tweet_ring.slots[before];
    int n = 0;
    while (n < TWEET_TEXT_UNITS && s->text[n]) n++;
    if (n == 0 || n == TWEET_TEXT_UNITS || s->text_width != -1 || s->in_use.load() != 1) abort();
    // A cut text never ends in half a surrogate pair.
    if (s->text[n - 1] >= 0xD800 && s->text[n - 1] < 0xDC00) abort();
    s->text_width = 0;
    release_finished();
  }
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SseParser parser;
  if (size < 2) return 0;
  // The first byte chooses the filters, the second the size of the reads.
  uint8_t flags = data[0];
  display_state.hide_rtweet.store(flags & 1);
  display_state.hide_hashtag.store((flags >> 1) & 1);
  display_state.hide_userid.store((flags >> 2) & 1);
  display_state.hide_url.store((flags >> 3) & 1);
  size_t piece = 1 + data[1];
  sse_reset(&parser);
  const char* p = reinterpret_cast<const char*>(data + 2);
  size_t left = size - 2;
  while (left > 0) {
    size_t n = left < piece ? left : piece;
    sse_feed(&parser, p, static_cast<int>(n), check_event, nullptr);
    p += n;
    left -= n;
  }
  return 0;
}
