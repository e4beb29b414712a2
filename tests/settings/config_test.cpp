/*
 * Checks how settings travel between a Config record and the settings file, and the parts this
 * rests on: the auth value that holds token and secret, the scrambling of the secret, and the
 * hashtag history. The file tests work in a scratch folder and direct load_config and save_config
 * there through a global path override, which has to be set before either call. The helpers at the
 * top build a record, load one, and compare it with the defaults or with another.
 */
#include "settings/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/settings_files.h"

using settings_test::ScratchFolder;
using settings_test::file_lines;
using settings_test::read_file;
using settings_test::write_file;

namespace {

// These tests read the settings file's own form, which keeps the token where
// no credential store answers; the store has its tests in tests/secret-store.
const int file_form = [] {
#ifdef _WIN32
  // Runs while the program's static objects are set up, before main and so before any test loads
  // or saves.
  _putenv_s("QUILLMERE_SECRET_STORE", "none");
#else
  // The last argument replaces a value already present in the environment, so the caller's own
  // setting cannot change the outcome.
  setenv("QUILLMERE_SECRET_STORE", "none", 1);
#endif
  return 1;
}();

// Copies the text with its closing zero, so it must be shorter than CONFIG_TEXT_BYTES. The ASSERT
// leaves only this helper: after a text that is too long the field keeps its old value and the
// test runs on, marked as failed.
void fill(char* field, const std::string& text) {
  ASSERT_LT(text.size(), static_cast<size_t>(CONFIG_TEXT_BYTES));
  std::memcpy(field, text.c_str(), text.size() + 1);
}

// Loads the file into a record filled with junk and expects success, even where the file does not
// exist. The override stays set afterwards, so a following save_config goes to the same file.
Config loaded_from(const std::string& file) {
  set_config_file_override(file.c_str());
  Config c;
  // A field that load_config forgot to set would show up as a run of 0x5a bytes and not pass as
  // zero or empty by luck.
  std::memset(&c, 0x5a, sizeof c);
  // Set apart from the junk so that a test can tell whether a load brought a value back from the
  // file.
  c.follow_target = 0;
  EXPECT_EQ(1, load_config(c));
  return c;
}

// Colours, times, percentages and the font size are kept as text and compared as strings; the
// modes, switches and window values are numbers.
void expect_defaults(const Config& c) {
  EXPECT_STREQ("", c.name);
  EXPECT_STREQ("", c.oauth_token);
  EXPECT_STREQ("", c.oauth_token_secret);
  EXPECT_STREQ("", c.hashtag);
  EXPECT_STREQ("4000", c.scroll_time);
  EXPECT_STREQ("8", c.draw_interval);
  EXPECT_STREQ("ffffff", c.text_color);
  EXPECT_STREQ("000000", c.back_color);
  EXPECT_STREQ("000000", c.edge_color);
  EXPECT_STREQ("0", c.text_trans);
  EXPECT_STREQ("100", c.back_trans);
  EXPECT_STREQ("MS UI Gothic", c.font_name);
  EXPECT_STREQ("0", c.font_size);
  EXPECT_EQ(1, c.scroll_mode);
  EXPECT_EQ(1, c.edge_mode);
  EXPECT_EQ(1, c.hide_over);
  EXPECT_EQ(1, c.hide_rtweet);
  EXPECT_EQ(1, c.hide_hashtag);
  EXPECT_EQ(1, c.hide_userid);
  EXPECT_EQ(1, c.hide_url);
  EXPECT_EQ(1, c.tweet_form);
  EXPECT_EQ(1, c.tweet_hash);
  EXPECT_EQ(0, c.tweet_type);
  EXPECT_EQ(1, c.reconnect);
  EXPECT_EQ(0, c.window_x);
  EXPECT_EQ(0, c.window_y);
  EXPECT_EQ(960, c.window_w);
  EXPECT_EQ(540, c.window_h);
  for (int k = 0; k < HASHTAG_HISTORY_COUNT; k++) EXPECT_STREQ("", c.hashtag_history[k]) << k;
}

// Every field away from its default.
Config sample_config() {
  Config c;
  config_set_defaults(c);
  fill(c.name, "quill user");
  fill(c.oauth_token, "12489-NvPpNsFzEaQkZkRqXcRyIxGjXi3996342621");
  // The secret contains an ampersand, the character that also separates token and secret in the
  // auth value.
  fill(c.oauth_token_secret, "Zz09aAzZ&9yXwVu_tsR-qpO=nm");
  fill(c.hashtag, "#\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88");
  fill(c.scroll_time, "6000");
  fill(c.draw_interval, "16");
  fill(c.text_color, "ff8000");
  // This and the next fields hold unusual forms on purpose to be kept as text: a leading "#",
  // three digits, an empty value, and a size with a space in front. A load or save that tidied
  // them would break the comparison.
  fill(c.back_color, "#102030");
  fill(c.edge_color, "a0b");
  fill(c.text_trans, "25");
  fill(c.back_trans, "");
  fill(c.font_name, "IPAGothic");
  fill(c.font_size, " 24");
  c.scroll_mode = 0;
  c.edge_mode = 0;
  c.hide_over = 0;
  c.hide_rtweet = 0;
  c.hide_hashtag = 0;
  c.hide_userid = 0;
  c.hide_url = 0;
  c.tweet_form = 0;
  c.tweet_hash = 0;
  c.tweet_type = 3;
  c.reconnect = 0;
  c.window_x = -1920;
  // The window values include both ends of the signed 16-bit range, -32768 and 32767.
  c.window_y = -32768;
  c.window_w = 32767;
  c.window_h = 1;
  // Leaves entries 1, 4, 7 and so on empty, so a save that closed the gaps in the history would be
  // noticed.
  for (int k = 0; k < HASHTAG_HISTORY_COUNT; k++)
    if (k % 3 != 1) fill(c.hashtag_history[k], "#tag" + std::to_string(k));
  return c;
}

// Compares the two records field by field. follow_target is left out because it does not go into
// the file. A new setting has to be added here, in sample_config and in expect_defaults, or a lost
// value goes unseen.
void expect_same(const Config& a, const Config& b) {
  EXPECT_STREQ(a.name, b.name);
  EXPECT_STREQ(a.oauth_token, b.oauth_token);
  EXPECT_STREQ(a.oauth_token_secret, b.oauth_token_secret);
  EXPECT_STREQ(a.hashtag, b.hashtag);
  EXPECT_STREQ(a.scroll_time, b.scroll_time);
  EXPECT_STREQ(a.draw_interval, b.draw_interval);
  EXPECT_STREQ(a.text_color, b.text_color);
  EXPECT_STREQ(a.back_color, b.back_color);
  EXPECT_STREQ(a.edge_color, b.edge_color);
  EXPECT_STREQ(a.text_trans, b.text_trans);
  EXPECT_STREQ(a.back_trans, b.back_trans);
  EXPECT_STREQ(a.font_name, b.font_name);
  EXPECT_STREQ(a.font_size, b.font_size);
  EXPECT_EQ(a.scroll_mode, b.scroll_mode);
  EXPECT_EQ(a.edge_mode, b.edge_mode);
  EXPECT_EQ(a.hide_over, b.hide_over);
  EXPECT_EQ(a.hide_rtweet, b.hide_rtweet);
  EXPECT_EQ(a.hide_hashtag, b.hide_hashtag);
  EXPECT_EQ(a.hide_userid, b.hide_userid);
  EXPECT_EQ(a.hide_url, b.hide_url);
  EXPECT_EQ(a.tweet_form, b.tweet_form);
  EXPECT_EQ(a.tweet_hash, b.tweet_hash);
  EXPECT_EQ(a.tweet_type, b.tweet_type);
  EXPECT_EQ(a.reconnect, b.reconnect);
  EXPECT_EQ(a.window_x, b.window_x);
  EXPECT_EQ(a.window_y, b.window_y);
  EXPECT_EQ(a.window_w, b.window_w);
  EXPECT_EQ(a.window_h, b.window_h);
  for (int k = 0; k < HASHTAG_HISTORY_COUNT; k++)
    EXPECT_STREQ(a.hashtag_history[k], b.hashtag_history[k]) << k;
}

// Only the number of names is used, as part of the line count in
// WritesEveryKeyInOrderWithEmptyValues; the order itself is checked there against a written-out
// list. Token and secret share the one key "auth".
const char* const key_order[] = {
    "name",        "auth",       "hashtag",     "scroll_time", "draw_interval", "text_color",
    "back_color",  "edge_color", "text_trans",  "back_trans",  "font_name",     "font_size",
    "scroll_mode", "edge_mode",  "hide_over",   "hide_rtweet", "hide_hashtag",  "hide_userid",
    "hide_url",    "tweet_form", "tweet_hash",  "tweet_type",  "reconnect",   "window_x",      "window_y",
    "window_w",    "window_h"};

// After the history: the keys of live control.
const char* const control_key_lines[] = {"log_shown=0",
                                         "moderation_approval=0",
                                         "moderation_delay=0",
                                         "hotkey_click_through=Ctrl+Alt+T",
                                         "hotkey_pause=Ctrl+Alt+P",
                                         "hotkey_clear=Ctrl+Alt+C",
                                         "hotkey_moderation=Ctrl+Alt+M"};

}  // namespace

