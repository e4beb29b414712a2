// The connect, settings and PIN dialogs' logic over recorded controls.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/utf.h"
#include "platform/text_convert.h"
#include "settings/config.h"
#include "settings/secret_fields.h"
#include "shell/dialogs.h"
#include "shell/resources.h"

namespace {

// Stands in for a dialog window by keeping what the dialog code sets, by control id. A test plays
// the user by writing into texts, checks or selected between dialog_open and dialog_command.
// Reading an id that was never set gives an empty text or 0, since the maps insert a default.
struct RecordedControls : DialogControls {
  std::u16string caption;
  std::map<int32_t, std::u16string> texts;
  std::map<int32_t, int32_t> checks;
  std::map<int32_t, std::vector<std::u16string>> items;
  std::map<int32_t, int32_t> selected;
  std::vector<std::u16string> boxes;
  int centred = 0;
  void set_caption(const char16_t* t) override { caption = t; }
  void set_text(int32_t id, const char16_t* t) override { texts[id] = t; }
  // The dialog's own buffer size is passed on, so limits on the typed length are exercised as they
  // would be with a real control.
  int32_t get_text(int32_t id, char16_t* out, int32_t cap) override {
    return utf16_copy(out, cap, texts[id].c_str());
  }
  void set_check(int32_t id, int32_t on) override { checks[id] = on; }
  int32_t get_check(int32_t id) override { return checks[id]; }
  // Entries are appended and never cleared, so opening a dialog twice on one recorder lists them
  // twice.
  void combo_add(int32_t id, const char16_t* t) override { items[id].push_back(t); }
  void combo_select(int32_t id, int32_t i) override { selected[id] = i; }
  // Looking for the id first matters: selected[id] alone would insert 0, which reads as the first
  // entry instead of no selection.
  int32_t combo_selection(int32_t id) override {
    return selected.count(id) ? selected[id] : -1;
  }
  void message_box(const char16_t* t, const char16_t*) override { boxes.push_back(t); }
  void set_shown(int32_t) override {}
  void center_on_parent() override { ++centred; }
};

// The dialogs read and write the global config, so it is reset before each test. The authorise
// hook is global too and is cleared on both sides, so that a handler set by one test cannot run in
// another.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    config_set_defaults(config);
    set_dialog_authorise(nullptr);
  }
  void TearDown() override { set_dialog_authorise(nullptr); }
  // Puts the classic credentials straight into config, without going through the dialog's
  // authorise button.
  void authorise() {
    strcpy(config.oauth_token, "tok");
    strcpy(config.oauth_token_secret, "sec");
    strcpy(config.name, "alice");
  }
};

TEST_F(Dialogs, ConnectListsTheHistoryInOrderSkippingEmptyEntries) {
  strcpy(config.hashtag, "#now");
  strcpy(config.hashtag_history[0], "#a");
  strcpy(config.hashtag_history[2], "#c");
  RecordedControls d;
  dialog_open(SHELL_DIALOG_CONNECT, d);
  EXPECT_EQ(d.caption, u"Quillmere < version0.32 >");
  EXPECT_EQ(d.centred, 1);
  EXPECT_EQ(d.texts[IDC_CONNECT_HASHTAG], u"#now");
  EXPECT_EQ(d.texts[IDC_CONNECT_NAME], u"認証されていません");
  // History slot 1 is empty, so slots 0 and 2 become entries 0 and 1: a position in the list is
  // not a history index.
  ASSERT_EQ(d.items[IDC_CONNECT_HASHTAG].size(), 2u);
  EXPECT_EQ(d.items[IDC_CONNECT_HASHTAG][0], u"#a");
  EXPECT_EQ(d.items[IDC_CONNECT_HASHTAG][1], u"#c");
}

TEST_F(Dialogs, ConnectNeedsAuthorisationAndAHashtag) {
  strcpy(config.hashtag, "#old");
  RecordedControls d;
  dialog_open(SHELL_DIALOG_CONNECT, d);
  d.texts[IDC_CONNECT_HASHTAG] = u"#new";
  // Authorisation is checked before the typed hashtag is taken, so this refusal leaves "#old" in
  // config. An answer of 0 means the dialog stays open.
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONNECT, d, ID_OK), 0);
  ASSERT_EQ(d.boxes.size(), 1u);
  EXPECT_EQ(d.boxes[0], u"認証をしてから接続してください");
  EXPECT_STREQ(config.hashtag, "#old");

  authorise();
  d.texts[IDC_CONNECT_HASHTAG] = u"";
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONNECT, d, ID_OK), 0);
  // Once authorised, the typed text is stored even though OK is refused for being empty, so "#old"
  // is gone here.
  EXPECT_STREQ(config.hashtag, "");
  d.texts[IDC_CONNECT_HASHTAG] = u"#あ";
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONNECT, d, ID_OK), ID_OK);
  // Config holds the system's narrow form (UTF-8 on Linux, the ANSI code
  // page on Windows).
  char narrow[32];
  platform_utf16_to_narrow(u"#あ", narrow, 32);
  EXPECT_STREQ(config.hashtag, narrow);
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONNECT, d, ID_CANCEL), ID_CANCEL);
}

