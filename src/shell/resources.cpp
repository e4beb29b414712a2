/*
 * Holds the menus, dialog layouts and interface texts as constant data, with two small lookups
 * over them. A dialog is reached through its DialogTemplate, by name or through dialog_template,
 * and the template leads to a control table private to this code. Counts are computed from the
 * arrays, so a row can be added without editing a number here. The data is constant-initialised
 * and never written, so it can be read at any time without a set-up call. The header has to be
 * included first: its extern declarations give these const objects external linkage.
 */
#include "shell/resources.h"

#include "moderation/queue.h"
#include "shell/shell_platform.h"

// The narrow texts are ordinary literals, so they are UTF-8 only when the compiler's execution
// character set is UTF-8. The u"" texts further down are UTF-16 on every platform, whatever the
// size of wchar_t.
const MenuItem context_menu_items[] = {
    {CMD_SETTINGS, "設定"},
    {0, nullptr},
    {CMD_CONNECT, "接続"},
    {0, nullptr},
    {CMD_FOLLOW, "追従ウィンドウ指定"},
    {0, nullptr},
    {CMD_MODERATION, "モデレーション"},
    {0, nullptr},
    {CMD_EXIT, "終了"},
};
const int32_t context_menu_item_count =
    sizeof context_menu_items / sizeof context_menu_items[0];

// Changing the face or the points rescales every place and size in the tables below, because both
// are measured in this font.
const char dialog_font_face[] = "MS UI Gothic";
const int32_t dialog_font_points = 9;
const char program_name[] = "Quillmere";
const char program_version[] = "< version0.32 >";

