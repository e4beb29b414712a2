// The connect dialog's 接続先 and サーバー: the source and the instance.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/utf.h"
#include "settings/config.h"
#include "shell/dialogs.h"
#include "shell/resources.h"

namespace {

struct SourceControls : DialogControls {
  std::map<int32_t, std::u16string> texts;
  std::map<int32_t, std::vector<std::u16string>> items;
  std::map<int32_t, int32_t> selected;
  std::map<int32_t, int32_t> enabled;
  std::vector<std::u16string> boxes;
  void set_caption(const char16_t*) override {}
  void set_text(int32_t id, const char16_t* t) override { texts[id] = t; }
  int32_t get_text(int32_t id, char16_t* out, int32_t cap) override { return utf16_copy(out, cap, texts[id].c_str()); }
  void set_check(int32_t, int32_t) override {}
  int32_t get_check(int32_t) override { return 0; }
  void combo_add(int32_t id, const char16_t* t) override { items[id].push_back(t); }
  void combo_select(int32_t id, int32_t i) override { selected[id] = i; }
  int32_t combo_selection(int32_t id) override { return selected.count(id) ? selected[id] : -1; }
  void message_box(const char16_t* t, const char16_t*) override { boxes.push_back(t); }
  void set_enabled(int32_t id, int32_t on) override { enabled[id] = on; }
  std::map<int32_t, int32_t> visible;
  std::vector<std::u16string> copied;
  void set_visible(int32_t id, int32_t on) override { visible[id] = on; }
  void copy_text(const char16_t* t) override { copied.push_back(t); }
  void set_shown(int32_t) override {}
  void center_on_parent() override {}
};

class ConnectSource : public ::testing::Test {
 protected:
  std::string file;
  void SetUp() override {
    config_set_defaults(config);
    set_dialog_authorise(nullptr);
    file = (std::filesystem::temp_directory_path() / ("qm-connect-source-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".ini")).string();
    std::remove(file.c_str());
    set_config_file_override(file.c_str());
  }
  void TearDown() override {
    set_dialog_authorise(nullptr);
    std::remove(file.c_str());
    set_config_file_override(nullptr);
  }
};

int authorise_mastodon(DialogControls&) {
  std::string t = std::string("tokenFor-") + config.sources.instance;
  snprintf(config.sources.mastodon_token, SOURCE_TEXT_BYTES, "%s", t.c_str());
  return 1;
}

}  // namespace

TEST_F(ConnectSource, OpensWithTheSourcesAndTheInstanceDisabledForClassic) {
  SourceControls d;
  dialog_open(SHELL_DIALOG_CONNECT, d);
  EXPECT_EQ(d.items[IDC_CONNECT_SOURCE],
            (std::vector<std::u16string>{u"classic", u"mastodon", u"bluesky", u"misskey"}));
  EXPECT_EQ(d.selected[IDC_CONNECT_SOURCE], 0);
  EXPECT_EQ(d.enabled[IDC_CONNECT_INSTANCE], 0);
  EXPECT_EQ(d.texts[IDC_CONNECT_NAME], u"認証されていません");
  // Choosing Mastodon enables the server field.
  d.selected[IDC_CONNECT_SOURCE] = 1;
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONNECT, d, IDC_CONNECT_SOURCE), 0);
  EXPECT_EQ(d.enabled[IDC_CONNECT_INSTANCE], 1);
  EXPECT_STREQ(config.sources.source, "mastodon");
  // Bluesky and Misskey are read without an account: the server field is
  // open, and Misskey needs only a server to connect.
  for (int kind : {2, 3}) {
    d.selected[IDC_CONNECT_SOURCE] = kind;
    EXPECT_EQ(dialog_command(SHELL_DIALOG_CONNECT, d, IDC_CONNECT_SOURCE), 0);
    EXPECT_EQ(d.enabled[IDC_CONNECT_INSTANCE], 1);
  }
  EXPECT_STREQ(config.sources.source, "misskey");
}