TEST(ConfigFile, MissingFileGivesDefaults) {
  ScratchFolder dir;
  expect_defaults(loaded_from(dir.file("none.ini")));
  // The file exists and has known key names, but under another section, so they must not be taken
  // for settings.
  write_file(dir.file("other.ini"), "[elsewhere]\nname=x\nscroll_time=1\n");
  expect_defaults(loaded_from(dir.file("other.ini")));
}

TEST(ConfigFile, SaveThenLoadKeepsEveryField) {
  ScratchFolder dir;
  std::string file = dir.file("settings.ini");
  set_config_file_override(file.c_str());
  Config saved = sample_config();
  // Given a value that would be recognised if it came back from the file.
  saved.follow_target = 77;
  ASSERT_EQ(1, save_config(saved));
  Config back = loaded_from(file);
  expect_same(saved, back);
  EXPECT_EQ(0u, back.follow_target);  // not kept in the file

  // Saving what was loaded gives the same file.
  std::string first = read_file(file);
  // The file is compared byte for byte, so loading and saving without a change must not alter
  // order, spacing or line ends.
  ASSERT_EQ(1, save_config(back));
  EXPECT_EQ(first, read_file(file));
}

// Compares the complete list of lines, which checks the order and also that a setting without a
// value is written as "key=" and not left out.
TEST(ConfigFile, WritesEveryKeyInOrderWithEmptyValues) {
  ScratchFolder dir;
  std::string file = dir.file("settings.ini");
  set_config_file_override(file.c_str());
  Config c;
  config_set_defaults(c);
  c.window_x = -5;
  ASSERT_EQ(1, save_config(c));
  std::vector<std::string> lines = file_lines(file);
  std::vector<std::string> expected = {"[config]", "name=", "auth=", "hashtag=",
                                       "scroll_time=4000", "draw_interval=8",
                                       "text_color=ffffff", "back_color=000000",
                                       "edge_color=000000", "text_trans=0", "back_trans=100",
                                       "font_name=MS UI Gothic", "font_size=0",
                                       "scroll_mode=1", "edge_mode=1", "hide_over=1",
                                       "hide_rtweet=1", "hide_hashtag=1", "hide_userid=1",
                                       "hide_url=1", "tweet_form=1", "tweet_hash=1",
                                       "tweet_type=0", "reconnect=1", "window_x=-5", "window_y=0",
                                       "window_w=960", "window_h=540"};
  for (int k = 0; k < HASHTAG_HISTORY_COUNT; k++) {
    char key[32];
    // The history keys have two digits, from hashtag_00 on, so their names all have the same
    // length.
    std::snprintf(key, sizeof key, "hashtag_%02d=", k);
    expected.push_back(key);
  }
  for (const char* line : control_key_lines) expected.push_back(line);
  EXPECT_EQ(expected, lines);
  // Adds up 27 setting keys, the section line, the history entries and the 7 control keys. With 32
  // history entries that makes 67 lines.
  EXPECT_EQ(sizeof key_order / sizeof key_order[0] + 1 + HASHTAG_HISTORY_COUNT + 7, lines.size());
}

