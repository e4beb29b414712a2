// What a composed frame shows, read back from its pixels with the real font.
#include <gtest/gtest.h>

#include <cstdint>

#include "compose/frame_fixture.h"
#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "base/utf.h"
#include "render/frame_composer.h"
#include "render/rasteriser.h"

namespace {

class ComposedText : public FrameFixture {
 protected:
  static constexpr int W = 400, H = 100;
  void SetUp() override {
    FrameFixture::SetUp();
    make_frame(W, H);
    display_state.back_alpha = 1;  // background and border at alpha 1
  }
  int band_top() const { return H - display_state.line_height - 8; }
  // Text pixels (alpha above the background's 1) in columns [x0, x1) of the
  // bottom line, and anywhere above it.
  int bottom_lit(int x0, int x1) const { return count_above(x0, band_top(), x1, H, 1); }
  int above_lit() const { return count_above(0, 0, W, band_top(), 1); }
  // The first and last column with a text pixel in rows [y0, y1).
  void lit_span(int y0, int y1, int* first, int* last) const {
    *first = -1;
    *last = -1;
    for (int x = 0; x < W; x++) {
      if (count_above(x, y0, x + 1, y1, 1) == 0) continue;
      if (*first < 0) *first = x;
      *last = x;
    }
  }
  int measure(const char16_t* t) { return draw_text(t, 0, 0, 0); }
};

TEST_F(ComposedText, StatusTextStandsAtTheLeftOfTheBottomLine) {
  set_status(STATUS_CONNECTED, 0);
  compose_frame(now_ms());
  int first, last;
  lit_span(band_top(), H, &first, &last);
  EXPECT_GE(first, 4);
  EXPECT_LE(first, 6);
  EXPECT_LE(last, 4 + measure(u"connected"));
  EXPECT_GE(last, 4 + measure(u"connected") - 6);
  EXPECT_EQ(above_lit(), 0);
}

TEST_F(ComposedText, InfoTextIsRightAlignedFourPixelsFromTheEdge) {
  set_info_text(0, u"情報テキスト");
  compose_frame(now_ms());
  int w = measure(u"情報テキスト");
  int first, last;
  lit_span(band_top(), H, &first, &last);
  EXPECT_NEAR(first, W - w - 4, 3);
  EXPECT_LE(last, W - 4);
  EXPECT_GE(last, W - 4 - 10);  // the last glyph's right bearing
  EXPECT_EQ(above_lit(), 0);
}

TEST_F(ComposedText, WideInfoTextStartsAtTheLeftEdge) {
  set_info_text(0, u"とても長い情報テキストはフレームより広いのでゼロから描かれます");
  ASSERT_GT(measure(u"とても長い情報テキストはフレームより広いのでゼロから描かれます"), W);
  compose_frame(now_ms());
  int first, last;
  lit_span(band_top(), H, &first, &last);
  EXPECT_GE(first, 0);
  EXPECT_LE(first, 6);  // the first glyph's left bearing
  EXPECT_EQ(last, W - 3);  // clipped; the border keeps the last two columns
}

TEST_F(ComposedText, InfoMarkerFollowsTheConnection) {
  utf16_copy(display_state.hashtag_text, HASHTAG_TEXT_UNITS, u"#quillmere");
  struct Case {
    int32_t status;
    const char16_t* shown;  // null: the info line stays empty
  };
  const Case cases[] = {
      {STATUS_CONNECTED, u"#quillmere"},
      {STATUS_CONNECTING, nullptr},
      {STATUS_DISCONNECTED, u"接続していません"},
      {STATUS_NONE, u"接続していません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    set_status(c.status, 0);
    set_info_text(0, u"#info");
    compose_frame(now_ms());
    if (!c.shown) {
      // Nothing right of "now connecting ...", which still shows.
      int status_end = 4 + measure(u"now connecting ...");
      EXPECT_EQ(bottom_lit(status_end + 2, W - 2), 0);
      EXPECT_GT(bottom_lit(0, status_end), 50);
      continue;
    }
    int w = measure(c.shown);
    int first, last;
    lit_span(band_top(), H, &first, &last);
    if (c.status == STATUS_NONE) {
      EXPECT_NEAR(first, W - w - 4, 3);
    }
    EXPECT_NEAR(last, W - 5, 3);
    EXPECT_GT(count_above(W - w - 4, band_top(), W - 4, H, 1), 30);
  }
}

TEST_F(ComposedText, FailureTextAndFadedItems) {
  set_failure_text(u"connect failed : Unauthorized");
  set_status(STATUS_FAILURE_TEXT, 0);
  compose_frame(now_ms());
  int first, last;
  lit_span(band_top(), H, &first, &last);
  EXPECT_LE(last, 4 + measure(u"connect failed : Unauthorized"));
  EXPECT_GE(last, 4 + measure(u"connect failed : Unauthorized") - 6);

  // Expired items draw nothing; a status code outside 1..6 neither.
  set_status(STATUS_CONNECTED, 1000);
  set_info_text(1000, u"info");
  compose_frame(now_ms() + 5000);
  EXPECT_EQ(bottom_lit(0, W), 0);
  set_info_text(0, nullptr);
  set_status(7, 0);
  compose_frame(now_ms());
  EXPECT_EQ(bottom_lit(0, W), 0);

  // Fading: half way through its last 510 ms the text is dimmer.
  set_status(STATUS_CONNECTED, 2000);
  TimeMs since = display_state.status_since.load();
  compose_frame(since + 100);
  int full = count_above(0, band_top(), W, H, 200);
  compose_frame(since + 2000 - 250);
  int dim = count_above(0, band_top(), W, H, 200);
  EXPECT_GT(full, 10);
  EXPECT_EQ(dim, 0);
  EXPECT_GT(bottom_lit(0, W), 10);
}

TEST_F(ComposedText, HorizontalEntryRunsInItsLane) {
  display_state.scroll_mode = 1;
  TimeMs now = now_ms();
  TweetSlot* s = reserve_slot();
  int n = utf16_copy(s->text, TWEET_TEXT_UNITS, u"流れるテキスト");
  publish_slot(n);
  s->arrival_ms = now - 2000;  // half way across
  compose_frame(now);
  int w = s->text_width;
  ASSERT_GT(w, 50);
  int lh = display_state.line_height;
  int first, last;
  lit_span(0, lh + lh / 3, &first, &last);
  int x = W - 2000 * (w + W) / 4000;
  EXPECT_NEAR(first, x, 3);
  EXPECT_LE(last, x + w);
  EXPECT_GE(last, x + w - 8);  // the last glyph's right bearing
  EXPECT_EQ(count_above(2, lh + lh / 3, W - 2, band_top(), 1), 0);  // nothing in the lanes below
}

TEST_F(ComposedText, VerticalEntryStandsAtTheTopAfterItsSlide) {
  display_state.scroll_mode = 0;
  TweetSlot* s = reserve_slot();
  int n = utf16_copy(s->text, TWEET_TEXT_UNITS, u"縦のリスト");
  publish_slot(n);
  TimeMs now = now_ms();
  last_vertical_ms = now;
  for (int i = 1; i <= 20; i++) compose_frame(now + 100 * i);
  EXPECT_EQ(s->position, 0);
  int lh = display_state.line_height;
  int first, last;
  lit_span(2, lh, &first, &last);
  EXPECT_GE(first, 4);
  EXPECT_LE(first, 7);
  EXPECT_LE(last, 4 + s->text_width);
  EXPECT_GE(last, 4 + s->text_width - 8);
}

}  // namespace
