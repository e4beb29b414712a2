/*
 * Follows a post from the input box to the test service and back to the message shown to the user.
 * queue_status_update checks the length and hands the text to a worker thread, so a test must wait
 * until nothing is pending before it looks at the service or at the info text. The second half
 * drives the key rules through a fake input box with made-up tick counts, which makes the timing
 * exact without sleeping. Those rules depend on the global config and on whether a connection has
 * been started.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/display_state.h"
#include "service/deployment.h"
#include "shell/input_keys_internal.h"
#include "service/post.h"
#include "settings/config.h"
#include "support/fake_input_box.h"
#include "support/posting_fixture.h"
#include "support/service_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

using test_service::wait_until;

// The text is copied while the lock is held, since other threads may change it; the caller gets
// its own string and holds no lock.
std::u16string info() {
  DisplayLockHold hold;
  return display_state.info_text;
}

// A connection has been started: connected_hashtag answers. No worker is
// behind it; the pointer is never followed and is cleared at the end.
class Posting : public PostingTest {
 protected:
  // The assertion ends only this helper, not the test that called it. After a timeout the test
  // goes on, and its later checks are likely to fail as well.
  void wait_sent() { ASSERT_TRUE(wait_until([] { return !post_is_pending(); })); }
};

TEST_F(Posting, PostIsSignedAndSentWithTheHashtag) {
  // The counts are compared as differences, so requests made earlier on the same service do not
  // matter.
  int before = service->requests();
  EXPECT_EQ(queue_status_update(u"hello あ", u"#tag", config.oauth_token, config.oauth_token_secret), 0);
  wait_sent();
  ASSERT_EQ(service->requests(), before + 1);
  test_service::Recorded r = service->last();
  EXPECT_EQ(r.path, "/statuses/update.json");
  // The hashtag is joined to the text by one space, here %20, and its # is sent as %23.
  EXPECT_EQ(r.body, "status=hello%20%E3%81%82%20%23tag");
  EXPECT_TRUE(r.signature_ok);
  EXPECT_EQ(r.content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(info(), u"");
  char url[256];
  status_update_url(url, sizeof url);
  EXPECT_EQ(std::string(url), service->url("/statuses/update.json"));
}

TEST_F(Posting, LengthLimitCountsUnitsAndTheHashtag) {
  std::u16string t135(135, u'a');
  // 135 characters, the joining space and five for the hashtag make 141, one too many. The result
  // 1 comes straight back and nothing is queued, so no wait is needed.
  EXPECT_EQ(queue_status_update(t135.c_str(), u"#abcd", "t", "s"), 1);  // 141
  std::u16string t140(140, u'b');
  EXPECT_EQ(queue_status_update(t140.c_str(), u"#a", "t", "s"), 1);
  std::u16string pairs;
  // Each emoji is a surrogate pair and counts as two units. Seventy of them fill the limit, and
  // the x added below goes over it.
  for (int i = 0; i < 70; i++) pairs += u"\U0001F600";  // 140 units
  EXPECT_EQ(queue_status_update((pairs + u"x").c_str(), nullptr, "t", "s"), 1);
  EXPECT_EQ(queue_status_update(t135.c_str(), u"#abc", config.oauth_token, config.oauth_token_secret), 0);  // 140
  wait_sent();
  // With a null hashtag no space is added either, so the full 140 units are left for the text.
  EXPECT_EQ(queue_status_update(pairs.c_str(), nullptr, config.oauth_token, config.oauth_token_secret), 0);
  wait_sent();
  EXPECT_TRUE(service->last().signature_ok);
}

// The longest posts in bytes: 140 units that each take three bytes in
// UTF-8, alone or with a hashtag of three-byte characters. They go through
// queue_status_update, the signing and the HTTP layer, and the service
// gets exactly the text, correctly signed ("status=" and 140 three-byte
// characters percent-encode to 1267 bytes).
TEST_F(Posting, LongestPostInBytesArrivesWhole) {
  struct Case {
    const char* what;
    std::u16string text;
    const char16_t* hashtag;
    std::string utf8;  // what the service must get
  };
  std::string a140, a130;
  for (int i = 0; i < 140; i++) a140 += "\xE3\x81\x82";  // あ
  for (int i = 0; i < 130; i++) a130 += "\xE3\x81\x82";
  // The second case also reaches exactly 140 units: 130, one space and nine for the hashtag with
  // its #.
  const Case cases[] = {
      {"140 three-byte characters", std::u16string(140, u'\u3042'), nullptr, a140},
      {"130 three-byte characters and #日本語字幕クイル", std::u16string(130, u'\u3042'), u"#日本語字幕クイル",
       a130 + " #\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE5\xAD\x97\xE5\xB9\x95\xE3\x82\xAF\xE3\x82\xA4\xE3\x83\xAB"},
  };
  for (const Case& c : cases) {
    int before = service->requests();
    ASSERT_EQ(queue_status_update(c.text.c_str(), c.hashtag, config.oauth_token, config.oauth_token_secret), 0)
        << c.what;
    wait_sent();
    ASSERT_EQ(service->requests(), before + 1) << c.what;
    test_service::Recorded r = service->last();
    EXPECT_EQ(r.body, "status=" + test_service::encode(c.utf8)) << c.what;
    // Skips the seven characters of "status=" and decodes the rest, so the text is compared in
    // both directions.
    EXPECT_EQ(test_service::decode(r.body.substr(7)), c.utf8) << c.what;
    EXPECT_TRUE(r.signature_ok) << c.what;
    EXPECT_EQ(info(), u"") << c.what;
  }
}

TEST_F(Posting, SecondPostWhilePendingIsBusyAndRefusalIsShown) {
  // The delay of 300 ms keeps the first post pending while the second is queued. Without it the
  // first could be done already, and the result 2 for busy would not be seen.
  service->set_update_delay(300);
  service->set_forced_status(401);
  EXPECT_EQ(queue_status_update(u"first", nullptr, config.oauth_token, config.oauth_token_secret), 0);
  EXPECT_EQ(queue_status_update(u"second", nullptr, config.oauth_token, config.oauth_token_secret), 2);
  wait_sent();
  EXPECT_EQ(info(), u"投稿に失敗しました");
  // Taken after info() has let go of its own hold on the same state.
  DisplayLockHold hold;
  EXPECT_EQ(display_state.info_duration, 3000);
}

TEST_F(Posting, WrongSecretIsRefused) {
  // The result 0 means only that the post was queued. The refusal by the service comes later and
  // shows up as the info text.
  EXPECT_EQ(queue_status_update(u"x", nullptr, config.oauth_token, "wrong"), 0);
  wait_sent();
  EXPECT_EQ(info(), u"投稿に失敗しました");
}

TEST_F(Posting, StopWhileIdleIsPrompt) {
  auto start = Clock::now();
  stop_post_worker();
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  EXPECT_LT(ms, 3000);
  // Starts the worker again, which also shows that it can be restarted after a stop.
  ASSERT_EQ(start_post_worker(), 1);
}

// ---------------------------------------------------------------------------
// The key rules.

TEST_F(Posting, PostKeysByTweetType) {
  pretend_connected(u"#t");
  // Type 0 posts with or without a modifier, type 1 needs Ctrl and type 2 needs Shift. The unknown
  // value 7 posts on a plain Enter, as type 0 does.
  struct Case {
    int tweet_type;
    int ctrl, shift;
    bool posts;
  } cases[] = {
      {0, 0, 0, true}, {0, 1, 0, true}, {0, 0, 1, true},  {1, 0, 0, false}, {1, 1, 0, true},
      {2, 0, 0, false}, {2, 1, 0, false}, {2, 0, 1, true}, {7, 0, 0, true},
  };
  for (const Case& c : cases) {
    config.tweet_type = c.tweet_type;
    FakeBox box;
    box.text = u"hi";
    InputBoxHost h = box.host();
    // The key itself is passed on whether or not it posts. The line break is held back later, when
    // character 13 reaches input_box_char.
    EXPECT_EQ(input_box_key_down(INPUT_KEY_ENTER, c.ctrl, c.shift, 50000, &h), INPUT_PASS);
    EXPECT_EQ(box.cleared, c.posts ? 1 : 0) << c.tweet_type << c.ctrl << c.shift;
    EXPECT_EQ(box.text.empty(), c.posts);
    // The next case may post too, and would be refused as busy if this one were still pending.
    wait_sent();
  }
  EXPECT_EQ(service->last().body, "status=hi%20%23t");
  EXPECT_EQ(input_box_char(13), INPUT_SWALLOW);  // no line break enters the box
  EXPECT_EQ(input_box_char('a'), INPUT_PASS);
}

TEST_F(Posting, DoubleEnterWithinASecond) {
  pretend_connected(u"#t");
  config.tweet_type = 3;
  struct Step {
    InputKey key;
    uint32_t at;
    bool posts;
  };
  // A second Enter posts when less than 1000 ms have passed: 999 does, 1000 does not. The late one
  // counts as a new first Enter, so another 500 ms after it posts. Another key in between cancels
  // the pair. Across the wrap, unsigned subtraction gives 0x100 - 0xFFFFFF00 = 0x200, or 512 ms,
  // which still counts.
  std::vector<std::vector<Step>> cases = {
      {{INPUT_KEY_ENTER, 10000, false}, {INPUT_KEY_ENTER, 10999, true}},
      {{INPUT_KEY_ENTER, 10000, false}, {INPUT_KEY_ENTER, 11000, false}, {INPUT_KEY_ENTER, 11500, true}},
      {{INPUT_KEY_ENTER, 10000, false}, {INPUT_KEY_OTHER, 10100, false}, {INPUT_KEY_ENTER, 10200, false}},
      // The tick count wraps.
      {{INPUT_KEY_ENTER, 0xFFFFFF00u, false}, {INPUT_KEY_ENTER, 0x100u, true}},
  };
  for (size_t k = 0; k < cases.size(); k++) {
    // Forgets the last Enter of the previous case, which could otherwise pair up with the first
    // one here.
    reset_input_keys();
    FakeBox box;
    InputBoxHost h = box.host();
    for (size_t i = 0; i < cases[k].size(); i++) {
      // A post empties the box, so it is filled again for each step; an Enter on an empty box does
      // nothing.
      box.text = u"x";
      box.cleared = 0;
      input_box_key_down(cases[k][i].key, 0, 0, cases[k][i].at, &h);
      EXPECT_EQ(box.cleared, cases[k][i].posts ? 1 : 0) << "case " << k << " step " << i;
      wait_sent();
    }
  }
}

TEST_F(Posting, BoxRulesWithoutAPost) {
  config.tweet_type = 0;
  FakeBox box;
  InputBoxHost h = box.host();
  // Empty box: nothing at all.
  input_box_key_down(INPUT_KEY_ENTER, 0, 0, 1000, &h);
  EXPECT_EQ(info(), u"");
  // No connection started yet: the text stays, the user is told.
  box.text = u"hello";
  input_box_key_down(INPUT_KEY_ENTER, 0, 0, 2000, &h);
  EXPECT_EQ(box.text, u"hello");
  EXPECT_EQ(info(), u"接続をしてから投稿してください");
  // Too long once the hashtag is added.
  pretend_connected(u"#abcd");
  box.text = std::u16string(135, u'a');
  input_box_key_down(INPUT_KEY_ENTER, 0, 0, 3000, &h);
  // A refused post must not cost the user the text: the box is cleared only once the post has been
  // accepted.
  EXPECT_EQ(box.text.size(), 135u);
  EXPECT_EQ(info(), u"文字数が多すぎます");
  // Without tweet_hash the hashtag is not appended and the post fits.
  config.tweet_hash = 0;
  input_box_key_down(INPUT_KEY_ENTER, 0, 0, 4000, &h);
  EXPECT_TRUE(box.text.empty());
  wait_sent();
  // Backspace on one character keeps the box shown; on the empty box it collapses.
  box.text = u"a";
  box.shown.clear();
  input_box_key_down(INPUT_KEY_BACK, 0, 0, 5000, &h);
  box.text.clear();
  input_box_key_down(INPUT_KEY_DELETE, 0, 0, 5100, &h);
  EXPECT_EQ(box.shown, (std::vector<int>{1, 0}));
  // Other keys move the remembered Enter tick to 1000 before their own, here 4100. An Enter that
  // follows is then at least 1000 ms away from it and can't complete a double Enter.
  EXPECT_EQ(input_last_enter_tick(), 5100u - 1000u);
  // A typed character shows the box; so does a composition.
  box.shown.clear();
  box.text = u"b";
  input_box_after_char(&h);
  input_box_composition(&h);
  EXPECT_EQ(box.shown, (std::vector<int>{1, 1}));
}

TEST_F(Posting, InputBoxOffPassesEverythingAndPostsNothing) {
  pretend_connected(u"#t");
  // With the input box switched off, Enter neither posts nor clears, and the box is neither shown
  // nor collapsed.
  config.tweet_form = 0;
  FakeBox box;
  box.text = u"hi";
  InputBoxHost h = box.host();
  EXPECT_EQ(input_box_key_down(INPUT_KEY_ENTER, 0, 0, 1000, &h), INPUT_PASS);
  EXPECT_EQ(input_box_key_down(INPUT_KEY_BACK, 0, 0, 1000, &h), INPUT_PASS);
  input_box_after_char(&h);
  input_box_composition(&h);
  EXPECT_EQ(box.cleared, 0);
  EXPECT_TRUE(box.shown.empty());
  // The line break is swallowed even now, so this rule does not depend on tweet_form.
  EXPECT_EQ(input_box_char(13), INPUT_SWALLOW);
}

}  // namespace