// draw_interval=0 (one frame per refresh of the display) is read and
// written as it is.
TEST(ConfigFile, AZeroDrawIntervalIsKept) {
  ScratchFolder dir;
  std::string file = dir.file("zero.ini");
  // Zero is a real setting here, so neither the load nor the save may take it for a missing value
  // and put the default 8 in its place.
  write_file(file, "[config]\r\ndraw_interval=0\r\n");
  Config c = loaded_from(file);
  EXPECT_STREQ("0", c.draw_interval);
  set_config_file_override(file.c_str());
  ASSERT_EQ(1, save_config(c));
  set_config_file_override(nullptr);
  const std::vector<std::string> lines = file_lines(file);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "draw_interval=0"), lines.end());
  EXPECT_STREQ("0", loaded_from(file).draw_interval);
}

TEST(ConfigFile, MissingKeysTakeTheirDefaults) {
  ScratchFolder dir;
  std::string file = dir.file("partial.ini");
  // The keys present are out of their usual order and few. hashtag_03 must land in entry 3
  // although 00 to 02 are missing, and a negative width is taken as it stands.
  write_file(file,
             "[config]\r\nscroll_time=1234\r\nhide_url=0\r\nwindow_w=-7\r\nhashtag_03=#three\r\n"
             "font_name=\r\n");
  Config c = loaded_from(file);
  EXPECT_STREQ("1234", c.scroll_time);
  EXPECT_EQ(0, c.hide_url);
  EXPECT_EQ(-7, c.window_w);
  EXPECT_STREQ("#three", c.hashtag_history[3]);
  EXPECT_STREQ("", c.font_name);  // present but empty: stays empty
  EXPECT_STREQ("8", c.draw_interval);
  EXPECT_STREQ("ffffff", c.text_color);
  EXPECT_EQ(1, c.hide_rtweet);
  EXPECT_EQ(540, c.window_h);
  EXPECT_STREQ("", c.hashtag_history[2]);
}

