#pragma once
// Reading the settings' texts into display values.
//   skip_setting_blanks      : past leading bytes 1..32
//   read_setting_integer     : the decimal integer a text begins with
//   read_setting_color       : RRGGBB into three 0..255 values
//   read_setting_opacity     : a transparency percentage as opacity 1..255
//   read_scroll_time / read_draw_interval / read_font_size : bounded times
//                              and font size
//   apply_settings_values    : Config into display_state, then the ring
//                              emptied; all under display_lock
//   applied_font             : what the font step is to make
//
// The whole of settings application (apply_settings.h) is, under
// display_lock (recursive, so it may be held around all three):
//   1. apply_settings_values(config)   -> answers 1 when the frame period
//                                         changed
//   2. make_font(applied_font.face, applied_font.size, applied_font.edge_mode)
//   3. when step 1 answered 1 and a FrameBuffer exists: restart the frame
//      timer at display_state.draw_interval
// Steps 2 and 3 belong to the render and display code.
#include <cstdint>

#include "settings/config.h"

const char* skip_setting_blanks(const char* text);

// After the blanks: an optional sign and the digits that follow; 0 when
// there are none; the first other byte ends the number. Held at
// -1000000000 / 1000000000 when it does not fit.
int32_t read_setting_integer(const char* text);

// After the blanks, six characters in turn, each worth hex_digit_value (0
// for anything that is not a hex digit, "#" and the end of the text
// included); a short text repeats its end. rgb = {c0c1, c2c3, c4c5}.
void read_setting_color(const char* text, int32_t rgb[3]);

// t percent: opacity = 255 - t * 255 / 100, held within 1..255.
int32_t read_setting_opacity(const char* text);

// Below 0: 4000; above 10000: 10000; 0 and the rest as read.
int32_t read_scroll_time(const char* text);
// Below 0: 100; above 10000: 10000; 0 (also a text that is no number)
// stays 0: the display's refresh rate, which apply_settings_values turns
// into a period through refresh_period_ms.
int32_t read_draw_interval(const char* text);
// The whole milliseconds nearest to one refresh at mhz millihertz, held
// within 1..10000; a rate that is not known (0) counts as 60 Hz: 17 ms.
int32_t refresh_period_ms(int32_t mhz);
// The frame period a draw_interval text gives: read_draw_interval, and for
// 0 the period of the overlay's monitor's refresh rate as the window
// system reports it (shell_platform()->refresh_rate_mhz).
int32_t frame_period(const char* draw_interval);
// Below 0: 36; above 200 (FONT_SIZE_LIMIT): 200; 0 = the size chosen from
// the overlay height.
int32_t read_font_size(const char* text);

// The font that the last apply_settings_values asks for; the render code
// reads it (display_lock held) whenever it makes the font again.
struct AppliedFont {
  char face[CONFIG_TEXT_BYTES];  // font_name as typed
  int32_t size;                  // read_font_size(font_size)
  int32_t edge_mode;             // edge_mode, copied
};
extern AppliedFont applied_font;

// Under display_lock: text_rgb/text_alpha, back_rgb/back_alpha, edge_rgb,
// scroll_time, applied_font, follow_target, scroll_mode, hide_over and the
// four text filters, draw_interval; then clear_ring. Answers 1 when
// draw_interval took a new value (the caller restarts the frame timer),
// else 0.
int apply_settings_values(const Config& c);
