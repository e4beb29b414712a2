/*
 * Checks how the text of settings turns into colours, numbers and times, and how a whole Config
 * reaches the display. The first tests feed tables of text and numbers straight to the reading
 * functions. The last two go through apply_settings_values and look at what it leaves in
 * display_state, applied_font and the tweet ring. Those are shared by the whole process, so these
 * tests reset the display state before and after. The lock is created before tweets are published
 * and closed only once it has been released, while the test of the defaults applies its values
 * with no lock at all.
 */
#include "shell/settings_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/display_state.h"
#include "core/tweet_ring.h"

TEST(SettingsValues, Colours) {
  struct Case {
    const char* text;
    int32_t r, g, b;
  };
  // Leading blanks and control characters are skipped, then two hex digits are read for each
  // channel. A character that is no hex digit still takes up a place with value 0, so "#ff8000"
  // reads as 0f, f8, 00, which is 15, 248, 0, and its last digits are dropped. "\x01" stands apart
  // from "abcdef" because a hex escape would take in the hex digits after it.
  const Case cases[] = {
      {"ff8000", 255, 128, 0},
      {" \tff8000", 255, 128, 0},
      {"FF8000", 255, 128, 0},
      {"f80", 248, 0, 0},  // the end counts as 0 for the missing digits
      {"", 0, 0, 0},
      {" \t\r\n", 0, 0, 0},
      {"#ff8000", 15, 248, 0},  // "#" is a digit of value 0
      {"ffffff00", 255, 255, 255},
      {"zz12x4", 0, 18, 4},
      {"\x01" "abcdef", 171, 205, 239},
      {"1", 16, 0, 0},
      {"1 2345", 16, 35, 69},  // blanks after the start are digits of value 0
  };
  for (const Case& c : cases) {
    // No channel can be -1, so one that was left unwritten shows up.
    int32_t rgb[3] = {-1, -1, -1};
    read_setting_color(c.text, rgb);
    EXPECT_EQ(c.r, rgb[0]) << '"' << c.text << '"';
    EXPECT_EQ(c.g, rgb[1]) << '"' << c.text << '"';
    EXPECT_EQ(c.b, rgb[2]) << '"' << c.text << '"';
  }
}

TEST(SettingsValues, NumbersAndBounds) {
  struct Case {
    const char* text;
    int32_t integer, opacity, scroll_time, draw_interval, font_size;
  };
  // Opacity comes from a percentage of transparency: the rows fit 255 minus 255 * p / 100 with the
  // division rounded down, so 16 gives 255 - 40 = 215, and from 100 up it stays at 1. Negative
  // input gives 255 there, and fixed values elsewhere: 4000 for the scroll time, 100 for the draw
  // interval and 36 for the font size. Both times stop at 10000, the font size at 200, and the
  // plain integer at one thousand million either way.
  const Case cases[] = {
      {"0", 0, 255, 0, 0, 0},
      {"50", 50, 128, 50, 50, 50},
      {"99", 99, 3, 99, 99, 99},
      {"100", 100, 1, 100, 100, 100},
      {"250", 250, 1, 250, 250, 200},
      {"-10", -10, 255, 4000, 100, 36},
      {"-1", -1, 255, 4000, 100, 36},
      {"-5", -5, 255, 4000, 100, 36},
      {"-3", -3, 255, 4000, 100, 36},
      {"16", 16, 215, 16, 16, 16},
      {"500", 500, 1, 500, 500, 200},
      {"12000", 12000, 1, 10000, 10000, 200},
      {"20000", 20000, 1, 10000, 10000, 200},
      {"  \t 42ms", 42, 148, 42, 42, 42},
      {"+7", 7, 238, 7, 7, 7},
      {"abc", 0, 255, 0, 0, 0},  // not a number: reads as 0
      {"", 0, 255, 0, 0, 0},
      {"-", 0, 255, 0, 0, 0},
      {"- 5", 0, 255, 0, 0, 0},
      {"99999999999999", 1000000000, 1, 10000, 10000, 200},
      {"-99999999999999", -1000000000, 255, 4000, 100, 36},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.integer, read_setting_integer(c.text)) << '"' << c.text << '"';
    EXPECT_EQ(c.opacity, read_setting_opacity(c.text)) << '"' << c.text << '"';
    EXPECT_EQ(c.scroll_time, read_scroll_time(c.text)) << '"' << c.text << '"';
    EXPECT_EQ(c.draw_interval, read_draw_interval(c.text)) << '"' << c.text << '"';
    EXPECT_EQ(c.font_size, read_font_size(c.text)) << '"' << c.text << '"';
  }
  // Control characters count as blanks here, like the space written as \x20. Only the front is
  // skipped, so the blank after the x stays.
  EXPECT_STREQ("x ", skip_setting_blanks("\x01\x1f \x20x "));
  EXPECT_STREQ("", skip_setting_blanks(nullptr));
}

