// tweet_hash decides whether a post typed into the input box carries the
// connection's hashtag: the body that arrives at the service is checked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/display_state.h"
#include "shell/input_keys_internal.h"
#include "service/post.h"
#include "settings/config.h"
#include "support/fake_input_box.h"
#include "support/posting_fixture.h"
#include "support/service_fixture.h"

namespace {

class TweetHash : public PostingTest {
 protected:
  void SetUp() override {
    PostingTest::SetUp();
    // Supplies the hashtag that the cases with tweet_hash 1 expect at the end of the body.
    pretend_connected(u"#quillmere");
  }
};

// With tweet_hash 1 a space and the hashtag follow the typed text, so "short" is sent as "short
// #quillmere" with %20 and %23 in the body. With 0 the text goes out alone.
TEST_F(TweetHash, TheBodyCarriesTheHashtagOnlyWhenItIsOne) {
  const struct {
    int tweet_hash;
    const char16_t* typed;
    const char* body;
  } cases[] = {
      {0, u"short", "status=short"},
      {1, u"short", "status=short%20%23quillmere"},
      {0, u"あ", "status=%E3%81%82"},
      {1, u"あ", "status=%E3%81%82%20%23quillmere"},
  };
  for (const auto& c : cases) {
    config.tweet_hash = c.tweet_hash;
    FakeBox box;
    box.text = c.typed;
    InputBoxHost h = box.host();
    // Counted before the key press, so exactly one request per case can be checked.
    int before = service->requests();
    input_box_key_down(INPUT_KEY_ENTER, 0, 0, 1000, &h);
    EXPECT_TRUE(box.text.empty()) << c.body;
    // The box is already empty while the post may still be under way; the recorded request is read
    // once nothing is pending.
    ASSERT_TRUE(test_service::wait_until([] { return !post_is_pending(); }));
    ASSERT_EQ(service->requests(), before + 1) << c.body;
    test_service::Recorded r = service->last();
    EXPECT_EQ(r.body, c.body) << "tweet_hash " << c.tweet_hash;
    EXPECT_TRUE(r.signature_ok);
  }
}

}  // namespace
