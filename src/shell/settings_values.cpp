/*
 * Turns the texts of Config into bounded numbers and stores them in display_state and
 * applied_font, all under one hold of the display lock. The numeric readers share
 * read_setting_integer, which has no failure answer: a text without digits reads as 0, and the
 * bounds applied afterwards decide what 0, a negative or an oversized number means.
 * apply_settings_values runs the readers, empties the ring and answers whether the frame period
 * moved, so that the caller knows when to restart the timer.
 */
#include "shell/settings_values.h"

#include <cstring>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "intake/stream_line.h"
#include "moderation/queue.h"
#include "moderation/shown_log.h"
#include "shell/shell_platform.h"

AppliedFont applied_font;

namespace {

// Most displays whose rate cannot be read run at 60 Hz.
enum { NUMBER_LIMIT = 1000000000, REFRESH_UNKNOWN_MHZ = 60000 };



// A negative number picks its own substitute and is not clamped to the nearest bound: for a scroll
// time "-5" gives 4000, while "20000" gives the upper bound 10000.
int32_t bounded(const char* text, int32_t below_zero, int32_t upper, int32_t zero) {
  int32_t v = read_setting_integer(text);
  if (v < 0) return below_zero;
  if (v > upper) return upper;
  if (v == 0) return zero;
  return v;
}

}  // namespace

const char* skip_setting_blanks(const char* text) {
  if (!text) return "";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p >= 1 && *p <= 32) p++;
  return reinterpret_cast<const char*>(p);
}

int32_t read_setting_integer(const char* text) {
  const char* p = skip_setting_blanks(text);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t v = 0;
  // Digits beyond the limit are still passed over but no longer added. The last addition can take
  // v to about ten times the limit, which needs the 64 bits, before it is cut back below.
  for (; *p >= '0' && *p <= '9'; p++)
    if (v <= NUMBER_LIMIT) v = v * 10 + (*p - '0');
  if (v > NUMBER_LIMIT) v = NUMBER_LIMIT;
  return static_cast<int32_t>(negative ? -v : v);
}

void read_setting_color(const char* text, int32_t rgb[3]) {
  const char* p = skip_setting_blanks(text);
  int v[6];
  // p stays on the terminator once it is reached, so a short text never reads past its end: "FF8"
  // gives 255, 128, 0. A leading "#" uses up a place, so "#FF8000" gives 15, 248, 0.
  for (int i = 0; i < 6; i++) {
    v[i] = hex_digit_value(static_cast<unsigned char>(*p));
    if (*p) p++;
  }
  for (int i = 0; i < 3; i++) rgb[i] = v[2 * i] * 16 + v[2 * i + 1];
}

int32_t read_setting_opacity(const char* text) {
  // The product is taken in 64 bits because the integer may be as large as 1000000000. 50 gives
  // 255 - 127 = 128; 100 gives 0, which is raised to 1; a negative percentage ends at 255.
  int64_t l = static_cast<int64_t>(read_setting_integer(text)) * 255 / 100;
  int64_t opacity = 255 - l;
  if (opacity < 1) return 1;
  if (opacity > 255) return 255;
  return static_cast<int32_t>(opacity);
}

int32_t read_scroll_time(const char* text) { return bounded(text, 4000, 10000, 0); }
int32_t read_draw_interval(const char* text) { return bounded(text, 100, 10000, 0); }

int32_t refresh_period_ms(int32_t mhz) {
  if (mhz <= 0) mhz = REFRESH_UNKNOWN_MHZ;
  // Adding half the divisor rounds to the nearest millisecond: 144000 gives 1072000 / 144000 = 7.
  const int64_t ms = (1000000 + static_cast<int64_t>(mhz) / 2) / mhz;
  if (ms < 1) return 1;
  if (ms > 10000) return 10000;
  return static_cast<int32_t>(ms);
}
int32_t frame_period(const char* draw_interval) {
  const int32_t v = read_draw_interval(draw_interval);
  if (v != 0) return v;
  // One frame per refresh of the overlay's monitor.
  const ShellPlatform* p = shell_platform();
  // The member is optional, so a missing table or a missing function passes 0 and ends at the 60
  // Hz period.
  return refresh_period_ms(p && p->refresh_rate_mhz ? p->refresh_rate_mhz() : 0);
}

int32_t read_font_size(const char* text) { return bounded(text, 36, 200, 0); }

int apply_settings_values(const Config& c) {
  DisplayLockHold hold;
  DisplayState& d = display_state;
  read_setting_color(c.text_color, d.text_rgb);
  d.text_alpha = read_setting_opacity(c.text_trans);
  read_setting_color(c.back_color, d.back_rgb);
  d.back_alpha = read_setting_opacity(c.back_trans);
  read_setting_color(c.edge_color, d.edge_rgb);
  d.scroll_time = read_scroll_time(c.scroll_time);

  std::memcpy(applied_font.face, c.font_name, sizeof applied_font.face);
  // The copy takes the whole array, so the last byte is forced to zero to keep the face a
  // terminated string.
  applied_font.face[sizeof applied_font.face - 1] = 0;
  applied_font.size = read_font_size(c.font_size);
  applied_font.edge_mode = c.edge_mode;

  d.follow_target = c.follow_target;
  d.scroll_mode = c.scroll_mode;
  d.hide_over = c.hide_over;
  d.hide_rtweet.store(c.hide_rtweet, std::memory_order_release);
  d.hide_hashtag.store(c.hide_hashtag, std::memory_order_release);
  d.hide_userid.store(c.hide_userid, std::memory_order_release);
  d.hide_url.store(c.hide_url, std::memory_order_release);
  shown_log_configure(c.log_shown, nullptr);
  moderation_set_modes(c.moderation_approval, c.moderation_delay * 1000);

  int32_t interval = frame_period(c.draw_interval);
  // Compared before the assignment below, which overwrites the old period.
  int changed = interval != d.draw_interval;
  d.draw_interval = interval;

  clear_ring();
  return changed;
}
