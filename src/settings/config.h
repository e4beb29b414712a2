#pragma once
// The settings record and the settings file.
//   config                     : the one record (UI thread only)
//   load_config / save_config  : read once at start, write once at exit
//   config_file_path           : where the file lives
//   set_config_file_override   : use another file (--config FILE)
//   remember_hashtag           : put a hashtag at the head of the history
//   scramble_secret / auth_checksum : the "auth" value's parts
//
// Values are kept as read or typed: texts for colours, percentages and times
// are turned into numbers only when applied (shell/settings_values.h).
// Texts are in the narrow character set (UTF-8 on Linux, the ANSI code page
// on Windows), 255 bytes at most plus the terminator; longer values are cut.
//
// File location: on Windows beside the executable, named after it with
// ".ini"; on Linux $XDG_CONFIG_HOME/quillmere/quillmere.ini (or
// ~/.config/quillmere/quillmere.ini). set_config_file_override wins on both.
#include <cstdint>

#include "base/types.h"
#include "settings/source_settings.h"

enum {
  CONFIG_TEXT_BYTES = 256,      // every text field, terminator included
  CONFIG_AUTH_BYTES = 1024,     // the "auth" value as read from the file
  CONFIG_PATH_BYTES = 4096,     // a settings file path
  HASHTAG_HISTORY_COUNT = 32,
  // The overlay's size at first start and where the saved place is on no
  // monitor: a quarter of a full-HD screen, wide enough for a lane of text.
  OVERLAY_DEFAULT_W = 960,
  OVERLAY_DEFAULT_H = 540,
};

// Fields in file order. The comment gives the default for a missing key.
struct Config {
  char name[CONFIG_TEXT_BYTES];                // ""  the authorised user's name
  char oauth_token[CONFIG_TEXT_BYTES];         // ""  key "auth", with the secret
  char oauth_token_secret[CONFIG_TEXT_BYTES];  // ""  kept in the clear here
  char hashtag[CONFIG_TEXT_BYTES];             // ""  current or last search term
  char scroll_time[CONFIG_TEXT_BYTES];         // "4000" ms to cross (horizontal)
  char draw_interval[CONFIG_TEXT_BYTES];       // "8"   frame period in ms, 0 = the display's refresh rate
  char text_color[CONFIG_TEXT_BYTES];          // "ffffff" RRGGBB
  char back_color[CONFIG_TEXT_BYTES];          // "000000"
  char edge_color[CONFIG_TEXT_BYTES];          // "000000"
  char text_trans[CONFIG_TEXT_BYTES];          // "0"   percent
  char back_trans[CONFIG_TEXT_BYTES];          // "100" percent
  char font_name[CONFIG_TEXT_BYTES];           // "MS UI Gothic"
  char font_size[CONFIG_TEXT_BYTES];           // "0"   pixels, 0 = from the height
  int32_t scroll_mode;   // 1: 0 = vertical list, 1 = horizontal lanes
  int32_t edge_mode;     // 1: outlined text
  int32_t hide_over;     // 1: drop an entry that finds no free lane
  int32_t hide_rtweet;   // 1
  int32_t hide_hashtag;  // 1
  int32_t hide_userid;   // 1
  int32_t hide_url;      // 1
  int32_t tweet_form;    // 1: show the input box
  int32_t tweet_hash;    // 1: append the hashtag to posts
  int32_t tweet_type;    // 0: 0 Enter, 1 Ctrl+Enter, 2 Shift+Enter, 3 double Enter
  int32_t reconnect;     // 1: a dropped stream connects again by itself
  int32_t log_shown;     // 0: 1 keeps the log of what was shown
  int32_t moderation_approval;  // 0: 1 lets each post wait until approved
  int32_t moderation_delay;     // 0: seconds (0..60) each post waits before it shows
  char hotkey_click_through[CONFIG_TEXT_BYTES];  // "Ctrl+Alt+T"; "" for none
  char hotkey_pause[CONFIG_TEXT_BYTES];          // "Ctrl+Alt+P"
  char hotkey_clear[CONFIG_TEXT_BYTES];          // "Ctrl+Alt+C"
  char hotkey_moderation[CONFIG_TEXT_BYTES];     // "Ctrl+Alt+M"
  int16_t window_x;      // 0   overlay rectangle in screen pixels
  int16_t window_y;      // 0
  int16_t window_w;      // OVERLAY_DEFAULT_W
  int16_t window_h;      // OVERLAY_DEFAULT_H
  char hashtag_history[HASHTAG_HISTORY_COUNT][CONFIG_TEXT_BYTES];  // newest first
  SourceSettings sources;   // source, instance, each source's credentials
  WindowRef follow_target;  // not saved: the window being followed, 0 = none
};

extern Config config;

// Sets every field to its default (the state of a missing file); the token,
// the history and follow_target are emptied.
void config_set_defaults(Config& c);

// path null or empty: back to the platform's own location.
void set_config_file_override(const char* path);

// Writes the settings file's full name; answers 1, or 0 when it cannot be
// built (out is then empty).
int config_file_path(char* out, int capacity);

// Fills `c` from the settings file, read once; missing keys (or a missing
// file) give the defaults, a damaged "auth" value gives no token;
// follow_target is kept. Answers 1, or 0 (every value a default,
// config_failure says why) when no file name can be built or the file is
// there but cannot be read or is not a regular file (a FIFO or a device is
// refused at once, never read). What was read becomes the base of the next
// save.
int load_config(Config& c);
inline int load_config() { return load_config(config); }

// Writes the record over the file as it is now. Programs sharing the file
// take turns (an advisory lock beside it) and each writes what it changed
// since its load or last save of that file: a field it did not change keeps
// the file's value (another program's, say), the token and name among
// them; the hashtag history is merged, the hashtags used since first,
// newest first, each once. A field the file lacks is written, and without
// a load of that file every field is. The new file is written beside the
// old one, flushed and put in its place in one step: when any write fails,
// or the file is read-only or not a regular file, the old file stays as it
// was and the answer is 0 (config_failure says why). Answers 1 when the
// file is saved.
int save_config(const Config& c);

// Why the last load_config or save_config failed: the file's name, ": "
// and the reason; empty after a success.
const char* config_failure();
inline int save_config() { return save_config(config); }

// Puts a non-empty hashtag at the head of the history, keeping each hashtag
// once and the order of the others; the oldest entry drops when all are taken.
void remember_hashtag(Config& c, const char* hashtag);
inline void remember_hashtag(const char* hashtag) { remember_hashtag(config, hashtag); }

// Keyless scramble of the stored secret, in place, keeping the length; its
// own inverse. Only ASCII digits and letters change (within their class),
// and full groups of three are reordered.
void scramble_secret(char* text);

// Byte sum of token then secret, modulo 65536.
uint32_t auth_checksum(const char* token, const char* secret);

// The "auth" value for a token pair: "%04x%s&%s" with the scrambled secret,
// or empty when either is empty. Answers 1, or 0 (out empty) when it does not
// fit. `out` needs CONFIG_AUTH_BYTES for any pair of fields.
int compose_auth_value(const char* token, const char* secret, char* out, int capacity);

// Splits and checks an "auth" value into two CONFIG_TEXT_BYTES fields.
// Answers 1 when it checks out, or 0 with both fields empty (four characters
// or fewer, a part longer than 255 bytes, checksum digits that differ). A
// value without "&" whose checksum matches gives the token and an empty
// secret, which counts as not authorised.
int parse_auth_value(const char* value, char* token, char* secret);