TEST(ConfigFile, WindowValuesAreSixteenBits) {
  ScratchFolder dir;
  std::string file = dir.file("window.ini");
  // Values outside the signed 16-bit range wrap round: 40000 - 65536 = -25536, and -65537 + 65536
  // = -1.
  write_file(file, "[config]\nwindow_x=70000\nwindow_y=-1\nwindow_w=40000\nwindow_h=-65537\n");
  Config c = loaded_from(file);
  EXPECT_EQ(4464, c.window_x);  // 70000 - 65536
  EXPECT_EQ(-1, c.window_y);
  EXPECT_EQ(-25536, c.window_w);
  EXPECT_EQ(-1, c.window_h);

  // These values must come back from a save unchanged, the two ends of the range included.
  const int16_t values[] = {-32768, -1, 0, 1, 32767, -2560};
  for (int16_t v : values) {
    c.window_x = v;
    c.window_h = v;
    set_config_file_override(file.c_str());
    ASSERT_EQ(1, save_config(c));
    Config back = loaded_from(file);
    EXPECT_EQ(v, back.window_x);
    EXPECT_EQ(v, back.window_h);
  }
}

TEST(ConfigFile, LongValuesAreCutTo255Bytes) {
  ScratchFolder dir;
  std::string file = dir.file("long.ini");
  // One text is longer than a field holds and one fills it exactly: 300 bytes lose 45, while 255
  // bytes must stay whole.
  std::string long_tag(300, 'x'), fits(255, 'y');
  write_file(file, "[config]\nhashtag=" + long_tag + "\nhashtag_00=" + fits + "\nname=" +
                       std::string(1000, 'n') + "\n");
  Config c = loaded_from(file);
  EXPECT_EQ(std::string(255, 'x'), c.hashtag);
  EXPECT_EQ(fits, c.hashtag_history[0]);
  EXPECT_EQ(std::string(255, 'n'), c.name);

  // A 255-byte hashtag survives a save.
  set_config_file_override(file.c_str());
  // Shows that the cut happens once; saving and loading again must not shorten the value further.
  ASSERT_EQ(1, save_config(c));
  Config back = loaded_from(file);
  EXPECT_EQ(std::string(255, 'x'), back.hashtag);
  EXPECT_EQ(fits, back.hashtag_history[0]);
}