namespace {

// A combo box's height includes its dropped list, as in Win32 templates: the hashtag box starts at
// 9 and is 194 high, so it ends at 203 although the dialog is only 111 high. The source and server
// controls take input but carry CONFIG_FIELD_NONE, so the table ties them to no Config field and
// code has to find them by id.
const DialogControl connect_controls[] = {
    {-1, CONTROL_STATIC, "HashTag", 9, 12, 27, 8, CONFIG_FIELD_NONE},
    {IDC_CONNECT_HASHTAG, CONTROL_COMBO_EDIT, "", 42, 9, 149, 194, CONFIG_FIELD_HASHTAG},
    {-1, CONTROL_STATIC, "Username", 9, 31, 30, 8, CONFIG_FIELD_NONE},
    {IDC_CONNECT_NAME, CONTROL_EDIT_READONLY, "", 42, 28, 123, 13, CONFIG_FIELD_NAME},
    {ID_OK, CONTROL_BUTTON_DEFAULT, "Connect", 59, 51, 39, 14, CONFIG_FIELD_NONE},
    {ID_CANCEL, CONTROL_BUTTON, "Cancel", 104, 51, 38, 14, CONFIG_FIELD_NONE},
    {IDC_CONNECT_AUTHORISE, CONTROL_BUTTON, "認証", 166, 28, 25, 13, CONFIG_FIELD_NONE},
    {-1, CONTROL_STATIC, "接続先", 9, 75, 30, 8, CONFIG_FIELD_NONE},
    {IDC_CONNECT_SOURCE, CONTROL_COMBO_LIST, "", 42, 72, 149, 60, CONFIG_FIELD_NONE},
    {-1, CONTROL_STATIC, "サーバー", 9, 94, 30, 8, CONFIG_FIELD_NONE},
    {IDC_CONNECT_INSTANCE, CONTROL_EDIT, "", 42, 91, 149, 13, CONFIG_FIELD_NONE},
    {IDC_CONNECT_JETSTREAM, CONTROL_COMBO_EDIT, "", 42, 91, 149, 60, CONFIG_FIELD_NONE},
};

// Ids are unique only within one dialog: 1000 is the user-ID check box here and the name box in
// CONNECT, so an id means nothing without its dialog. The two radio buttons share one field and
// differ by id. Of the numeric boxes only the font size is limited to digits; the others accept
// any text, which the code reading them has to parse. The last label has an id instead of -1
// because its text is filled in at run time; its height of 16 holds two lines of 8.
const DialogControl config_controls[] = {
    {-1, CONTROL_STATIC, "動作モード", 7, 8, 31, 8, CONFIG_FIELD_NONE},
    {IDC_CONFIG_VERTICAL, CONTROL_RADIO, "縦スクロール", 53, 7, 49, 10, CONFIG_FIELD_SCROLL_MODE},
    {IDC_CONFIG_HORIZONTAL, CONTROL_RADIO, "横スクロール", 103, 7, 49, 10, CONFIG_FIELD_SCROLL_MODE},
    {-1, CONTROL_STATIC, "文字表示時間[ms](横スクロール時)", 7, 28, 100, 8, CONFIG_FIELD_NONE},
    {IDC_CONFIG_SCROLL_TIME, CONTROL_EDIT, "", 112, 24, 40, 12, CONFIG_FIELD_SCROLL_TIME},
    {-1, CONTROL_STATIC, "表示の更新間隔[ms]", 7, 42, 61, 8, CONFIG_FIELD_NONE},
    {IDC_CONFIG_DRAW_INTERVAL, CONTROL_EDIT, "", 112, 39, 40, 12, CONFIG_FIELD_DRAW_INTERVAL},
    {-1, CONTROL_STATIC, "(0=画面同期)", 70, 42, 40, 8, CONFIG_FIELD_NONE},
    {-1, CONTROL_STATIC, "フォント", 7, 56, 23, 8, CONFIG_FIELD_NONE},
    {IDC_CONFIG_FONT_NAME, CONTROL_EDIT, "", 32, 54, 120, 12, CONFIG_FIELD_FONT_NAME},
    {-1, CONTROL_STATIC, "サイズ", 7, 71, 18, 8, CONFIG_FIELD_NONE},
    {IDC_CONFIG_FONT_SIZE, CONTROL_EDIT_DIGITS, "", 32, 68, 40, 12, CONFIG_FIELD_FONT_SIZE},
    {-1, CONTROL_STATIC, "(0=自動調節)", 74, 70, 40, 8, CONFIG_FIELD_NONE},
    {-1, CONTROL_STATIC, "文字色", 7, 85, 22, 8, CONFIG_FIELD_NONE},
    {IDC_CONFIG_TEXT_COLOR, CONTROL_EDIT, "", 32, 82, 40, 12, CONFIG_FIELD_TEXT_COLOR},
    {-1, CONTROL_STATIC, "透明度[%]", 80, 85, 30, 8, CONFIG_FIELD_NONE},
    {IDC_CONFIG_TEXT_TRANS, CONTROL_EDIT, "", 112, 82, 40, 12, CONFIG_FIELD_TEXT_TRANS},
    {-1, CONTROL_STATIC, "縁取色", 7, 99, 22, 8, CONFIG_FIELD_NONE},
    {IDC_CONFIG_EDGE_COLOR, CONTROL_EDIT, "", 32, 96, 40, 12, CONFIG_FIELD_EDGE_COLOR},
    {IDC_CONFIG_EDGE_MODE, CONTROL_CHECK, "文字を縁取りする", 80, 98, 64, 10, CONFIG_FIELD_EDGE_MODE},
    {-1, CONTROL_STATIC, "背景色", 7, 113, 22, 8, CONFIG_FIELD_NONE},
    {IDC_CONFIG_BACK_COLOR, CONTROL_EDIT, "", 32, 110, 40, 12, CONFIG_FIELD_BACK_COLOR},
    {-1, CONTROL_STATIC, "透明度[%]", 80, 113, 30, 8, CONFIG_FIELD_NONE},
    {IDC_CONFIG_BACK_TRANS, CONTROL_EDIT, "", 112, 110, 40, 12, CONFIG_FIELD_BACK_TRANS},
    {-1, CONTROL_STATIC, "(000000,ffffff,...)", 32, 124, 46, 8, CONFIG_FIELD_NONE},
    {IDC_CONFIG_HIDE_OVER, CONTROL_CHECK, "ツイートが多すぎる時は間引いて表示する", 7, 135, 127, 10, CONFIG_FIELD_HIDE_OVER},
    {IDC_CONFIG_HIDE_RTWEET, CONTROL_CHECK, "リツイート(RT,QT)以降の文字を表示しない", 7, 148, 132, 10, CONFIG_FIELD_HIDE_RTWEET},
    {IDC_CONFIG_HIDE_HASHTAG, CONTROL_CHECK, "ハッシュタグ(#xxxx)を表示しない", 7, 161, 103, 10, CONFIG_FIELD_HIDE_HASHTAG},
    {IDC_CONFIG_HIDE_USERID, CONTROL_CHECK, "ユーザーID(@xxxx)を表示しない", 7, 174, 103, 10, CONFIG_FIELD_HIDE_USERID},
    {IDC_CONFIG_HIDE_URL, CONTROL_CHECK, "URL(http:xxxx)を表示しない", 7, 187, 95, 10, CONFIG_FIELD_HIDE_URL},
    {IDC_CONFIG_TWEET_FORM, CONTROL_CHECK, "ツイート入力画面を表示する", 7, 200, 94, 10, CONFIG_FIELD_TWEET_FORM},
    {IDC_CONFIG_TWEET_HASH, CONTROL_CHECK, "ツイートにハッシュタグを追加する", 7, 213, 101, 10, CONFIG_FIELD_TWEET_HASH},
    {IDC_CONFIG_RECONNECT, CONTROL_CHECK, "切断されたら自動で再接続する", 7, 226, 101, 10, CONFIG_FIELD_RECONNECT},
    {-1, CONTROL_STATIC, "ツイート投稿キー", 7, 242, 47, 8, CONFIG_FIELD_NONE},
    {IDC_CONFIG_TWEET_TYPE, CONTROL_COMBO_LIST, "", 62, 239, 90, 120, CONFIG_FIELD_TWEET_TYPE},
    {ID_OK, CONTROL_BUTTON_DEFAULT, "OK", 28, 261, 50, 14, CONFIG_FIELD_NONE},
    {ID_CANCEL, CONTROL_BUTTON, "キャンセル", 82, 261, 50, 14, CONFIG_FIELD_NONE},
    {IDC_CONFIG_SECRET_NOTE, CONTROL_STATIC, "", 7, 281, 146, 16, CONFIG_FIELD_NONE},
};

// In Win32 templates the row order is also the tab order, so the PIN box comes before the buttons.
const DialogControl auth_controls[] = {
    {-1, CONTROL_STATIC_CENTRE,
     "ブラウザから連携アプリを認証して\n表示されたPINコードを入力してください", 7, 10, 123, 18,
     CONFIG_FIELD_NONE},
    {IDC_AUTH_PIN, CONTROL_EDIT, "", 60, 38, 49, 12, CONFIG_FIELD_PIN},
    {-1, CONTROL_STATIC, "PINコード", 27, 40, 28, 8, CONFIG_FIELD_NONE},
    {ID_OK, CONTROL_BUTTON_DEFAULT, "OK", 16, 63, 50, 14, CONFIG_FIELD_NONE},
    {ID_CANCEL, CONTROL_BUTTON, "キャンセル", 72, 63, 50, 14, CONFIG_FIELD_NONE},
};

// Neither box names a Config field, so the handle and the app password are not tied to the
// settings by this table; prompt_login collects them through login_dialog_take.
const DialogControl login_controls[] = {
    {-1, CONTROL_STATIC_CENTRE, "Blueskyのハンドルとアプリパスワードを\n入力してください", 7, 8, 146, 18,
     CONFIG_FIELD_NONE},
    {-1, CONTROL_STATIC, "ハンドル", 7, 33, 56, 8, CONFIG_FIELD_NONE},
    {IDC_LOGIN_HANDLE, CONTROL_EDIT, "", 66, 31, 87, 12, CONFIG_FIELD_NONE},
    {-1, CONTROL_STATIC, "アプリパスワード", 7, 50, 56, 8, CONFIG_FIELD_NONE},
    {IDC_LOGIN_PASSWORD, CONTROL_EDIT_PASSWORD, "", 66, 48, 87, 12, CONFIG_FIELD_NONE},
    {ID_OK, CONTROL_BUTTON_DEFAULT, "OK", 25, 72, 50, 14, CONFIG_FIELD_NONE},
    {ID_CANCEL, CONTROL_BUTTON, "キャンセル", 85, 72, 50, 14, CONFIG_FIELD_NONE},
};

// The text and the address start empty because both depend on the run: set_miauth_page is given
// the address and whether the browser opened before the dialog is run.
const DialogControl miauth_controls[] = {
    {IDC_MIAUTH_TEXT, CONTROL_STATIC, "", 7, 7, 206, 24, CONFIG_FIELD_NONE},
    {IDC_MIAUTH_ADDRESS, CONTROL_EDIT_READONLY, "", 7, 36, 206, 12, CONFIG_FIELD_NONE},
    {IDC_MIAUTH_COPY, CONTROL_BUTTON, "コピー", 7, 58, 50, 14, CONFIG_FIELD_NONE},
    {ID_OK, CONTROL_BUTTON_DEFAULT, "OK", 108, 58, 50, 14, CONFIG_FIELD_NONE},
    {ID_CANCEL, CONTROL_BUTTON, "キャンセル", 163, 58, 50, 14, CONFIG_FIELD_NONE},
};

}  // namespace

