// Jetstream intake: every event of the shared samples (two posts with tag
// facets, a delete, an identity and an account event), each copied into the
// message buffer as a receive would leave it and ingested as one WebSocket
// message. Unfiltered: the tag matches the first post (an entry for every
// fifth event, as if the whole network carried the hashtag). Unmatched: no
// post carries the tag (the usual case: a few of 25-55 posts a second).
// The ring is drained after every entry. items_per_second is events a
// second on one core.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "sources/ws_event.h"

namespace {

std::vector<std::string> sample_events() {
  std::vector<std::string> out;
  const char* names[] = {"jetstream-v1-post-create-tag-facets.jsonl", "jetstream-v1-post-delete.jsonl",
                         "jetstream-v1-identity-account.jsonl"};
  for (const char* n : names) {
    std::string path = std::string(QM_SHARED_TESTDATA) + "/sources/" + n;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      std::exit(1);
    }
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) out.push_back(line);
  }
  return out;
}

void drain() {
  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    TweetSlot* s = ring_walk_slot(i);
    if (!s) break;
    s->text_width = 0;
  }
  release_finished();
}

void run(benchmark::State& state, const char* tag) {
  std::vector<std::string> events = sample_events();
  static char buffer[1 << 20];
  char folded[TAG_FOLD_BYTES];
  tag_fold(tag, folded, sizeof folded);
  display_state.hide_rtweet.store(1);
  display_state.hide_hashtag.store(1);
  display_state.hide_userid.store(1);
  display_state.hide_url.store(1);
  reset_tweet_ring();
  int64_t last = 0;
  int64_t time_us = 1783175888172335;
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const std::string& e = events[i];
    if (++i == events.size()) i = 0;
    memcpy(buffer, e.data(), e.size() + 1);
    bytes += e.size();
    last = 0;  // every event is new
    if (jetstream_ingest_event(buffer, static_cast<int>(e.size()), folded, &last)) drain();
    benchmark::DoNotOptimize(time_us);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_JetstreamIntakeUnfiltered(benchmark::State& state) { run(state, "#HowToTellAiToShutUp"); }
void BM_JetstreamIntakeUnmatched(benchmark::State& state) { run(state, "#quillmere"); }

}  // namespace

BENCHMARK(BM_JetstreamIntakeUnfiltered);
BENCHMARK(BM_JetstreamIntakeUnmatched);