TEST_F(ConnectSource, AuthoriseNeedsAServerThenConnects) {
  set_dialog_authorise(authorise_mastodon);
  SourceControls d;
  dialog_open(SHELL_DIALOG_CONNECT, d);
  d.selected[IDC_CONNECT_SOURCE] = 1;
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONNECT, d, IDC_CONNECT_AUTHORISE), 0);
  ASSERT_EQ(d.boxes.size(), 1u);
  EXPECT_EQ(d.boxes[0], u"サーバーを入力してください");
  d.texts[IDC_CONNECT_INSTANCE] = u" https://social.example/ ";
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONNECT, d, IDC_CONNECT_AUTHORISE), 0);
  EXPECT_STREQ(config.sources.instance, "social.example");
  EXPECT_STREQ(config.sources.mastodon_token, "tokenFor-social.example");
  EXPECT_EQ(d.texts[IDC_CONNECT_NAME], u"social.example");
  d.texts[IDC_CONNECT_HASHTAG] = u"#quillmere";
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONNECT, d, ID_OK), ID_OK);
  EXPECT_STREQ(config.hashtag, "#quillmere");
}

TEST_F(ConnectSource, MastodonWithoutATokenAsksForAuthorisation) {
  // A classic token does not authorise Mastodon.
  strcpy(config.oauth_token, "tok");
  strcpy(config.oauth_token_secret, "sec");
  SourceControls d;
  dialog_open(SHELL_DIALOG_CONNECT, d);
  d.selected[IDC_CONNECT_SOURCE] = 1;
  d.texts[IDC_CONNECT_INSTANCE] = u"social.example";
  d.texts[IDC_CONNECT_HASHTAG] = u"#quillmere";
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONNECT, d, ID_OK), 0);
  ASSERT_EQ(d.boxes.size(), 1u);
  EXPECT_EQ(d.boxes[0], u"認証をしてから接続してください");
  // Back to classic: its token is still there.
  d.selected[IDC_CONNECT_SOURCE] = 0;
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONNECT, d, ID_OK), ID_OK);
  EXPECT_STREQ(config.sources.source, "classic");
}

TEST_F(ConnectSource, AMastodonCodeIsNotCutToAPin) {
  strcpy(config.sources.source, "mastodon");
  SourceControls d;
  std::u16string code(43, u'x');
  d.texts[IDC_AUTH_PIN] = code;
  EXPECT_EQ(dialog_command(SHELL_DIALOG_AUTH, d, ID_OK), ID_OK);
  EXPECT_EQ(std::strlen(auth_dialog_pin()), 43u);
}

// Bluesky's サーバー is the Jetstream host: the four public hosts in a list
// that takes any other host too, shown instead of the plain field, which
// the other sources keep. The text typed moves with the choice.
TEST_F(ConnectSource, BlueskyOffersTheJetstreamHostsInAList) {
  strcpy(config.sources.source, "bluesky");
  strcpy(config.sources.instance, "jetstream1.us-west.bsky.network");
  SourceControls d;
  dialog_open(SHELL_DIALOG_CONNECT, d);
  EXPECT_EQ(d.items[IDC_CONNECT_JETSTREAM],
            (std::vector<std::u16string>{u"jetstream1.us-east.bsky.network", u"jetstream2.us-east.bsky.network",
                                         u"jetstream1.us-west.bsky.network", u"jetstream2.us-west.bsky.network"}));
  EXPECT_EQ(d.visible[IDC_CONNECT_JETSTREAM], 1);
  EXPECT_EQ(d.visible[IDC_CONNECT_INSTANCE], 0);
  EXPECT_EQ(d.texts[IDC_CONNECT_JETSTREAM], u"jetstream1.us-west.bsky.network");
  // Any host may be typed: it is the one taken.
  d.texts[IDC_CONNECT_JETSTREAM] = u" https://jetstream.example:8443/ ";
  d.texts[IDC_CONNECT_HASHTAG] = u"#quillmere";
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONNECT, d, ID_OK), ID_OK);
  EXPECT_STREQ(config.sources.instance, "jetstream.example:8443");
  // Misskey: the plain field again, with what was typed.
  d.selected[IDC_CONNECT_SOURCE] = 3;
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONNECT, d, IDC_CONNECT_SOURCE), 0);
  EXPECT_EQ(d.visible[IDC_CONNECT_JETSTREAM], 0);
  EXPECT_EQ(d.visible[IDC_CONNECT_INSTANCE], 1);
  EXPECT_EQ(d.texts[IDC_CONNECT_INSTANCE], u"jetstream.example:8443");
  d.texts[IDC_CONNECT_INSTANCE] = u"misskey.example";
  // Back to Bluesky: the plain field's text is the one read, and shown in
  // the list's field.
  d.selected[IDC_CONNECT_SOURCE] = 2;
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONNECT, d, IDC_CONNECT_SOURCE), 0);
  EXPECT_STREQ(config.sources.instance, "misskey.example");
  EXPECT_EQ(d.texts[IDC_CONNECT_JETSTREAM], u"misskey.example");
  EXPECT_EQ(d.visible[IDC_CONNECT_JETSTREAM], 1);
  // A host picked from the list.
  d.texts[IDC_CONNECT_JETSTREAM] = u"jetstream2.us-east.bsky.network";
  EXPECT_EQ(dialog_command(SHELL_DIALOG_CONNECT, d, ID_OK), ID_OK);
  EXPECT_STREQ(config.sources.instance, "jetstream2.us-east.bsky.network");
}

