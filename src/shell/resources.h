#pragma once
// The menu CONTEXT and the dialogs CONNECT, CONFIG and AUTH, described once
// as data. Each front end builds its native menu and dialogs from these
// tables (or from resources that match them); dialogs.h holds the logic.
//   context_menu_items  : the popup's items in order, separators included
//   connect_dialog / config_dialog / auth_dialog / login_dialog /
//   miauth_dialog       : the dialog templates
//   tweet_type_items    : the list of combo box 1025, index = tweet_type
//
// Texts are UTF-8. Places and sizes are in dialog units (the template's
// font: "MS UI Gothic" at 9 points; one unit is a quarter of the font's
// average character width across and an eighth of its height down).
#include <cstdint>

enum ShellCommand : int32_t {
  CMD_SETTINGS = 1001,  // 設定
  CMD_CONNECT = 1002,   // 接続
  CMD_EXIT = 1003,      // 終了
  CMD_FOLLOW = 1019,    // 追従ウィンドウ指定
  CMD_SHOW_FRAME = 1027,  // 枠を表示 (the tray menu only)
  // Live control (hotkeys; click-through and the moderation window also
  // from the tray menu).
  CMD_CLICK_THROUGH = 1101,  // クリックスルー
  CMD_PAUSE = 1102,          // 一時停止
  CMD_CLEAR = 1103,          // 画面を消去
  CMD_MODERATION = 1104,     // モデレーション
};

enum {
  ID_OK = 1,
  ID_CANCEL = 2,
  WM_FOLLOW_TARGET_MESSAGE = 2024,  // WM_USER + 1000
};

struct MenuItem {
  int32_t command;   // 0 = separator
  const char* text;  // null for a separator
};
extern const MenuItem context_menu_items[];
extern const int32_t context_menu_item_count;  // 9

enum ControlKind : int32_t {
  CONTROL_STATIC,          // left-aligned label
  CONTROL_STATIC_CENTRE,   // centred label ("\n" breaks the line)
  CONTROL_EDIT,            // bordered, scrolls horizontally
  CONTROL_EDIT_DIGITS,     // as CONTROL_EDIT, accepts digits only
  CONTROL_EDIT_READONLY,   // bordered, read-only
  CONTROL_EDIT_PASSWORD,   // as CONTROL_EDIT, its text shown masked
  CONTROL_COMBO_EDIT,      // drop-down with an edit field, not sorted
  CONTROL_COMBO_LIST,      // drop-down list, not sorted
  CONTROL_BUTTON_DEFAULT,  // default push button
  CONTROL_BUTTON,          // push button
  CONTROL_CHECK,           // automatic check box
  CONTROL_RADIO,           // automatic radio button (one group per dialog)
};

// The Config field that a control shows (dialogs.cpp maps each to its
// field). CONFIG_FIELD_NONE for labels and buttons.
enum ConfigFieldId : int32_t {
  CONFIG_FIELD_NONE,
  // texts
  CONFIG_FIELD_HASHTAG,
  CONFIG_FIELD_NAME,
  CONFIG_FIELD_SCROLL_TIME,
  CONFIG_FIELD_DRAW_INTERVAL,
  CONFIG_FIELD_FONT_NAME,
  CONFIG_FIELD_FONT_SIZE,
  CONFIG_FIELD_TEXT_COLOR,
  CONFIG_FIELD_TEXT_TRANS,
  CONFIG_FIELD_EDGE_COLOR,
  CONFIG_FIELD_BACK_COLOR,
  CONFIG_FIELD_BACK_TRANS,
  // numbers
  CONFIG_FIELD_SCROLL_MODE,  // radio buttons: 1015 = 0, 1016 = 1
  CONFIG_FIELD_EDGE_MODE,
  CONFIG_FIELD_HIDE_OVER,
  CONFIG_FIELD_HIDE_RTWEET,
  CONFIG_FIELD_HIDE_HASHTAG,
  CONFIG_FIELD_HIDE_USERID,
  CONFIG_FIELD_HIDE_URL,
  CONFIG_FIELD_TWEET_FORM,
  CONFIG_FIELD_TWEET_HASH,
  CONFIG_FIELD_TWEET_TYPE,
  CONFIG_FIELD_RECONNECT,
  // the AUTH dialog's PIN (not a Config field: the authorisation's pin_code)
  CONFIG_FIELD_PIN,
};

