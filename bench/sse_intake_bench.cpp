// Mastodon hashtag stream intake: the documented update event (its Status
// as served, filters as the settings' defaults set them) with a ":thump"
// heartbeat before each, fed through the SSE parser into the ring in chunks
// of 16384 bytes as reads would deliver them. The ring is drained after
// every chunk so that it never fills. items_per_second is events a second on
// one core.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "sources/mastodon_event.h"
#include "sources/sse.h"

namespace {

enum { EVENTS_PER_STREAM = 1000, CHUNK = 16384 };

const std::string& sample_stream() {
  static std::string stream = [] {
    const char* path = QM_SHARED_TESTDATA "/sources/mastodon-sse-hashtag-update.txt";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", path);
      std::exit(1);
    }
    std::ostringstream s;
    s << in.rdbuf();
    std::string event = s.str();
    while (!event.empty() && (event.back() == '\n' || event.back() == '\r')) event.pop_back();
    // The sample's one hashtag alone would make no entry with hashtags
    // hidden: give the status a sentence before it.
    size_t at = event.find("\"content\":\"<p>");
    if (at != std::string::npos) event.insert(at + 14, "Live from the hall, slide 12 of 40: ");
    std::string out;
    for (int i = 0; i < EVENTS_PER_STREAM; i++) out += ":thump\n" + event + "\n\n";
    return out;
  }();
  return stream;
}

int count_event(const char* type, char* data, int length, void* user) {
  if (mastodon_ingest_event(type, data, length)) ++*static_cast<int64_t*>(user);
  return 1;
}

void drain_ring() {
  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    TweetSlot* s = ring_walk_slot(i);
    if (!s) break;
    s->text_width = 0;
  }
  release_finished();
}

void BM_SseIntake(benchmark::State& state) {
  const std::string& stream = sample_stream();
  reset_tweet_ring();
  display_state.hide_rtweet.store(1);
  display_state.hide_hashtag.store(1);
  display_state.hide_userid.store(1);
  display_state.hide_url.store(1);
  std::unique_ptr<SseParser> parser(new SseParser);
  int64_t entries = 0;
  for (auto _ : state) {
    sse_reset(parser.get());
    for (size_t i = 0; i < stream.size(); i += size_t(CHUNK)) {
      size_t n = stream.size() - i < size_t(CHUNK) ? stream.size() - i : size_t(CHUNK);
      sse_feed(parser.get(), stream.data() + i, static_cast<int>(n), count_event, &entries);
      drain_ring();
    }
  }
  if (entries != static_cast<int64_t>(state.iterations()) * EVENTS_PER_STREAM) {
    state.SkipWithError("not every event became an entry");
    return;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * EVENTS_PER_STREAM);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_SseIntake)->Unit(benchmark::kMillisecond);

}  // namespace