// The LOGIN dialog: OK needs the handle and the password; the password's
// field is emptied as it ends, and its copy is handed over once and wiped.
TEST_F(ConnectSource, LoginDialogHandsTheHandleAndPasswordOverOnce) {
  SourceControls d;
  char handle[64], password[64];
  dialog_open(SHELL_DIALOG_LOGIN, d);
  d.texts[IDC_LOGIN_HANDLE] = u"alice.test";
  EXPECT_EQ(dialog_command(SHELL_DIALOG_LOGIN, d, ID_OK), 0);  // no password
  d.texts[IDC_LOGIN_HANDLE] = u"";
  d.texts[IDC_LOGIN_PASSWORD] = u"abcd-efgh-ijkl-mnop";
  EXPECT_EQ(dialog_command(SHELL_DIALOG_LOGIN, d, ID_OK), 0);  // no handle
  d.texts[IDC_LOGIN_HANDLE] = u" alice.test@localhost:8443 ";
  EXPECT_EQ(dialog_command(SHELL_DIALOG_LOGIN, d, ID_OK), ID_OK);
  EXPECT_EQ(d.texts[IDC_LOGIN_PASSWORD], u"");
  ASSERT_EQ(login_dialog_take(handle, sizeof handle, password, sizeof password), 1);
  EXPECT_STREQ(handle, "alice.test@localhost:8443");
  EXPECT_STREQ(password, "abcd-efgh-ijkl-mnop");
  EXPECT_EQ(login_dialog_take(handle, sizeof handle, password, sizeof password), 0);
  // A password that does not fit is not handed over cut.
  d.texts[IDC_LOGIN_PASSWORD] = u"abcd-efgh-ijkl-mnop";
  EXPECT_EQ(dialog_command(SHELL_DIALOG_LOGIN, d, ID_OK), ID_OK);
  EXPECT_EQ(login_dialog_take(handle, sizeof handle, password, 8), 0);
  EXPECT_EQ(login_dialog_take(handle, sizeof handle, password, sizeof password), 0);  // wiped
  // Cancel empties the field too.
  d.texts[IDC_LOGIN_PASSWORD] = u"typed";
  EXPECT_EQ(dialog_command(SHELL_DIALOG_LOGIN, d, ID_CANCEL), ID_CANCEL);
  EXPECT_EQ(d.texts[IDC_LOGIN_PASSWORD], u"");
}

// The MIAUTH dialog: the page's address and whether the browser shows it;
// コピー puts the address on the clipboard and leaves the dialog open.
TEST_F(ConnectSource, MiAuthDialogShowsThePageAndCopiesIt) {
  const char url[] = "https://misskey.example/miauth/0f0e?name=Quillmere&permission=write:notes";
  for (int opened : {1, 0}) {
    SourceControls d;
    set_miauth_page(url, opened);
    dialog_open(SHELL_DIALOG_MIAUTH, d);
    EXPECT_EQ(d.texts[IDC_MIAUTH_ADDRESS], u"https://misskey.example/miauth/0f0e?name=Quillmere&permission=write:notes");
    EXPECT_EQ(d.texts[IDC_MIAUTH_TEXT], opened ? kMiAuthOpenedText : kMiAuthNoBrowserText);
    EXPECT_EQ(dialog_command(SHELL_DIALOG_MIAUTH, d, IDC_MIAUTH_COPY), 0);
    ASSERT_EQ(d.copied.size(), 1u);
    EXPECT_EQ(d.copied[0], d.texts[IDC_MIAUTH_ADDRESS]);
    EXPECT_EQ(dialog_command(SHELL_DIALOG_MIAUTH, d, ID_OK), ID_OK);
    EXPECT_EQ(dialog_command(SHELL_DIALOG_MIAUTH, d, ID_CANCEL), ID_CANCEL);
  }
}
