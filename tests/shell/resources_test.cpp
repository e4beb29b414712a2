// The menu and dialog tables that both front ends build their native menu
// and dialogs from.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "shell/resources.h"
#include "shell/shell_platform.h"

namespace {

TEST(ShellResources, ContextMenuHasFiveItemsBetweenSeparators) {
  // Five items with a separator between neighbours make 5 + 4 = 9 entries. The count is asserted
  // first because the loop indexes all nine.
  ASSERT_EQ(context_menu_item_count, 9);
  // A separator is an entry with command 0 and a null text, so the two arrays must stay aligned
  // index by index.
  const int32_t commands[] = {1001, 0, 1002, 0, 1019, 0, 1104, 0, 1003};
  const char* texts[] = {"設定", nullptr, "接続", nullptr, "追従ウィンドウ指定", nullptr, "モデレーション", nullptr, "終了"};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(context_menu_items[i].command, commands[i]) << i;
    if (texts[i]) {
      EXPECT_STREQ(context_menu_items[i].text, texts[i]) << i;
    } else {
      // A separator's text must be a null pointer; an empty string would fail here.
      EXPECT_EQ(context_menu_items[i].text, nullptr) << i;
    }
  }
}

// Returns the first control with the id, as a pointer into the template's own array, or null when
// there is none. Labels share the id -1, so this lookup cannot tell them apart.
const DialogControl* find_control(const DialogTemplate& t, int32_t id) {
  for (int i = 0; i < t.control_count; ++i)
    if (t.controls[i].id == id) return &t.controls[i];
  return nullptr;
}

TEST(ShellResources, DialogTemplatesCarryTheirSizesAndControls) {
  // Each row holds the expected name, width, height and number of controls, labels included.
  // Adding or removing a control in a template means changing its last number here.
  struct Case {
    int32_t dialog;
    const char* name;
    int w, h, controls;
  } cases[] = {
      {SHELL_DIALOG_CONNECT, "CONNECT", 202, 111, 12},
      {SHELL_DIALOG_CONFIG, "CONFIG", 160, 301, 38},
      {SHELL_DIALOG_AUTH, "AUTH", 138, 86, 5},
      {SHELL_DIALOG_LOGIN, "LOGIN", 160, 94, 7},
      {SHELL_DIALOG_MIAUTH, "MIAUTH", 220, 80, 5},
  };
  for (const Case& c : cases) {
    const DialogTemplate* t = dialog_template(c.dialog);
    // Stops the test on a missing template, since the following lines dereference it.
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, c.name);
    EXPECT_EQ(t->width, c.w);
    EXPECT_EQ(t->height, c.h);
    EXPECT_EQ(t->control_count, c.controls);
    // Every control id but the labels' is used once.
    std::set<int32_t> ids;
    for (int i = 0; i < t->control_count; ++i) {
      if (t->controls[i].id == -1) continue;
      // insert() reports false in second when the id is already in the set, so a duplicate fails
      // with the dialog's name and the id.
      EXPECT_TRUE(ids.insert(t->controls[i].id).second) << c.name << " " << t->controls[i].id;
    }
    const DialogControl* ok = find_control(*t, ID_OK);
    ASSERT_NE(ok, nullptr);
    // Every dialog in the table must have an OK button that is its default, and a cancel control
    // of whatever kind.
    EXPECT_EQ(ok->kind, CONTROL_BUTTON_DEFAULT);
    ASSERT_NE(find_control(*t, ID_CANCEL), nullptr);
  }
  // An id that matches no dialog gives null, not some fallback template.
  EXPECT_EQ(dialog_template(0), nullptr);
  EXPECT_STREQ(auth_dialog.caption, "Quillmere");
  EXPECT_EQ(auth_dialog.centred, 0);
  EXPECT_STREQ(find_control(connect_dialog, IDC_CONNECT_AUTHORISE)->text, "認証");
  EXPECT_EQ(find_control(connect_dialog, IDC_CONNECT_HASHTAG)->kind, CONTROL_COMBO_EDIT);
  EXPECT_EQ(find_control(connect_dialog, IDC_CONNECT_SOURCE)->kind, CONTROL_COMBO_LIST);
  EXPECT_EQ(find_control(connect_dialog, IDC_CONNECT_INSTANCE)->kind, CONTROL_EDIT);
  // Bluesky's サーバー: a list of hosts that takes any other, in the same place.
  const DialogControl* jetstream = find_control(connect_dialog, IDC_CONNECT_JETSTREAM);
  const DialogControl* instance = find_control(connect_dialog, IDC_CONNECT_INSTANCE);
  ASSERT_NE(jetstream, nullptr);
  EXPECT_EQ(jetstream->kind, CONTROL_COMBO_EDIT);
  // Position and width must agree for the two controls to replace one another in place; height is
  // not compared.
  EXPECT_EQ(jetstream->x, instance->x);
  EXPECT_EQ(jetstream->y, instance->y);
  EXPECT_EQ(jetstream->width, instance->width);
  // The login's password is masked; the handle is not.
  EXPECT_EQ(find_control(login_dialog, IDC_LOGIN_PASSWORD)->kind, CONTROL_EDIT_PASSWORD);
  EXPECT_EQ(find_control(login_dialog, IDC_LOGIN_HANDLE)->kind, CONTROL_EDIT);
  EXPECT_STREQ(login_dialog.caption, "Quillmere");
  // The MiAuth page's address is read-only text, with a copy button.
  EXPECT_EQ(find_control(miauth_dialog, IDC_MIAUTH_ADDRESS)->kind, CONTROL_EDIT_READONLY);
  EXPECT_STREQ(find_control(miauth_dialog, IDC_MIAUTH_COPY)->text, "コピー");
  // The font size field has the digits kind, unlike the plain edit kind of the instance and handle
  // fields.
  EXPECT_EQ(find_control(config_dialog, IDC_CONFIG_FONT_SIZE)->kind, CONTROL_EDIT_DIGITS);
  EXPECT_STREQ(find_control(config_dialog, ID_CANCEL)->text, "キャンセル");
  // Read by position instead of by id, so this prompt has to stay the first control of the dialog.
  // The line break is part of the expected text.
  EXPECT_STREQ(auth_dialog.controls[0].text,
               "ブラウザから連携アプリを認証して\n表示されたPINコードを入力してください");
}

TEST(ShellResources, PostKeyListIsInTweetTypeOrder) {
  // Asserted before the entries are read, so indices 0 to 3 are in range. The texts are then
  // compared by index, and a reordered list fails even with the same four entries.
  ASSERT_EQ(tweet_type_item_count, 4);
  EXPECT_STREQ(tweet_type_items[0], "Enter");
  EXPECT_STREQ(tweet_type_items[1], "Ctrl+Enter");
  EXPECT_STREQ(tweet_type_items[2], "Shift+Enter");
  EXPECT_STREQ(tweet_type_items[3], "連続Enter");
}

}  // namespace