TEST(ConfigFile, KeepsOtherSectionsAndKeys) {
  ScratchFolder dir;
  std::string file = dir.file("shared.ini");
  // Saving works on the file that is there: the other section and the unknown key inside [config]
  // both have to survive the change of name.
  write_file(file, "[other]\nkeep=1\n[config]\nname=old\nextra=kept\n");
  Config c = loaded_from(file);
  EXPECT_STREQ("old", c.name);
  fill(c.name, "new");
  set_config_file_override(file.c_str());
  ASSERT_EQ(1, save_config(c));
  std::string text = read_file(file);
  EXPECT_NE(std::string::npos, text.find("keep=1"));
  EXPECT_NE(std::string::npos, text.find("extra=kept"));
  EXPECT_STREQ("new", loaded_from(file).name);
}

// A value ends at its first CR or LF when it is saved. The rest would otherwise stand on lines of
// its own and be read back as the keys auth and scroll_mode.
TEST(ConfigFile, ValuesWithLineEndsCannotAddKeys) {
  ScratchFolder dir;
  std::string file = dir.file("inject.ini");
  set_config_file_override(file.c_str());
  Config c;
  config_set_defaults(c);
  fill(c.hashtag, "#a\r\nauth=0000evil&x");
  fill(c.hashtag_history[0], "#b\nscroll_mode=7");
  ASSERT_EQ(1, save_config(c));
  Config back = loaded_from(file);
  EXPECT_STREQ("#a", back.hashtag);
  EXPECT_STREQ("#b", back.hashtag_history[0]);
  // Both keep their defaults, an empty token and scroll mode 1, so nothing after the line end
  // reached the file as a setting.
  EXPECT_STREQ("", back.oauth_token);
  EXPECT_EQ(1, back.scroll_mode);
}

// Another program saves the file between this one's load and save (its
// token, a hashtag of its own): this save writes only what this program
// changed, and merges the histories. (The same in separate processes:
// shared_file_test.cpp.)
TEST(ConfigFile, SaveKeepsWhatAnotherProgramSavedMeanwhile) {
  ScratchFolder dir;
  std::string file = dir.file("shared.ini");
  write_file(file, "[config]\nname=\nauth=\nwindow_x=1\nhashtag_00=#shared\n");
  // This load is the state that later changes are measured against: name and auth are empty in it,
  // and window_x is 1.
  Config c = loaded_from(file);
  char auth[CONFIG_AUTH_BYTES];
  ASSERT_EQ(1, compose_auth_value("77-other", "otherSecret", auth, sizeof auth));
  write_file(file, std::string("[config]\nname=other\nauth=") + auth +
                       "\nwindow_x=1\nfont_name=Their Face\nhashtag_00=#theirs\nhashtag_01=#shared\n");
  // The record now differs from what was loaded in window_x and the history. Name, token and font
  // are untouched here, so the values the other program wrote must stand.
  c.window_x = 5;
  remember_hashtag(c, "#mine");
  set_config_file_override(file.c_str());
  ASSERT_EQ(1, save_config(c));
  Config back = loaded_from(file);
  EXPECT_STREQ("77-other", back.oauth_token);
  EXPECT_STREQ("otherSecret", back.oauth_token_secret);
  EXPECT_STREQ("other", back.name);
  EXPECT_STREQ("Their Face", back.font_name);
  EXPECT_EQ(5, back.window_x);
  // The own order is #mine, #shared and the file's is #theirs, #shared. The merge puts the new own
  // entry first, then the other program's, and keeps the shared one once.
  EXPECT_STREQ("#mine", back.hashtag_history[0]);
  EXPECT_STREQ("#theirs", back.hashtag_history[1]);
  EXPECT_STREQ("#shared", back.hashtag_history[2]);
  EXPECT_STREQ("", back.hashtag_history[3]);
}

TEST(ConfigFile, FailedSaveAnswersZero) {
  ScratchFolder dir;
  // A plain file stands where the path needs a folder, so the settings file cannot be created.
  // Unlike a folder without write permission, this also holds for a privileged user.
  std::string blocker = dir.file("plain-file");
  write_file(blocker, "not a folder");
  std::string file = blocker + "/settings.ini";
  set_config_file_override(file.c_str());
  Config c = sample_config();
  EXPECT_EQ(0, save_config(c));
  EXPECT_EQ("not a folder", read_file(blocker));
}

