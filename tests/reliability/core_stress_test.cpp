// The shared state under the four threads' real pattern of use: a producer
// feeding stream lines into the ring and setting the status line without the
// lock, a frame thread that walks, finishes and releases entries and reads
// the status line under display_lock, a post thread setting info texts, and
// the UI thread clearing the ring and changing filters. Run under
// ThreadSanitizer this must report nothing; in every build the ring must end
// consistent.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "intake/stream_line.h"
#include "support/ring_helpers.h"

TEST(CoreStress, StreamFrameUiAndPostThreadsShareTheStateCleanly) {
  reset_display_state();
  reset_tweet_ring();
  display_lock_create();
  set_filters(1, 1, 1, 1);

  const int lines = 60000;
  std::atomic<int> producer_done{0};
  std::atomic<int> published{0};

  std::thread stream([&] {
    static const char* samples[] = {
        "{\"text\":\"hello \\u3042 &amp; #tag bye\",\"id\":1}",
        "\n{\"text\":\"RT @x: retweet\",\"id\":2}",
        "",
        "{\"delete\":{\"status\":{\"id\":3}}}",
        "{\"text\":\"see http:\\/\\/abc now\",\"user\":{\"text\":\"no\"}}",
    };
    char line[256];
    for (int i = 0; i < lines; i++) {
      std::strcpy(line, samples[i % 5]);
      int before = tweet_ring.write_index;
      ingest_stream_line(line);
      if (tweet_ring.write_index != before) published.fetch_add(1);
      if (i % 97 == 0) set_status(i % 7, 3000);
      if (i % 501 == 0) {
        char16_t failure[32] = u"connect failed : Unauthorized";
        set_failure_text(failure);
        set_status(STATUS_FAILURE_TEXT, 3000);
      }
    }
    producer_done.store(1);
  });

  std::thread frame([&] {
    char16_t status[FAILURE_TEXT_UNITS];
    while (!producer_done.load()) {
      DisplayLockHold hold;
      for (int i = 0; i < TWEET_RING_SLOTS; i++) {
        TweetSlot* s = ring_walk_slot(i);
        if (!s) break;
        if (s->text_width == -1) s->text_width = 1 + (s->text[0] & 7);
        else s->text_width = 0;  // finished on its second frame
      }
      release_finished();
      copy_status_text(status, FAILURE_TEXT_UNITS);
      fade_level(display_state.status_duration.load(), display_state.status_since.load(), now_ms());
      shown_info_text();
    }
  });

  std::thread post([&] {
    while (!producer_done.load()) {
      set_info_text(3000, u"投稿に失敗しました");
      std::this_thread::yield();
    }
  });

  // The UI thread: settings application empties the ring and flips filters.
  int round = 0;
  while (!producer_done.load()) {
    {
      DisplayLockHold hold;
      clear_ring();
      set_info_text(2000, u"#info");
    }
    display_state.hide_hashtag.store(round & 1);
    round++;
    std::this_thread::yield();
  }
  stream.join();
  frame.join();
  post.join();

  // Whatever is left is a run of published entries from read_index on.
  int live = 0;
  for (int i = 0; i < TWEET_RING_SLOTS; i++) {
    TweetSlot* s = ring_walk_slot(i);
    if (!s) break;
    live++;
    int n = 0;
    while (n < TWEET_TEXT_UNITS && s->text[n]) n++;
    EXPECT_LT(n, TWEET_TEXT_UNITS);
  }
  EXPECT_GT(published.load(), 0);
  EXPECT_LE(live, TWEET_RING_SLOTS);
  clear_ring();
  display_lock_close();
}