struct DialogControl {
  int32_t id;  // -1 for labels
  ControlKind kind;
  const char* text;  // UTF-8, "" when none
  int16_t x, y, width, height;
  ConfigFieldId field;
};

struct DialogTemplate {
  const char* name;     // "CONNECT", "CONFIG", "AUTH"
  int16_t width, height;
  const char* caption;  // fixed caption; the connect and settings dialogs
                        // set theirs when they open
  int32_t centred;      // 1: placed over the owner's middle when opened
  const DialogControl* controls;
  int32_t control_count;
};

extern const DialogTemplate connect_dialog;
extern const DialogTemplate config_dialog;
extern const DialogTemplate auth_dialog;
extern const DialogTemplate login_dialog;   // LOGIN: Bluesky's handle and app password
extern const DialogTemplate miauth_dialog;  // MIAUTH: the MiAuth page, OK when done
const DialogTemplate* dialog_template(int32_t dialog);  // SHELL_DIALOG_*

extern const char dialog_font_face[];   // "MS UI Gothic"
extern const int32_t dialog_font_points;  // 9
extern const char program_name[];      // "Quillmere"
extern const char program_version[];   // "< version0.32 >"

// The MIAUTH dialog's text: the browser shows the page, or could not be
// opened (the address is below it either way).
extern const char16_t kMiAuthOpenedText[];
extern const char16_t kMiAuthNoBrowserText[];

extern const char* const tweet_type_items[];  // "Enter" .. "連続Enter"
extern const int32_t tweet_type_item_count;   // 4

// The tray icon's menu: the context menu's items, a separator, 枠を表示,
// クリックスルー, モデレーション.
extern const MenuItem tray_menu_items[];
extern const int32_t tray_menu_item_count;  // 11

// The texts the shell and the front ends build in code (the modules below
// the shell keep theirs in base/texts.h, which they may read and this
// module may too).
// Dialogs.
extern const char16_t kDialogCaption[];        // "Quillmere < version0.32 >"
extern const char16_t kProgramCaption[];       // "Quillmere" (message boxes)
extern const char16_t kNotAuthorised[];        // "認証されていません"
extern const char16_t kAuthoriseFirst[];       // "認証をしてから接続してください"
extern const char16_t kEnterInstance[];        // "サーバーを入力してください"
extern const char16_t kBrowserFailedText[];    // the address box's text when no browser opened
extern const char16_t kCopyButtonText[];       // "コピー"
extern const char16_t kSecretsInStoreNote[];   // the token is in the credential store
extern const char16_t kSecretsInFileNote[];    // no credential store: in the settings file
extern const char kAuthDialogCaption[];        // "認証" (the GTK PIN dialog)
extern const char kCancelLabel[];              // "キャンセル"
extern const char kOkLabel[];                  // "OK" (the GTK message box)
extern const char kInputWindowTitle[];         // "Quillmere input" (the GTK input box)
// Settings file.
extern const char16_t kSettingsNotSaved[];     // "設定を保存できませんでした"
extern const char16_t kSettingsUnusable[];     // "設定ファイルを使えません"
extern const char16_t kUnusableConfigPath[];   // a --config name the code page cannot hold
// The Linux program's --help.
extern const char kUsageText[];
// Follow mode (info line).
extern const char16_t kFollowClickTarget[];    // "追従するウィンドウをクリックしてください"
extern const char16_t kFollowEnded[];          // "追従を終了します"
extern const char16_t kFollowStarted[];        // "追従を開始します"
// Hotkeys that could not be placed (info line): "ホットキー %s" and why.
extern const char kHotkeyReport[];             // "%sホットキー %s %s"
extern const char kHotkeyUnreadable[];         // "は読めません"
extern const char kHotkeyTaken[];              // "は他のプログラムが使っています"
// The tray icon's tooltip.
extern const char16_t kTrayPrefix[];           // "Quillmere: "
extern const char16_t kTrayConnecting[];       // "now connecting ..."
extern const char16_t kTrayConnected[];        // "connected " (the hashtag follows)
extern const char16_t kTrayWaiting[];          // "disconnected; connecting again"
extern const char16_t kTrayEnded[];            // "disconnected"
extern const char16_t kTrayFailed[];           // "connect failed"
extern const char16_t kTrayIdle[];             // "not connected"