// The auth value.

TEST(AuthValue, ChecksumIsTheByteSum) {
  // The bytes of "abc" are 97 + 98 + 99 = 294, which is 0x126. Where the text is divided between
  // token and secret makes no difference.
  EXPECT_EQ(0x126u, auth_checksum("abc", ""));
  EXPECT_EQ(0x126u, auth_checksum("a", "bc"));
  EXPECT_EQ(0u, auth_checksum("", ""));
  // Bytes count as 0 to 255. Read as signed characters, 0xff would add -1 and not 255.
  EXPECT_EQ(255u * 2, auth_checksum("\xff", "\xff"));
  std::string many(300, '\xff');  // 76500 wraps at 16 bits
  // 300 * 255 = 76500, and 76500 - 65536 leaves 10964.
  EXPECT_EQ(76500u % 65536u, auth_checksum(many.c_str(), ""));
}

TEST(AuthValue, ComposedValueHasChecksumTokenAndScrambledSecret) {
  char out[CONFIG_AUTH_BYTES];
  ASSERT_EQ(1, compose_auth_value("ab", "c", out, sizeof out));
  char scrambled[2] = "c";
  scramble_secret(scrambled);
  // The value is four hex digits, the token, an ampersand and the scrambled secret. The digits are
  // the sum over the plain "abc", so the checksum is made from the secret before it is scrambled.
  EXPECT_EQ(std::string("0126ab&") + scrambled, out);

  // With either half missing the call still succeeds but gives an empty value, which is what a
  // save then writes.
  ASSERT_EQ(1, compose_auth_value("", "secret", out, sizeof out));
  EXPECT_STREQ("", out);
  ASSERT_EQ(1, compose_auth_value("token", "", out, sizeof out));
  EXPECT_STREQ("", out);
}

// The first ampersand ends the token, so further ones belong to the secret and must come back in
// place. A secret that is nothing but an ampersand is the shortest such case.
TEST(AuthValue, RoundTripsIncludingAmpersandInTheSecret) {
  const char* pairs[][2] = {
      {"t", "s"},
      {"12345-TOKEN", "AbC&dEf&&123"},
      {"x", "&"},
      {"tok", "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"},
  };
  for (auto& p : pairs) {
    char value[CONFIG_AUTH_BYTES], token[CONFIG_TEXT_BYTES], secret[CONFIG_TEXT_BYTES];
    ASSERT_EQ(1, compose_auth_value(p[0], p[1], value, sizeof value));
    EXPECT_EQ(1, parse_auth_value(value, token, secret)) << value;
    EXPECT_STREQ(p[0], token);
    EXPECT_STREQ(p[1], secret);
  }
}

TEST(AuthValue, DamagedValuesGiveNoToken) {
  char good[CONFIG_AUTH_BYTES];
  ASSERT_EQ(1, compose_auth_value("mytoken", "MySecret42", good, sizeof good));
  std::string g = good;
  std::string digits_changed = g, token_changed = g, secret_changed = g, not_hex = g;
  // Index 3 is the last of the four checksum digits. Index 5, changed next, is the second letter
  // of the token, and the last byte belongs to the scrambled secret.
  digits_changed[3] = digits_changed[3] == '0' ? '1' : '0';
  token_changed[5] = 'Y';
  secret_changed[g.size() - 1] = secret_changed[g.size() - 1] == 'a' ? 'b' : 'a';
  not_hex[0] = 'g';
  // Token and secret are 256 bytes here, one more than the 255 a text field is shown to hold.
  std::string long_token = "0000" + std::string(256, 'a') + "&b";
  std::string long_secret = "0000a&" + std::string(256, 'b');
  const std::string damaged[] = {digits_changed, token_changed, secret_changed, not_hex,
                                 long_token,     long_secret,   "",             "0126",
                                 "abcd",         "zzzzzz&yy"};
  for (const std::string& v : damaged) {
    // Both start out filled, so the checks below prove that a refused value empties them and does
    // not merely leave them alone.
    char token[CONFIG_TEXT_BYTES] = "x", secret[CONFIG_TEXT_BYTES] = "y";
    EXPECT_EQ(0, parse_auth_value(v.c_str(), token, secret)) << v;
    EXPECT_STREQ("", token) << v;
    EXPECT_STREQ("", secret) << v;
  }
}

