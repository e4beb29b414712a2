// The Mastodon intake allocates nothing: the SSE parser, the event's JSON,
// its HTML and the ring entry work in fixed buffers.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "sources/mastodon_event.h"
#include "sources/sse.h"
#include "support/counting_new.h"

namespace {

// Adds up what the ingest call returns, so the total tells how many entries were made; returning 1
// lets the parser go on.
int ingest(const char* type, char* data, int length, void* user) {
  *static_cast<int*>(user) += mastodon_ingest_event(type, data, length);
  return 1;
}

}  // namespace

TEST(SourcesIntake, FeedingEventsAllocatesNothing) {
  std::ifstream in(std::string(QM_SHARED_TESTDATA) + "/sources/mastodon-sse-hashtag-status-update.txt",
                   std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  std::string event = s.str();
  ASSERT_FALSE(event.empty());
  size_t at = event.find("event: status.update");
  ASSERT_NE(at, std::string::npos);
  // The 20 is the length of "event: status.update". Under its own type the event would make no
  // entry.
  event.replace(at, 20, "event: update");
  while (!event.empty() && (event.back() == '\n' || event.back() == '\r')) event.pop_back();
  std::string stream;
  for (int i = 0; i < 200; i++) stream += ":thump\r\n" + event + "\r\n\r\n";
  std::unique_ptr<SseParser> parser(new SseParser);
  sse_reset(parser.get());
  reset_tweet_ring();
  display_state.hide_hashtag.store(1);
  display_state.hide_url.store(1);
  int entries = 0;
  // Read after the stream, the parser and the ring are set up, so that only the feeding is
  // measured.
  long before = operator_new_count().load();
  size_t heap = heap_in_use();
  // Pieces of 4096 bytes take no notice of where events end, so the parser has to carry unfinished
  // ones between calls.
  for (size_t i = 0; i < stream.size(); i += 4096) {
    size_t n = stream.size() - i < 4096 ? stream.size() - i : 4096;
    sse_feed(parser.get(), stream.data() + i, static_cast<int>(n), ingest, &entries);
  }
  EXPECT_EQ(operator_new_count().load(), before);
  EXPECT_EQ(heap_in_use(), heap);
  // Shows that the events really were taken in; skipping them would allocate nothing either.
  EXPECT_EQ(entries, 200);
  reset_tweet_ring();
}