// Both texts tell the user to press OK only after allowing access, since confirm_page takes ID_OK
// as the confirmation. The second also refers to the address that follows, so it has to be shown
// together with the address box.
const char16_t kMiAuthOpenedText[] = u"ブラウザで認証ページを開きました。\nQuillmereを許可したらOKを押してください";
const char16_t kMiAuthNoBrowserText[] =
    u"ブラウザを開けませんでした。次のアドレスをブラウザで開き、\nQuillmereを許可したらOKを押してください";

// Works on a real array only. Given a pointer it would still compile, but divide the pointer's
// size by the element's and yield a wrong count.
#define QM_COUNT(a) static_cast<int32_t>(sizeof(a) / sizeof((a)[0]))

// The empty caption is replaced when the dialog opens. The 1 centres it over its owner; the
// templates with 0 are not centred.
const DialogTemplate connect_dialog = {
    "CONNECT", 202, 111, "", 1, connect_controls, QM_COUNT(connect_controls)};
const DialogTemplate config_dialog = {
    "CONFIG", 160, 301, "", 1, config_controls, QM_COUNT(config_controls)};
const DialogTemplate auth_dialog = {
    "AUTH", 138, 86, "Quillmere", 0, auth_controls, QM_COUNT(auth_controls)};

const DialogTemplate login_dialog = {
    "LOGIN", 160, 94, "Quillmere", 0, login_controls, QM_COUNT(login_controls)};