TEST(AuthValue, ValueWithoutAmpersandHasNoSecret) {
  char token[CONFIG_TEXT_BYTES], secret[CONFIG_TEXT_BYTES];
  // "abc" sums to 0x126: the checksum holds, but there is no secret.
  EXPECT_EQ(1, parse_auth_value("0126abc", token, secret));
  // With no separator, everything after the four digits is the token.
  EXPECT_STREQ("abc", token);
  EXPECT_STREQ("", secret);
}

TEST(AuthValue, LoadedFromFileAndDamagedInFile) {
  ScratchFolder dir;
  std::string file = dir.file("auth.ini");
  set_config_file_override(file.c_str());
  Config c;
  config_set_defaults(c);
  fill(c.oauth_token, "tok");
  fill(c.oauth_token_secret, "Sec&ret9");
  ASSERT_EQ(1, save_config(c));
  EXPECT_STREQ("Sec&ret9", c.oauth_token_secret);  // the record keeps the plain secret
  std::string text = read_file(file);
  // The file holds the scrambled form, so the plain secret must not be found in it.
  EXPECT_EQ(std::string::npos, text.find("Sec&ret9"));
  Config back = loaded_from(file);
  EXPECT_STREQ("tok", back.oauth_token);
  EXPECT_STREQ("Sec&ret9", back.oauth_token_secret);

  size_t at = text.find("auth=");
  ASSERT_NE(std::string::npos, at);
  // Skips the 5 characters of "auth=" and the 4 checksum digits. Turning "t" into "T" lowers the
  // byte sum by 32, so the stored checksum no longer matches and both halves are dropped.
  text[at + 5 + 4] = 'T';  // first byte of the token
  write_file(file, text);
  back = loaded_from(file);
  EXPECT_STREQ("", back.oauth_token);
  EXPECT_STREQ("", back.oauth_token_secret);

  // Half a pair is saved as no token at all.
  config_set_defaults(c);
  fill(c.oauth_token, "tok");
  ASSERT_EQ(1, save_config(c));
  std::vector<std::string> lines = file_lines(file);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ("auth=", lines[2]);
  EXPECT_STREQ("", loaded_from(file).oauth_token);
}

// Scrambles the tails of a text with the byte values 1 to 255, for every length from 0 to 255, so
// lengths with zero, one or two bytes beyond a multiple of three all occur. Zero is left out
// because it ends a string.
TEST(ScrambleSecret, IsItsOwnInverseOverAllBytes) {
  std::string text;
  for (int b = 1; b < 256; b++) text += static_cast<char>(b);
  for (size_t len = 0; len <= text.size(); len++) {
    std::string s = text.substr(text.size() - len);
    std::string t = s;
    scramble_secret(&t[0]);
    // No byte may turn into zero, or the string would end early and its remainder be lost.
    ASSERT_EQ(s.size(), std::strlen(t.c_str()));
    std::string u = t;
    scramble_secret(&u[0]);
    ASSERT_EQ(s, u) << len;
  }
}

TEST(ScrambleSecret, KeepsClassesAndOtherBytes) {
  std::string all;
  for (int b = 1; b < 256; b++) all += static_cast<char>(b);
  std::string single;
  for (char c : all) {
    // One character alone is not part of a group of three, so this shows the exchange of
    // characters without any reordering.
    char s[2] = {c, 0};
    scramble_secret(s);
    unsigned char in = static_cast<unsigned char>(c), out = static_cast<unsigned char>(s[0]);
    if (in >= '0' && in <= '9') {
      EXPECT_TRUE(out >= '0' && out <= '9');
      // Digits, small and capital letters each stay within their kind but must change; any other
      // byte comes back as it was.
      EXPECT_NE(in, out);
    } else if (in >= 'a' && in <= 'z') {
      EXPECT_TRUE(out >= 'a' && out <= 'z');
      EXPECT_NE(in, out);
    } else if (in >= 'A' && in <= 'Z') {
      EXPECT_TRUE(out >= 'A' && out <= 'Z');
      EXPECT_NE(in, out);
    } else {
      EXPECT_EQ(in, out);
    }
  }
  // Groups of three are reordered; one or two left over stay in place.
  char amps[] = "&-.&-";
  scramble_secret(amps);
  // Punctuation is not exchanged, so only the moves show: the group "&-." becomes "-&." and the
  // two characters left over keep their places.
  EXPECT_STREQ("-&.&-", amps);
}