// Does the same as the fixture's authorise(), but as a free function, which can be handed to
// set_dialog_authorise. The 1 reports success.
int authorise_alice(DialogControls&) {
  strcpy(config.oauth_token, "tok");
  strcpy(config.oauth_token_secret, "sec");
  strcpy(config.name, "alice");
  return 1;
}

// 0 in the update interval (the display's refresh rate) is shown and kept
// as 0, not as the period it stands for.
TEST_F(Dialogs, SettingsShowAndKeepAZeroInterval) {
  strcpy(config.draw_interval, "0");
  RecordedControls d;
  dialog_open(SHELL_DIALOG_CONFIG, d);
  EXPECT_EQ(d.texts[IDC_CONFIG_DRAW_INTERVAL], u"0");
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONFIG, d, ID_OK), ID_OK);
  EXPECT_STREQ(config.draw_interval, "0");
  d.texts[IDC_CONFIG_DRAW_INTERVAL] = u"16";
  dialog_open(SHELL_DIALOG_CONFIG, d);
  d.texts[IDC_CONFIG_DRAW_INTERVAL] = u"0";
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONFIG, d, ID_OK), ID_OK);
  EXPECT_STREQ(config.draw_interval, "0");
}

TEST_F(Dialogs, AuthorisingShowsTheNameWithoutClosing) {
  set_dialog_authorise(authorise_alice);
  RecordedControls d;
  dialog_open(SHELL_DIALOG_CONNECT, d);
  // The hook changes only config; the dialog itself must then refresh the name control, and it
  // answers 0 to stay open.
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONNECT, d, IDC_CONNECT_AUTHORISE), 0);
  EXPECT_EQ(d.texts[IDC_CONNECT_NAME], u"alice");
}

TEST_F(Dialogs, SettingsOkWithoutChangesKeepsEveryField) {
  // 255 characters with the terminator at index 255: a long name must come through the conversion
  // to the control's text and back without being cut.
  memset(config.font_name, 'f', 255);
  config.font_name[255] = 0;
  config.hide_url = 2;
  RecordedControls d;
  dialog_open(SHELL_DIALOG_CONFIG, d);
  EXPECT_EQ(d.items[IDC_CONFIG_TWEET_TYPE].size(), 4u);
  EXPECT_EQ(d.items[IDC_CONFIG_TWEET_TYPE][3], u"連続Enter");
  EXPECT_EQ(d.selected[IDC_CONFIG_TWEET_TYPE], 0);
  EXPECT_EQ(d.checks[IDC_CONFIG_HORIZONTAL], 1);
  EXPECT_EQ(d.checks[IDC_CONFIG_VERTICAL], 0);
  // Copied before OK, because OK writes the controls back into the same global config.
  Config before = config;
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONFIG, d, ID_OK), ID_OK);
  EXPECT_STREQ(config.font_name, before.font_name);
  EXPECT_STREQ(config.text_color, before.text_color);
  EXPECT_STREQ(config.draw_interval, before.draw_interval);
  EXPECT_EQ(config.hide_url, 1);  // any non-zero value shows ticked
  EXPECT_EQ(config.scroll_mode, 1);
  EXPECT_EQ(config.tweet_type, 0);
  EXPECT_EQ(config.edge_mode, before.edge_mode);
}