// A draw_interval of 0 runs a frame per refresh: the nearest whole ms.
TEST(SettingsValues, RefreshPeriods) {
  // The rate is in thousandths of a hertz, so the period is 1000000 / mhz: 144000 gives 6.94,
  // rounded to 7. Zero or less counts as 60 Hz. The result stays within 1 to 10000, so 99, which
  // would give 10101, is capped.
  const struct {
    int32_t mhz, ms;
  } cases[] = {
      {60000, 17},  {59940, 17},  {50000, 20},  {75000, 13},   {120000, 8},
      {144000, 7},  {165000, 6},  {240000, 4},  {360000, 3},   {30000, 33},
      {0, 17},      {-5, 17},     {1000, 1000}, {99, 10000},   {1, 10000},
      {2000000, 1}, {1000000, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ms, refresh_period_ms(c.mhz)) << c.mhz;
}

namespace {

// Several of these texts can't be taken over as they stand, such as a scroll time of "-1" and a
// font size of "500", so the checks show that applying goes through the reading functions.
Config applied_config() {
  Config c;
  config_set_defaults(c);
  std::strcpy(c.text_color, "ff8000");
  std::strcpy(c.text_trans, "50");
  std::strcpy(c.back_color, "102030");
  std::strcpy(c.back_trans, "100");
  std::strcpy(c.edge_color, "#ff");
  std::strcpy(c.scroll_time, "-1");
  std::strcpy(c.font_name, "IPAGothic");
  std::strcpy(c.font_size, "500");
  std::strcpy(c.draw_interval, "16");
  c.edge_mode = 0;
  c.scroll_mode = 0;
  c.hide_over = 0;
  c.hide_rtweet = 0;
  c.hide_hashtag = 1;
  c.hide_userid = 0;
  c.hide_url = 1;
  c.follow_target = 0x1234;
  return c;
}

// Puts a tweet in the ring in the order it needs: reserve a slot, fill and terminate its text,
// then publish it with the length without the terminator. Each char is widened by itself, which
// suits ASCII only. A failed ASSERT leaves just this function, and the test goes on.
void publish(const char* text) {
  TweetSlot* s = reserve_slot();
  ASSERT_NE(nullptr, s);
  int n = 0;
  for (; text[n]; n++) s->text[n] = static_cast<char16_t>(text[n]);
  s->text[n] = 0;
  publish_slot(n);
}

}  // namespace

TEST(SettingsValues, ApplyFillsDisplayStateAndEmptiesTheRing) {
  reset_display_state();
  reset_tweet_ring();
  display_lock_create();
  publish("one");
  publish("two");
  ASSERT_NE(nullptr, ring_walk_slot(0));
  ring_walk_slot(0)->text_width = 40;  // in the middle of crossing

  Config c = applied_config();
  // The return value says whether the draw interval changed, here from the reset state to 16.
  EXPECT_EQ(1, apply_settings_values(c));
  // A reference, so the checks after later calls see the new values without fetching the state
  // again.
  const DisplayState& d = display_state;
  EXPECT_EQ(255, d.text_rgb[0]);
  EXPECT_EQ(128, d.text_rgb[1]);
  EXPECT_EQ(0, d.text_rgb[2]);
  EXPECT_EQ(128, d.text_alpha);
  EXPECT_EQ(0x10, d.back_rgb[0]);
  EXPECT_EQ(0x20, d.back_rgb[1]);
  EXPECT_EQ(0x30, d.back_rgb[2]);
  EXPECT_EQ(1, d.back_alpha);
  // "#ff" reads as 0f, f0 and 00, since the missing digits count as 0.
  EXPECT_EQ(15, d.edge_rgb[0]);
  EXPECT_EQ(240, d.edge_rgb[1]);
  EXPECT_EQ(0, d.edge_rgb[2]);
  EXPECT_EQ(4000, d.scroll_time);
  EXPECT_EQ(16, d.draw_interval);
  EXPECT_EQ(0, d.scroll_mode);
  EXPECT_EQ(0, d.hide_over);
  EXPECT_EQ(0, d.hide_rtweet.load());
  EXPECT_EQ(1, d.hide_hashtag.load());
  EXPECT_EQ(0, d.hide_userid.load());
  EXPECT_EQ(1, d.hide_url.load());
  EXPECT_EQ(0x1234u, d.follow_target);
  EXPECT_STREQ("IPAGothic", applied_font.face);
  EXPECT_EQ(200, applied_font.size);
  EXPECT_EQ(0, applied_font.edge_mode);
  // The ring had a tweet to walk before the call. Applying has to drop the ones laid out with the
  // old look.
  EXPECT_EQ(nullptr, ring_walk_slot(0));

  // The same period again: nothing for the timer to do; a new one: restart.
  EXPECT_EQ(0, apply_settings_values(c));
  // 0: the display's rate; without a window system to ask, 60 Hz.
  std::strcpy(c.draw_interval, "0");
  // The interval goes from 16 to 17, so the timer must restart.
  EXPECT_EQ(1, apply_settings_values(c));
  EXPECT_EQ(17, d.draw_interval);
  c.follow_target = 0;
  // Only follow_target differs this time, and that alone doesn't ask for a restart.
  EXPECT_EQ(0, apply_settings_values(c));
  EXPECT_EQ(0u, d.follow_target);

  // Held lock: the values are applied in the same thread (recursive lock).
  display_lock_take();
  // Differs from the 17 in force, so the result of 1 shows that the values really were applied
  // under the held lock.
  std::strcpy(c.draw_interval, "8");
  EXPECT_EQ(1, apply_settings_values(c));
  display_lock_release();
  display_lock_close();
  reset_display_state();
  reset_tweet_ring();
}

TEST(SettingsValues, DefaultsGiveTheStartingLook) {
  reset_display_state();
  Config c;
  config_set_defaults(c);
  apply_settings_values(c);  // before display start: no lock yet
  const DisplayState& d = display_state;
  EXPECT_EQ(255, d.text_rgb[0]);
  EXPECT_EQ(255, d.text_alpha);
  EXPECT_EQ(0, d.back_rgb[2]);
  EXPECT_EQ(1, d.back_alpha);  // 100 % transparent still keeps 1
  EXPECT_EQ(4000, d.scroll_time);
  EXPECT_EQ(8, d.draw_interval);
  EXPECT_EQ(1, d.scroll_mode);
  EXPECT_STREQ("MS UI Gothic", applied_font.face);
  // A size of 0 is kept as it is; only a negative one would turn into 36.
  EXPECT_EQ(0, applied_font.size);
  EXPECT_EQ(1, applied_font.edge_mode);
  reset_display_state();
}
