// The stream read loop fed arbitrary bytes in arbitrary chunks, as reads of
// any size would deliver them: every line cut at CR reaches the scanner
// exactly as a byte-by-byte model says, 16384 bytes without a CR are dropped
// and counted as one overflow each, and the scanner stays in bounds on
// every line.
//
// Input: a selector byte (filters, repetition), two bytes seeding the chunk
// sizes, then the stream's bytes (repeated to pass the buffer size when the
// selector asks for it).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "intake/stream_line.h"
#include "service/stream_internal.h"

namespace {

struct Check {
  std::vector<std::string> lines;  // the model's lines, cut at a NUL as C text
  size_t next = 0;
  bool ingest = true;  // off for the repeated long runs: their lines are copies
};

int sink(char* line, void* user) {
  Check* c = static_cast<Check*>(user);
  if (c->next >= c->lines.size() || c->lines[c->next] != line) abort();
  c->next++;
  // Long lines are the stream-line target's to scan; here they would only
  // slow the search for faults in the cutting.
  if (!c->ingest || std::strlen(line) > 2048) return 1;
  ingest_stream_line(line);
  // The display side finishes and frees whatever was published.
  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    TweetSlot* s = ring_walk_slot(i);
    if (!s) break;
    int n = 0;
    while (n < TWEET_TEXT_UNITS && s->text[n]) n++;
    if (n == TWEET_TEXT_UNITS) abort();
    s->text_width = 0;
  }
  release_finished();
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static StreamBuffer buffer;
  if (size < 3) return 0;
  uint8_t sel = data[0];
  uint32_t seed = data[1] | (data[2] << 8) | 1u;
  display_state.hide_rtweet.store(sel & 1);
  display_state.hide_hashtag.store((sel >> 1) & 1);
  display_state.hide_userid.store((sel >> 2) & 1);
  display_state.hide_url.store((sel >> 3) & 1);

  std::string stream(reinterpret_cast<const char*>(data + 3), size - 3);
  if ((sel & 0x30) == 0x30 && !stream.empty()) {
    // Long runs: the bytes repeated past one or two buffer sizes.
    size_t want = (sel & 0x40) ? 2 * STREAM_BUFFER_BYTES + 7 : STREAM_BUFFER_BYTES + 1;
    std::string base = stream;
    while (stream.size() < want) stream += base;
  }

  // The model, byte by byte in effect: bytes collect into a line; a full
  // buffer is dropped when the next byte comes; a CR ends the line.
  Check check;
  check.ingest = stream.size() == size - 3;
  int overflows_expected = 0;
  std::string cur;
  for (size_t i = 0; i < stream.size();) {
    if (cur.size() == STREAM_BUFFER_BYTES) {
      overflows_expected++;
      cur.clear();
    }
    if (stream[i] == '\r') {
      check.lines.push_back(std::string(cur.c_str()));
      cur.clear();
      i++;
      continue;
    }
    const void* cr = std::memchr(stream.data() + i, '\r', stream.size() - i);
    size_t end = cr ? static_cast<size_t>(static_cast<const char*>(cr) - stream.data()) : stream.size();
    size_t take = end - i;
    if (take > STREAM_BUFFER_BYTES - cur.size()) take = STREAM_BUFFER_BYTES - cur.size();
    cur.append(stream, i, take);
    i += take;
  }

  buffer.count = 0;
  int overflows = 0;
  size_t pos = 0;
  while (pos < stream.size()) {
    seed = seed * 1103515245u + 12345u;
    uint32_t r = seed >> 8;
    size_t n = (r & 3) == 0 ? 1 + (r >> 2) % 20000 : 1 + (r >> 2) % 64;
    if (n > stream.size() - pos) n = stream.size() - pos;
    if (!stream_buffer_feed(&buffer, stream.data() + pos, static_cast<int>(n), sink, &check,
                            &overflows))
      abort();
    if (buffer.count < 0 || buffer.count > STREAM_BUFFER_BYTES) abort();
    pos += n;
  }
  if (check.next != check.lines.size() || overflows != overflows_expected) abort();
  if (static_cast<size_t>(buffer.count) != cur.size() ||
      std::memcmp(buffer.data, cur.data(), cur.size()) != 0)
    abort();
  return 0;
}