TEST_F(Dialogs, SettingsTakeTextsAsTypedAndOddValuesAsTheListSays) {
  // Neither value is one the dialog offers: 2 matches neither scroll direction, and 7 lies beyond
  // the four entries, whose indexes are 0 to 3.
  config.scroll_mode = 2;
  config.tweet_type = 7;
  RecordedControls d;
  dialog_open(SHELL_DIALOG_CONFIG, d);
  EXPECT_EQ(d.checks[IDC_CONFIG_VERTICAL], 0);
  EXPECT_EQ(d.checks[IDC_CONFIG_HORIZONTAL], 0);
  // An id never selected would read as 0 here, so -1 shows that the dialog itself asked for no
  // selection. OK then stores that -1 in config.
  EXPECT_EQ(d.selected[IDC_CONFIG_TWEET_TYPE], -1);
  d.texts[IDC_CONFIG_TEXT_COLOR] = u"red";
  d.checks[IDC_CONFIG_HIDE_OVER] = 0;
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONFIG, d, ID_OK), ID_OK);
  EXPECT_EQ(config.scroll_mode, 1);  // neither selected: horizontal
  EXPECT_EQ(config.tweet_type, -1);
  // The colour is stored as typed, without a check that it is a hex value.
  EXPECT_STREQ(config.text_color, "red");
  EXPECT_EQ(config.hide_over, 0);
}

TEST_F(Dialogs, SettingsShowAndTakeTheReconnectBox) {
  // The third case stores 3, which shows as ticked; OK then writes 1, because a box only knows on
  // and off.
  const int32_t cases[][2] = {{1, 0}, {0, 1}, {3, 1}};  // stored, typed
  for (const auto& c : cases) {
    config.reconnect = c[0];
    RecordedControls d;
    dialog_open(SHELL_DIALOG_CONFIG, d);
    EXPECT_EQ(d.checks[IDC_CONFIG_RECONNECT], c[0] != 0) << c[0];
    d.checks[IDC_CONFIG_RECONNECT] = c[1];
    EXPECT_EQ(dialog_command(SHELL_DIALOG_CONFIG, d, ID_OK), ID_OK);
    EXPECT_EQ(config.reconnect, c[1]) << c[0];
  }
}

TEST_F(Dialogs, SettingsCancelChangesNothing) {
  RecordedControls d;
  dialog_open(SHELL_DIALOG_CONFIG, d);
  d.texts[IDC_CONFIG_TEXT_COLOR] = u"123456";
  d.checks[IDC_CONFIG_VERTICAL] = 1;
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONFIG, d, ID_CANCEL), ID_CANCEL);
  EXPECT_STREQ(config.text_color, "ffffff");
  EXPECT_EQ(config.scroll_mode, 1);
  // A command the dialog does not know answers 0 and leaves it open.
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONFIG, d, 1234), 0);
}

// No credential store answers in this test (no session bus): the settings
// dialog says the token stays in the settings file.
TEST_F(Dialogs, SettingsSayWhereTheTokenIsKept) {
  // Where a store does answer, the token is not kept in the settings file and the note checked
  // below would not apply.
  if (!secrets_in_file()) GTEST_SKIP() << "a credential store answers here";
  RecordedControls d;
  dialog_open(SHELL_DIALOG_CONFIG, d);
  EXPECT_EQ(d.texts[IDC_CONFIG_SECRET_NOTE], kSecretsInFileNote);
  EXPECT_NE(d.texts[IDC_CONFIG_SECRET_NOTE].find(u"設定ファイル"), std::u16string::npos);
}

TEST_F(Dialogs, PinIsCutTo31Characters) {
  RecordedControls d;
  dialog_open(SHELL_DIALOG_AUTH, d);
  // 35 characters are typed and the first 31 are kept. This is the classic source that SetUp
  // leaves in config.
  d.texts[IDC_AUTH_PIN] = u"12345678901234567890123456789012345";
  EXPECT_EQ(dialog_command(SHELL_DIALOG_AUTH, d, ID_OK), ID_OK);
  EXPECT_STREQ(auth_dialog_pin(), "1234567890123456789012345678901");
  EXPECT_EQ(dialog_command(SHELL_DIALOG_AUTH, d, ID_CANCEL), ID_CANCEL);
}

// The origin is the midpoint of the parent's edges less half the window's size, each half cut on
// its own. For x in the first case, (100 + 301) / 2 = 200 and 50 / 2 = 25 give 175. In the second,
// (-301 + 0) / 2 is -150, where rounding down would give -151, so replacing the division with a
// shift would move the window by one.
TEST(CenterOnParent, HalvesTruncateTowardZero) {
  int32_t x = 0, y = 0;
  center_on_parent_origin(ScreenRect{100, 0, 301, 101}, 50, 21, &x, &y);
  EXPECT_EQ(x, 175);
  EXPECT_EQ(y, 40);
  center_on_parent_origin(ScreenRect{-301, -3, 0, 0}, 51, 3, &x, &y);
  EXPECT_EQ(x, -150 - 25);
  EXPECT_EQ(y, -1 - 1);
}

}  // namespace