const DialogTemplate miauth_dialog = {
    "MIAUTH", 220, 80, "Quillmere", 0, miauth_controls, QM_COUNT(miauth_controls)};

// Maps a SHELL_DIALOG_* number to its template. The result points to static data and must not be
// freed; an unknown number gives null, so a new dialog needs a case here as well as a template.
const DialogTemplate* dialog_template(int32_t dialog) {
  switch (dialog) {
    case SHELL_DIALOG_CONNECT: return &connect_dialog;
    case SHELL_DIALOG_CONFIG: return &config_dialog;
    case SHELL_DIALOG_AUTH: return &auth_dialog;
    case SHELL_DIALOG_LOGIN: return &login_dialog;
    case SHELL_DIALOG_MIAUTH: return &miauth_dialog;
    default: return nullptr;
  }
}

// The position is the value kept in tweet_type: 1 means Ctrl+Enter and 3 means 連続Enter. Add new
// choices at the end, because reordering would change the key that an existing setting selects.
const char* const tweet_type_items[] = {"Enter", "Ctrl+Enter", "Shift+Enter",
                                        "連続Enter"};
const int32_t tweet_type_item_count = QM_COUNT(tweet_type_items);

// Commands shared with the context menu keep the same ids, so a command handler need not know
// which menu was used.
const MenuItem tray_menu_items[] = {
    {CMD_SETTINGS, "設定"},
    {0, nullptr},
    {CMD_CONNECT, "接続"},
    {0, nullptr},
    {CMD_FOLLOW, "追従ウィンドウ指定"},
    {CMD_SHOW_FRAME, "枠を表示"},
    {CMD_CLICK_THROUGH, "クリックスルー"},
    {CMD_MODERATION, "モデレーション"},
    {0, nullptr},
    {CMD_EXIT, "終了"},
};
const int32_t tray_menu_item_count = QM_COUNT(tray_menu_items);

// Repeats program_name and program_version in UTF-16, so a version change has to be made in both
// places.
const char16_t kDialogCaption[] = u"Quillmere < version0.32 >";
const char16_t kProgramCaption[] = u"Quillmere";
const char16_t kNotAuthorised[] = u"認証されていません";
const char16_t kAuthoriseFirst[] = u"認証をしてから接続してください";
const char16_t kEnterInstance[] = u"サーバーを入力してください";
// open_browser shows this with the address before the PIN is asked for, which is why it mentions
// both.
const char16_t kBrowserFailedText[] =
    u"ブラウザを開けませんでした。\n次のアドレスをブラウザで開き、表示されたPINコードを入力してください";
