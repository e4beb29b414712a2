/*
 * Covers the shared display state: status codes turned into texts, the info text that depends on
 * the status, the hashtag lookup and the display lock. The state is global, so the tests that read
 * it reset it first.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/display_state.h"

static std::u16string str(const char16_t* t) { return t ? std::u16string(t) : std::u16string(u"<none>"); }

TEST(DisplayState, StatusTexts) {
  reset_display_state();
  const char16_t* texts[] = {u"", u"now connecting ...", u"connected", u"disconnected",
                             u"connect failed", u"read buffer over"};
  char16_t out[300];
  for (int code = 0; code <= 5; code++) {
    set_status(code, 3000);
    copy_status_text(out, 300);
    EXPECT_EQ(str(out), str(texts[code]));
  }
  set_failure_text(u"connect failed : Unauthorized");
  set_status(STATUS_FAILURE_TEXT, 3000);
  copy_status_text(out, 300);
  EXPECT_EQ(str(out), u"connect failed : Unauthorized");
  // A code without a text gives an empty string, yet its duration is still stored.
  set_status(7, 3000);
  copy_status_text(out, 300);
  EXPECT_EQ(str(out), u"");
  EXPECT_EQ(display_state.status_duration.load(), 3000);
}

TEST(DisplayState, InfoMarkerFollowsTheStatus) {
  reset_display_state();
  display_state.hashtag_text[0] = u'q';
  display_state.hashtag_text[1] = 0;
  // Exactly "#info" is a marker, resolved when the text is read: without being set again it yields
  // an empty string at code 1 and the hashtag at code 2.
  set_info_text(2000, u"#info");
  EXPECT_EQ(display_state.info_duration, 2000);
  const std::u16string none = u"接続していません";
  struct Case { int code; std::u16string shown; } cases[] = {
      {0, none}, {1, u""}, {2, u"q"}, {3, none}, {4, none}, {5, none}, {6, none}};
  for (const Case& c : cases) {
    display_state.status_code.store(c.code);
    EXPECT_EQ(str(shown_info_text()), c.shown) << c.code;
  }
  set_info_text(2000, u"#infox");
  EXPECT_EQ(str(shown_info_text()), u"#infox");
  set_info_text(0, nullptr);
  EXPECT_EQ(str(shown_info_text()), u"");
}

TEST(DisplayState, ConnectedHashtagOnceAStreamExists) {
  reset_display_state();
  display_state.hashtag_text[0] = u'a';
  display_state.hashtag_text[1] = 0;
  EXPECT_EQ(connected_hashtag(), nullptr);
  // The pointer only has to be non-null; no StreamWorker stands behind it, so it is cleared before
  // the test ends.
  display_state.stream_thread = reinterpret_cast<StreamWorker*>(&display_state);
  display_state.status_code.store(STATUS_DISCONNECTED);
  EXPECT_EQ(str(connected_hashtag()), u"a");
  display_state.stream_thread = nullptr;
}

TEST(DisplayState, LockIsANoOpUntilCreatedThenRecursive) {
  display_lock_take();  // not created: nothing happens
  display_lock_release();
  display_lock_release();

  display_lock_create();
  display_lock_take();
  display_lock_take();  // recursive
  int other_got_it = -1;
  std::thread t([&] {
    display_lock_take();
    other_got_it = 1;
    display_lock_release();
  });
  // Both takes need their release before the join, or the other thread would wait for the lock
  // forever and the join with it.
  display_lock_release();
  display_lock_release();
  t.join();
  EXPECT_EQ(other_got_it, 1);
  display_lock_close();
}