// Control ids of the dialogs.
enum {
  IDC_CONNECT_NAME = 1000,
  IDC_CONNECT_HASHTAG = 1002,
  IDC_CONNECT_AUTHORISE = 1022,
  IDC_CONNECT_SOURCE = 1030,    // 接続先: the sources, in SourceKind order
  IDC_CONNECT_INSTANCE = 1031,  // サーバー: the instance (disabled for classic)
  // サーバー for Bluesky, in the same place: the Jetstream hosts in a list,
  // any other host typed (shown instead of IDC_CONNECT_INSTANCE).
  IDC_CONNECT_JETSTREAM = 1034,
  IDC_AUTH_PIN = 1021,
  IDC_LOGIN_HANDLE = 1040,
  IDC_LOGIN_PASSWORD = 1041,
  IDC_MIAUTH_TEXT = 1042,
  IDC_MIAUTH_ADDRESS = 1043,
  IDC_MIAUTH_COPY = 1044,
  IDC_CONFIG_HIDE_USERID = 1000,
  IDC_CONFIG_HIDE_HASHTAG = 1002,
  IDC_CONFIG_TEXT_COLOR = 1003,
  IDC_CONFIG_BACK_COLOR = 1004,
  IDC_CONFIG_TEXT_TRANS = 1005,
  IDC_CONFIG_BACK_TRANS = 1006,
  IDC_CONFIG_FONT_NAME = 1007,
  IDC_CONFIG_FONT_SIZE = 1008,
  IDC_CONFIG_SCROLL_TIME = 1009,
  IDC_CONFIG_DRAW_INTERVAL = 1010,
  IDC_CONFIG_HIDE_RTWEET = 1011,
  IDC_CONFIG_EDGE_COLOR = 1012,
  IDC_CONFIG_HIDE_URL = 1014,
  IDC_CONFIG_VERTICAL = 1015,
  IDC_CONFIG_HORIZONTAL = 1016,
  IDC_CONFIG_EDGE_MODE = 1017,
  IDC_CONFIG_HIDE_OVER = 1020,
  IDC_CONFIG_TWEET_FORM = 1023,
  IDC_CONFIG_TWEET_HASH = 1024,
  IDC_CONFIG_TWEET_TYPE = 1025,
  IDC_CONFIG_SECRET_NOTE = 1026,  // where the token is kept
  IDC_CONFIG_RECONNECT = 1028,
};

// The モデレーション window (both front ends): its title, the list's
// columns, the buttons and the modes' labels.
extern const char moderation_window_title[];         // "モデレーション"
extern const char* const moderation_column_titles[];  // "時刻" "状態" "投稿者" "ソース" "本文"
extern const int32_t moderation_column_count;         // 5
extern const char moderation_show_text[];             // "表示 (S)"
extern const char moderation_hide_text[];             // "非表示 (H)"
extern const char moderation_block_text[];            // "投稿者をブロック (B)"
extern const char moderation_word_hint[];             // "NGワード"
extern const char moderation_add_word_text[];         // "NGワードに追加"
extern const char moderation_approval_text[];         // "承認モード"
extern const char moderation_delay_text[];            // "遅延 (秒)"
// A recent post's state in the list (PostState: 1 shown, 2 waiting, 3
// hidden; by_rule: hidden by a rule or the rate).
const char* moderation_state_text(int32_t state, int32_t by_rule);

// Info texts of live control.
extern const char info_paused[];             // pause on
extern const char info_resumed[];            // pause off
extern const char info_rules_unreadable[];   // the moderation file cannot be read
extern const char info_rules_left_out[];     // printf form: the count of bad lines, then each
extern const char info_author_not_saved[];   // a blocked author not written
extern const char info_word_not_saved[];     // an NG word not written