const char16_t kCopyButtonText[] = u"コピー";
// Texts for the note at the foot of the settings dialog. The longer one breaks once, filling the
// two lines that the label has room for.
const char16_t kSecretsInStoreNote[] = u"トークンは資格情報ストアに保存されます";
const char16_t kSecretsInFileNote[] = u"資格情報ストアがないため、トークンは\n設定ファイルに保存されます";
const char kAuthDialogCaption[] = "認証";
const char kCancelLabel[] = "キャンセル";
const char kOkLabel[] = "OK";
const char kInputWindowTitle[] = "Quillmere input";

const char16_t kSettingsNotSaved[] = u"設定を保存できませんでした";
const char16_t kSettingsUnusable[] = u"設定ファイルを使えません";
const char16_t kUnusableConfigPath[] = u"The settings file name cannot be written in the system's code page.";
const char kUsageText[] =
    "usage: quillmere [--config FILE]\n"
    "Shows the live posts of a hashtag scrolling over a transparent overlay.\n"
    "  --config FILE  the settings file (default $XDG_CONFIG_HOME/quillmere/quillmere.ini);\n"
    "                 the deployment file deployment.ini is read from beside it\n"
    "  --help         this text\n"
    "  --version      the program's version\n";

const char16_t kFollowClickTarget[] = u"追従するウィンドウをクリックしてください";
const char16_t kFollowEnded[] = u"追従を終了します";
const char16_t kFollowStarted[] = u"追従を開始します";

// Takes three narrow strings: a lead-in, the key, and one of the two reasons below. The lead-in
// joins the next word without a space, so any separator must be part of it. Each reason begins
// with は, so it reads on from the key.
const char kHotkeyReport[] = "%sホットキー %s %s";
const char kHotkeyUnreadable[] = "は読めません";
const char kHotkeyTaken[] = "は他のプログラムが使っています";

// The prefix ends in a space and a state text follows it. kTrayConnected also ends in a space, for
// the hashtag: "Quillmere: connected #tag".
const char16_t kTrayPrefix[] = u"Quillmere: ";
const char16_t kTrayConnecting[] = u"now connecting ...";
const char16_t kTrayConnected[] = u"connected ";
const char16_t kTrayWaiting[] = u"disconnected; connecting again";
const char16_t kTrayEnded[] = u"disconnected";
const char16_t kTrayFailed[] = u"connect failed";
const char16_t kTrayIdle[] = u"not connected";

const char moderation_window_title[] = "モデレーション";
// The order fixes the column numbers, so code filling a row has to supply time, state, author,
// source and text in this order.
const char* const moderation_column_titles[] = {"時刻", "状態", "投稿者", "ソース", "本文"};
const int32_t moderation_column_count = QM_COUNT(moderation_column_titles);
// The letters in parentheses are plain text without an ampersand, so on Win32 these labels create
// no access keys by themselves.
const char moderation_show_text[] = "表示 (S)";
const char moderation_hide_text[] = "非表示 (H)";
const char moderation_block_text[] = "投稿者をブロック (B)";
const char moderation_word_hint[] = "NGワード";
const char moderation_add_word_text[] = "NGワードに追加";
const char moderation_approval_text[] = "承認モード";
const char moderation_delay_text[] = "遅延 (秒)";

// by_rule counts only for a hidden post: state 2 with by_rule 1 still gives 待機, while state 3 with
// by_rule 1 gives 非表示 (ルール). A state that is neither shown nor waiting reads as hidden. The
// results are literals and must not be freed.
const char* moderation_state_text(int32_t state, int32_t by_rule) {
  if (state == POST_SHOWN) return "表示";
  if (state == POST_WAITING) return "待機";
  return by_rule ? "非表示 (ルール)" : "非表示";
}

const char info_paused[] = "一時停止中: 新しい投稿は待機します";
const char info_resumed[] = "一時停止を解除しました";
const char info_rules_unreadable[] = "moderation.txt を読めません: ルールは元のままです";
// The %d takes an int: 2 gives "moderation.txt の 2 行を無視しました:". The closing colon leads into the
// list of lines that the caller appends.
const char info_rules_left_out[] = "moderation.txt の %d 行を無視しました:";
// The two failures promise different results: an unsaved author stays hidden until the program
// ends, whereas an unsaved word is not added at all. Code showing these texts has to match that.
const char info_author_not_saved[] = "moderation.txt に書き込めません: この投稿者は終了まで非表示です";
const char info_word_not_saved[] = "moderation.txt に書き込めません: NGワードは追加されていません";