// The hashtag history.

namespace {

// Fills the first entries with "#h0", "#h1" and so on, and leaves the others empty as the defaults
// have them.
Config history_of(int count) {
  Config c;
  config_set_defaults(c);
  for (int k = 0; k < count; k++) fill(c.hashtag_history[k], "#h" + std::to_string(k));
  return c;
}

}  // namespace

// A remembered hashtag goes to entry 0. If it was in entry 5, entries 0 to 4 move down by one and
// entry 6 stays. If it is new and the history is full, the last entry drops out. An empty hashtag
// changes nothing, and a difference in case makes a different hashtag.
TEST(HashtagHistory, RememberMovesAndDrops) {
  struct Case {
    const char* what;
    int filled;
    std::string tag;
    std::vector<std::string> expect_head;  // entries 0.. of the result
    std::string expect_last;               // entry 31
  };
  const Case cases[] = {
      {"already in entry 5", 32, "#h5", {"#h5", "#h0", "#h1", "#h2", "#h3", "#h4", "#h6"}, "#h31"},
      {"new, history full", 32, "#new", {"#new", "#h0", "#h1"}, "#h30"},
      {"already in entry 0", 32, "#h0", {"#h0", "#h1", "#h2"}, "#h31"},
      {"only in entry 31", 32, "#h31", {"#h31", "#h0", "#h1"}, "#h30"},
      {"new, history short", 3, "#new", {"#new", "#h0", "#h1", "#h2", ""}, ""},
      {"empty hashtag", 3, "", {"#h0", "#h1", "#h2", ""}, ""},
      {"differs in case", 3, "#H1", {"#H1", "#h0", "#h1", "#h2"}, ""},
  };
  for (const Case& t : cases) {
    Config c = history_of(t.filled);
    remember_hashtag(c, t.tag.c_str());
    for (size_t k = 0; k < t.expect_head.size(); k++)
      EXPECT_EQ(t.expect_head[k], c.hashtag_history[k]) << t.what << " entry " << k;
    EXPECT_EQ(t.expect_last, c.hashtag_history[31]) << t.what;
    // Each hashtag at most once.
    for (int a = 0; a < HASHTAG_HISTORY_COUNT; a++)
      for (int b = a + 1; b < HASHTAG_HISTORY_COUNT; b++)
        if (c.hashtag_history[a][0]) {
          // Empty entries are skipped, since a short history has many of them and they are not
          // duplicates.
          EXPECT_STRNE(c.hashtag_history[a], c.hashtag_history[b]);
        }
  }
}

TEST(HashtagHistory, LongAndAliasedHashtags) {
  Config c = history_of(4);
  std::string tag(300, 't');
  remember_hashtag(c, tag.c_str());
  EXPECT_EQ(std::string(255, 't'), c.hashtag_history[0]);
  // The search has to use the text cut to 255 bytes. Looking for all 300 would find nothing and
  // add the same entry twice.
  remember_hashtag(c, tag.c_str());  // the cut copy is found again
  EXPECT_STREQ("#h0", c.hashtag_history[1]);
  // The argument points into the array that is being shifted, so its text has to be taken before
  // any entry moves. "#h1" goes from entry 2 to the front, and the two entries ahead of it move
  // down.
  remember_hashtag(c, c.hashtag_history[2]);  // a text from the history itself
  EXPECT_STREQ("#h1", c.hashtag_history[0]);
  EXPECT_EQ(std::string(255, 't'), c.hashtag_history[1]);
  EXPECT_STREQ("#h0", c.hashtag_history[2]);
}
