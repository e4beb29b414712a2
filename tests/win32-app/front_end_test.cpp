// The Win32 front end with the real shell behind it, on a real (Wine)
// desktop: the overlay's notifications, the hit test, the follow request,
// the input box and the dialogs built from the resources.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "quillmere/win32/win32_front_end.h"
#include "render/frame_composer.h"
#include "render/frame_composer_internal.h"
#include "render/surface.h"
#include "settings/config.h"
#include "shell/dialogs.h"
#include "shell/follow.h"
#include "shell/overlay_internal.h"
#include "shell/resources.h"
#include "shell/shell_platform.h"
#include "support/ring_helpers.h"

namespace {

HWND hwnd_of(WindowRef w) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(w)); }

// Takes every message of this thread out of the queue without handling
// it; answers how many carried `message`.
int drain(UINT message) {
  int n = 0;
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
    if (m.message == message) n++;
  return n;
}

class FrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_display_state();
    reset_shell_state();
    config_set_defaults(config);
    platform = win32_shell_platform();
    set_shell_platform(platform);
    overlay = platform->create_overlay(100, 80, 400, 300);
    ASSERT_NE(overlay, 0u);
    drain(0);  // the connect command posted at creation
  }
  void TearDown() override {
    if (IsWindow(hwnd_of(overlay))) DestroyWindow(hwnd_of(overlay));
    drain(0);
    UnregisterClassW(L"Quillmere", GetModuleHandleW(nullptr));
    set_shell_platform(nullptr);
  }
  const ShellPlatform* platform = nullptr;
  WindowRef overlay = 0;
};

TEST_F(FrontEnd, CreationQueuesTheConnectCommand) {
  DestroyWindow(hwnd_of(overlay));
  drain(0);
  UnregisterClassW(L"Quillmere", GetModuleHandleW(nullptr));
  overlay = platform->create_overlay(0, 0, 200, 100);
  ASSERT_NE(overlay, 0u);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, hwnd_of(overlay), WM_COMMAND, WM_COMMAND, PM_REMOVE));
  EXPECT_EQ(LOWORD(m.wParam), CMD_CONNECT);
  LONG_PTR ex = GetWindowLongPtrW(hwnd_of(overlay), GWL_EXSTYLE);
  LONG_PTR style = GetWindowLongPtrW(hwnd_of(overlay), GWL_STYLE);
  EXPECT_TRUE(ex & WS_EX_LAYERED);
  EXPECT_TRUE(ex & WS_EX_TOPMOST);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_TRUE(style & WS_THICKFRAME);
  EXPECT_TRUE(style & WS_SYSMENU);
}

TEST_F(FrontEnd, MoveAndSizeStoreTheWindowRectangle) {
  // The values saved at exit are those the overlay is created with at the
  // next start: the window's rectangle, sizing border included.
  EXPECT_EQ(config.window_x, 100);
  EXPECT_EQ(config.window_y, 80);
  EXPECT_EQ(config.window_w, 400);
  EXPECT_EQ(config.window_h, 300);
  platform->move_size_overlay(-50, 20, 10, 600);
  EXPECT_EQ(config.window_x, -50);
  EXPECT_EQ(config.window_y, 20);
  EXPECT_EQ(config.window_w, 32);  // raised to 32
  EXPECT_EQ(config.window_h, 600);
  ScreenRect r;
  ASSERT_EQ(platform->overlay_rect(&r), 1);
  EXPECT_EQ(r.left, -50);
  EXPECT_EQ(r.top, 20);
}

TEST_F(FrontEnd, RectanglesOffEveryMonitorAreFound) {
  const ScreenRect on = {0, 0, 960, 540};
  const ScreenRect partly = {-100, -100, 10, 10};
  const ScreenRect off = {-30000, -30000, -29000, -29000};
  EXPECT_EQ(platform->rect_on_any_monitor(&on), 1);
  EXPECT_EQ(platform->rect_on_any_monitor(&partly), 1);
  EXPECT_EQ(platform->rect_on_any_monitor(&off), 0);
}

TEST_F(FrontEnd, HitTestWithTheButtonUpIsTheDefaultAnswer) {
  HWND w = hwnd_of(overlay);
  RECT r;
  ASSERT_TRUE(GetWindowRect(w, &r));
  // The body is client area (the right button's menu); the sizing border
  // stays a border.
  LRESULT body = SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(r.left + 200, r.top + 150));
  LRESULT left = SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(r.left + 1, r.top + 150));
  LRESULT corner = SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(r.right - 1, r.bottom - 1));
  EXPECT_EQ(body, HTCLIENT);
  EXPECT_EQ(left, HTLEFT);
  EXPECT_EQ(corner, HTBOTTOMRIGHT);
  EXPECT_EQ(overlay_border_press(), 0);
}

TEST_F(FrontEnd, FollowRequestsAreQueuedOnceFromAnyThread) {
  follow_request();
  follow_request();
  std::thread timer_thread([] { follow_request(); });
  timer_thread.join();
  EXPECT_EQ(drain(WM_FOLLOW_TARGET_MESSAGE), 1);
  // Once the request has come through the loop, the next one is queued.
  SendMessageW(hwnd_of(overlay), WM_FOLLOW_TARGET_MESSAGE, 0, 0);
  follow_request();
  EXPECT_EQ(drain(WM_FOLLOW_TARGET_MESSAGE), 1);
}

// UI timers come from the thread's own loop, also without a window.
TEST_F(FrontEnd, UiTimersRunFromTheLoopUntilStopped) {
  static std::atomic<int> calls{0};
  calls = 0;
  const uint32_t id = platform->start_ui_timer(10, [] { calls++; });
  ASSERT_NE(id, 0u);
  const DWORD until = GetTickCount() + 5000;
  while (calls < 3 && GetTickCount() < until) {
    MSG m;
    if (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  }
  EXPECT_GE(calls.load(), 3);
  platform->stop_ui_timer(id);
  const int stopped_at = calls;
  Sleep(60);
  drain(0);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_EQ(calls.load(), stopped_at);
}

// The refresh rate: DWM's, else the monitor's VREFRESH; against the rate
// the display settings report (whole hertz), or 0 when nothing knows one.
TEST_F(FrontEnd, TheRefreshRateIsTheDisplaysRate) {
  const int32_t mhz = platform->refresh_rate_mhz();
  DEVMODEW mode;
  std::memset(&mode, 0, sizeof mode);
  mode.dmSize = sizeof mode;
  const DWORD hz = EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode) ? mode.dmDisplayFrequency : 0;
  std::printf("refresh rate %d mHz (display settings: %lu Hz)\n", mhz, static_cast<unsigned long>(hz));
  if (hz > 1) {
    EXPECT_GE(mhz, static_cast<int32_t>(hz) * 1000 - 1000);
    EXPECT_LE(mhz, static_cast<int32_t>(hz) * 1000 + 1000);
  } else {
    EXPECT_TRUE(mhz == 0 || (mhz >= 1000 && mhz <= 1000000)) << mhz;
  }
}

TEST_F(FrontEnd, InputBoxSwallowsCarriageReturnsAndTakesTheRules) {
  WindowRef box_ref = platform->create_input_box(overlay);
  ASSERT_NE(box_ref, 0u);
  HWND box = hwnd_of(box_ref);
  EXPECT_EQ(GetWindow(box, GW_OWNER), hwnd_of(overlay));
  EXPECT_TRUE(GetWindowLongPtrW(box, GWL_EXSTYLE) & WS_EX_TOPMOST);
  SendMessageW(box, WM_CHAR, 'a', 0);
  EXPECT_EQ(SendMessageW(box, WM_CHAR, 13, 0), 0);
  SendMessageW(box, WM_CHAR, 0x3042, 0);  // あ, whatever the code page
  char16_t text[8];
  ASSERT_EQ(platform->input_box_text(text, 8), 2);
  EXPECT_EQ(text[0], u'a');
  EXPECT_EQ(text[1], u'\u3042');
  // Enter goes through the post rules: no connection has been started.
  config.tweet_form = 1;
  config.tweet_type = 0;
  SendMessageW(box, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(std::u16string(display_state.info_text), u"接続をしてから投稿してください");
  EXPECT_EQ(platform->input_box_text(text, 8), 2);  // the text stays
}

// ---- dialogs: a second thread finds the dialog, reads it and ends it -----

std::wstring window_text(HWND w) {
  wchar_t buf[512];
  int n = GetWindowTextW(w, buf, 512);
  return std::wstring(buf, n);
}

// Waits for a visible dialog of this process with the given caption.
HWND find_dialog(const wchar_t* caption) {
  for (int i = 0; i < 1000; i++) {
    HWND d = FindWindowW(L"#32770", caption);
    if (d && IsWindowVisible(d)) return d;
    Sleep(5);
  }
  return nullptr;
}

void press(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Runs the dialog while watch runs on a second thread: it finds the dialog,
// reads it, ends it and answers 1 when it saw it (into *seen). Answers the
// dialog's result.
template <class Watch>
int32_t run_watched_dialog(const ShellPlatform* platform, int32_t dialog, Watch watch, int* seen) {
  std::atomic<int> saw{0};
  std::thread watcher([&] { saw = watch() ? 1 : 0; });
  int32_t result = platform->run_dialog(dialog);
  watcher.join();
  *seen = saw.load();
  return result;
}

TEST_F(FrontEnd, ConnectDialogShowsConfigCentredOverTheOverlay) {
  strcpy(config.hashtag, "#now");
  strcpy(config.hashtag_history[0], "#h0");
  strcpy(config.hashtag_history[2], "#h2");
  HWND over = hwnd_of(overlay);
  int seen = 0;
  std::wstring combo_edit, name, item0, item1, caption;
  LRESULT items = -1;
  RECT dialog_rect{}, owner_rect{};
  HWND owner = nullptr;
  int32_t result = run_watched_dialog(platform, SHELL_DIALOG_CONNECT, [&] {
    HWND d = find_dialog(L"Quillmere < version0.32 >");
    if (!d) return false;
    caption = window_text(d);
    owner = GetWindow(d, GW_OWNER);
    GetWindowRect(d, &dialog_rect);
    GetWindowRect(over, &owner_rect);
    HWND combo = GetDlgItem(d, 1002);
    combo_edit = window_text(combo);
    items = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    wchar_t buf[64];
    SendMessageW(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(buf));
    item0 = buf;
    SendMessageW(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(buf));
    item1 = buf;
    name = window_text(GetDlgItem(d, 1000));
    press(d, IDCANCEL);
    return true;
  }, &seen);
  ASSERT_EQ(seen, 1) << "no connect dialog";
  EXPECT_EQ(result, ID_CANCEL);
  EXPECT_EQ(owner, over);
  EXPECT_EQ(combo_edit, L"#now");
  EXPECT_EQ(items, 2);
  EXPECT_EQ(item0, L"#h0");
  EXPECT_EQ(item1, L"#h2");
  EXPECT_EQ(name, L"認証されていません");
  int cx = (owner_rect.left + owner_rect.right) / 2;
  int cy = (owner_rect.top + owner_rect.bottom) / 2;
  EXPECT_EQ(dialog_rect.left, cx - (dialog_rect.right - dialog_rect.left) / 2);
  EXPECT_EQ(dialog_rect.top, cy - (dialog_rect.bottom - dialog_rect.top) / 2);
}

TEST_F(FrontEnd, ConnectWithoutATokenShowsTheErrorMessageBox) {
  strcpy(config.hashtag, "#old");
  int seen = 0;
  std::wstring text, caption;
  HWND box_owner = nullptr, dialog = nullptr;
  int32_t result = run_watched_dialog(platform, SHELL_DIALOG_CONNECT, [&] {
    dialog = find_dialog(L"Quillmere < version0.32 >");
    if (!dialog) return false;
    SetWindowTextW(GetDlgItem(dialog, 1002), L"#tag");
    press(dialog, IDOK);
    HWND box = find_dialog(L"Quillmere");
    if (!box) return false;
    box_owner = GetWindow(box, GW_OWNER);
    caption = window_text(box);
    // The message text is the box's static control.
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      std::wstring t = window_text(c);
      if (t.find(L"接続") != std::wstring::npos) text = t;
    }
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    // The box has gone and the dialog runs again: then its Cancel.
    for (int i = 0; i < 1000 && IsWindow(box); i++) Sleep(5);
    press(dialog, IDCANCEL);
    return true;
  }, &seen);
  ASSERT_EQ(seen, 1) << "no message box";
  EXPECT_EQ(result, ID_CANCEL);
  EXPECT_EQ(box_owner, dialog);
  EXPECT_EQ(caption, L"Quillmere");
  EXPECT_EQ(text, L"認証をしてから接続してください");
  EXPECT_STREQ(config.hashtag, "#old");  // not changed without authorisation
}

TEST_F(FrontEnd, ChoosingMastodonEnablesTheServerField) {
  strcpy(config.hashtag, "#tag");
  int seen = 0;
  BOOL enabled_at_open = TRUE, enabled_after = FALSE;
  LRESULT sources = -1, chosen = -1;
  std::wstring item1;
  int32_t result = run_watched_dialog(platform, SHELL_DIALOG_CONNECT, [&] {
    HWND d = find_dialog(L"Quillmere < version0.32 >");
    if (!d) return false;
    HWND source = GetDlgItem(d, IDC_CONNECT_SOURCE);
    HWND server = GetDlgItem(d, IDC_CONNECT_INSTANCE);
    sources = SendMessageW(source, CB_GETCOUNT, 0, 0);
    chosen = SendMessageW(source, CB_GETCURSEL, 0, 0);
    wchar_t buf[64] = {};
    SendMessageW(source, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(buf));
    item1 = buf;
    enabled_at_open = IsWindowEnabled(server);
    // As the list does when the user picks an item.
    SendMessageW(source, CB_SETCURSEL, 1, 0);
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDC_CONNECT_SOURCE, CBN_SELCHANGE), reinterpret_cast<LPARAM>(source));
    enabled_after = IsWindowEnabled(server);
    SetWindowTextW(server, L"social.example");
    press(d, IDCANCEL);
    return true;
  }, &seen);
  ASSERT_EQ(seen, 1) << "no connect dialog";
  EXPECT_EQ(result, ID_CANCEL);
  EXPECT_EQ(sources, 4);  // classic, mastodon, bluesky, misskey
  EXPECT_EQ(chosen, 0);
  EXPECT_EQ(item1, L"mastodon");
  EXPECT_FALSE(enabled_at_open);
  EXPECT_TRUE(enabled_after);
  EXPECT_STREQ(config.sources.source, "mastodon");
}

TEST_F(FrontEnd, SettingsDialogGivesBackWhatItShowed) {
  strcpy(config.text_color, "red");
  std::string long_font(255, 'f');
  strcpy(config.font_name, long_font.c_str());
  config.scroll_mode = 5;  // selects neither radio button
  config.hide_over = 2;    // ticked, stored as 1
  config.hide_url = 0;
  config.tweet_type = 2;
  int seen = 0;
  LRESULT selected = -2, count = -1;
  UINT vertical = 9, horizontal = 9;
  int32_t result = run_watched_dialog(platform, SHELL_DIALOG_CONFIG, [&] {
    HWND d = find_dialog(L"Quillmere < version0.32 >");
    if (!d) return false;
    HWND combo = GetDlgItem(d, 1025);
    count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    selected = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    vertical = IsDlgButtonChecked(d, 1015);
    horizontal = IsDlgButtonChecked(d, 1016);
    press(d, IDOK);
    return true;
  }, &seen);
  ASSERT_EQ(seen, 1) << "no settings dialog";
  EXPECT_EQ(result, ID_OK);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(selected, 2);
  EXPECT_EQ(vertical, static_cast<UINT>(BST_UNCHECKED));
  EXPECT_EQ(horizontal, static_cast<UINT>(BST_UNCHECKED));
  EXPECT_STREQ(config.text_color, "red");
  EXPECT_EQ(std::string(config.font_name), long_font);
  EXPECT_STREQ(config.draw_interval, "8");
  EXPECT_EQ(config.scroll_mode, 1);
  EXPECT_EQ(config.hide_over, 1);
  EXPECT_EQ(config.hide_url, 0);
  EXPECT_EQ(config.tweet_type, 2);
}

// The pixels of a control's client area as the screen shows it.
std::vector<uint32_t> control_pixels(HWND control) {
  RECT r;
  GetClientRect(control, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  std::vector<uint32_t> out(static_cast<size_t>(w > 0 && h > 0 ? w * h : 0));
  if (out.empty()) return out;
  HDC screen = GetDC(control);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(h), out.data(), &info, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(control, screen);
  return out;
}

// What an edit shows of text, once it has painted it.
std::vector<uint32_t> shown(HWND edit, const wchar_t* text) {
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  RedrawWindow(edit, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  Sleep(300);
  return control_pixels(edit);
}

// The LOGIN dialog of 認証 for Bluesky: the password field is ES_PASSWORD
// and shows "iiiiiiii" as it shows "WWWWWWWW" (the handle field does not);
// OK hands the handle and the password over once and empties the field.
TEST_F(FrontEnd, LoginDialogMasksThePasswordAndHandsItOver) {
  std::atomic<int> seen{0};
  LONG style = 0;
  LRESULT mask = 0;
  std::wstring left_in_field = L"?";
  bool password_same = false, handle_same = true, password_blank = true;
  HWND owner = nullptr;
  std::thread watcher([&] {
    HWND d = find_dialog(L"Quillmere");
    if (!d) return;
    owner = GetWindow(d, GW_OWNER);
    HWND handle = GetDlgItem(d, IDC_LOGIN_HANDLE);
    HWND password = GetDlgItem(d, IDC_LOGIN_PASSWORD);
    style = GetWindowLongW(password, GWL_STYLE);
    mask = SendMessageW(password, EM_GETPASSWORDCHAR, 0, 0);
    std::vector<uint32_t> empty = shown(password, L"");
    std::vector<uint32_t> narrow = shown(password, L"iiiiiiii");
    std::vector<uint32_t> wide = shown(password, L"WWWWWWWW");
    password_same = !narrow.empty() && narrow == wide;
    password_blank = narrow == empty;
    handle_same = shown(handle, L"iiiiiiii") == shown(handle, L"WWWWWWWW");
    SendMessageW(handle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"alice.test@localhost:8443"));
    SendMessageW(password, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"abcd-efgh-ijkl-mnop"));
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d, IDOK)));
    seen = 1;
  });
  // Owned by the connect dialog in the program; here by the overlay.
  int32_t result = platform->run_dialog(SHELL_DIALOG_LOGIN);
  watcher.join();
  ASSERT_EQ(seen.load(), 1) << "no LOGIN dialog";
  EXPECT_EQ(result, ID_OK);
  EXPECT_EQ(owner, hwnd_of(overlay));
  EXPECT_TRUE(style & ES_PASSWORD);
  EXPECT_NE(mask, 0);
  EXPECT_TRUE(password_same) << "the password field shows what is typed";
  EXPECT_FALSE(password_blank) << "the password field shows nothing";
  EXPECT_FALSE(handle_same) << "the handle field shows no text";
  char handle[64], password[64];
  ASSERT_EQ(login_dialog_take(handle, sizeof handle, password, sizeof password), 1);
  EXPECT_STREQ(handle, "alice.test@localhost:8443");
  EXPECT_STREQ(password, "abcd-efgh-ijkl-mnop");
  EXPECT_EQ(login_dialog_take(handle, sizeof handle, password, sizeof password), 0);
}

// The MIAUTH dialog: the text that the browser shows the page, the
// page's address read-only and selected, コピー putting it on the
// clipboard and leaving the dialog open.
TEST_F(FrontEnd, MiAuthDialogShowsTheSelectedAddressAndCopiesIt) {
  const char url[] = "https://misskey.example/miauth/0f0e?name=Quillmere&permission=write:notes";
  set_miauth_page(url, 1);
  std::atomic<int> seen{0};
  std::wstring text, address, clipboard;
  LONG style = 0;
  DWORD start = 1, end = 0;
  BOOL open_after_copy = FALSE;
  std::thread watcher([&] {
    HWND d = find_dialog(L"Quillmere");
    if (!d) return;
    Sleep(200);
    text = window_text(GetDlgItem(d, IDC_MIAUTH_TEXT));
    HWND edit = GetDlgItem(d, IDC_MIAUTH_ADDRESS);
    address = window_text(edit);
    style = GetWindowLongW(edit, GWL_STYLE);
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    if (OpenClipboard(nullptr)) {
      EmptyClipboard();
      CloseClipboard();
    }
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDC_MIAUTH_COPY, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(d, IDC_MIAUTH_COPY)));
    Sleep(200);
    open_after_copy = IsWindowVisible(d);
    if (OpenClipboard(nullptr)) {
      HANDLE h = GetClipboardData(CF_UNICODETEXT);
      if (const wchar_t* p = h ? static_cast<const wchar_t*>(GlobalLock(h)) : nullptr) {
        clipboard = p;
        GlobalUnlock(h);
      }
      CloseClipboard();
    }
    seen = 1;
    press(d, IDOK);
  });
  int32_t result = platform->run_dialog(SHELL_DIALOG_MIAUTH);
  watcher.join();
  ASSERT_EQ(seen.load(), 1) << "no MIAUTH dialog";
  EXPECT_EQ(result, ID_OK);
  EXPECT_EQ(text, reinterpret_cast<const wchar_t*>(kMiAuthOpenedText));
  EXPECT_EQ(address, L"https://misskey.example/miauth/0f0e?name=Quillmere&permission=write:notes");
  EXPECT_TRUE(style & ES_READONLY);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, static_cast<DWORD>(address.size()));
  EXPECT_TRUE(open_after_copy);
  EXPECT_EQ(clipboard, address);
}

// サーバー for Bluesky: a CBS_DROPDOWN combo box with the four Jetstream
// hosts, shown instead of the plain field; a host typed into it is taken.
TEST_F(FrontEnd, BlueskyServerIsAListOfTheJetstreamHosts) {
  strcpy(config.hashtag, "#tag");
  strcpy(config.sources.source, "bluesky");
  std::atomic<int> seen{0};
  LRESULT items = -1;
  LONG kind = 0;
  std::wstring item3;
  BOOL list_visible = FALSE, field_visible = TRUE, field_visible_misskey = FALSE, list_visible_misskey = TRUE;
  std::thread watcher([&] {
    HWND d = find_dialog(L"Quillmere < version0.32 >");
    if (!d) return;
    HWND list = GetDlgItem(d, IDC_CONNECT_JETSTREAM);
    HWND field = GetDlgItem(d, IDC_CONNECT_INSTANCE);
    items = SendMessageW(list, CB_GETCOUNT, 0, 0);
    kind = GetWindowLongW(list, GWL_STYLE) & 3;
    wchar_t buf[64] = {};
    SendMessageW(list, CB_GETLBTEXT, 3, reinterpret_cast<LPARAM>(buf));
    item3 = buf;
    list_visible = IsWindowVisible(list);
    field_visible = IsWindowVisible(field);
    // Misskey: the plain field.
    HWND source = GetDlgItem(d, IDC_CONNECT_SOURCE);
    SendMessageW(source, CB_SETCURSEL, 3, 0);
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDC_CONNECT_SOURCE, CBN_SELCHANGE), reinterpret_cast<LPARAM>(source));
    field_visible_misskey = IsWindowVisible(field);
    list_visible_misskey = IsWindowVisible(list);
    SendMessageW(source, CB_SETCURSEL, 2, 0);
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDC_CONNECT_SOURCE, CBN_SELCHANGE), reinterpret_cast<LPARAM>(source));
    SetWindowTextW(list, L"jetstream.example:8443");
    seen = 1;
    press(d, IDOK);
  });
  int32_t result = platform->run_dialog(SHELL_DIALOG_CONNECT);
  watcher.join();
  ASSERT_EQ(seen.load(), 1) << "no connect dialog";
  EXPECT_EQ(result, ID_OK);  // Bluesky is read without an account
  EXPECT_EQ(items, 4);
  EXPECT_EQ(kind, CBS_DROPDOWN);
  EXPECT_EQ(item3, L"jetstream2.us-west.bsky.network");
  EXPECT_TRUE(list_visible);
  EXPECT_FALSE(field_visible);
  EXPECT_TRUE(field_visible_misskey);
  EXPECT_FALSE(list_visible_misskey);
  EXPECT_STREQ(config.sources.instance, "jetstream.example:8443");
}

}  // namespace

namespace {
int flag_set(void* data) { return static_cast<std::atomic<int>*>(data)->load(); }
}  // namespace

// The progress window of an exchange of 認証: it runs the UI until the
// work is done, a Cancel, or the program's end (WM_QUIT, which it passes
// on to the message loop).
TEST_F(FrontEnd, ProgressWindowRunsUntilDoneCancelOrQuit) {
  ASSERT_NE(platform->run_progress, nullptr);
  std::atomic<int> flag{0};
  std::atomic<int> shown{0};
  std::thread later([&] {
    // The work is done while the window runs.
    for (int i = 0; i < 1000 && !shown.load(); i++) {
      HWND w = FindWindowW(nullptr, L"\u8a8d\u8a3c");
      if (w && IsWindowVisible(w)) shown.store(1);
      else Sleep(5);
    }
    flag.store(1);
  });
  EXPECT_EQ(platform->run_progress(u"サービスと通信しています...", flag_set, &flag), 1);
  later.join();
  EXPECT_EQ(shown.load(), 1) << "no progress window";

  flag.store(0);
  std::atomic<int> cancelled{0};
  std::thread cancel([&] {
    for (int i = 0; i < 500 && !cancelled.load(); i++) {
      HWND w = FindWindowW(nullptr, L"\u8a8d\u8a3c");
      if (w && IsWindowVisible(w)) {
        PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
        cancelled.store(1);
      }
      Sleep(10);
    }
  });
  EXPECT_EQ(platform->run_progress(u"サービスと通信しています...", flag_set, &flag), 0);
  cancel.join();
  EXPECT_EQ(cancelled.load(), 1);

  PostQuitMessage(0);
  EXPECT_EQ(platform->run_progress(u"サービスと通信しています...", flag_set, &flag), 0);
  EXPECT_EQ(drain(WM_QUIT), 1) << "the program's end is passed on";
}

namespace {

// The labels of a dialog whose text does not fit their control in the
// dialog's font (what is shown cut).
struct CutLabels {
  std::vector<std::wstring>* cut;
  std::vector<std::wstring>* seen;
  const std::vector<std::wstring>* wanted;
};

BOOL CALLBACK measure_label(HWND control, LPARAM data) {
  CutLabels* c = reinterpret_cast<CutLabels*>(data);
  wchar_t cls[16];
  GetClassNameW(control, cls, 16);
  if (lstrcmpiW(cls, L"Static") != 0) return TRUE;
  std::wstring text = window_text(control);
  bool wanted = false;
  for (const std::wstring& w : *c->wanted) wanted = wanted || w == text;
  if (!wanted) return TRUE;
  c->seen->push_back(text);
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  RECT r;
  GetClientRect(control, &r);
  if (extent.cx > r.right - r.left) c->cut->push_back(text);
  return TRUE;
}

}  // namespace

// The default face "MS UI Gothic" is a proportional one: where the system
// stands in for it (the Wine prefix's IPAPGothic, not the fixed-width
// IPAGothic), the labels that a fixed-width face cuts ("PINコー", "フォ",
// "サイ", "文字", "縁取", "背景") fit their controls.
TEST_F(FrontEnd, DialogLabelsFitInTheDefaultFace) {
  const struct {
    int32_t dialog;
    const wchar_t* caption;
    std::vector<std::wstring> labels;
  } cases[] = {
      {SHELL_DIALOG_CONFIG, L"Quillmere < version0.32 >",
       {L"フォント", L"サイズ", L"文字色", L"縁取色", L"背景色"}},
      {SHELL_DIALOG_AUTH, L"Quillmere", {L"PINコード"}},
      {SHELL_DIALOG_LOGIN, L"Quillmere", {L"ハンドル", L"アプリパスワード"}},
  };
  for (const auto& c : cases) {
    std::vector<std::wstring> cut, seen;
    std::thread watcher([&] {
      HWND d = find_dialog(c.caption);
      if (!d) return;
      CutLabels data{&cut, &seen, &c.labels};
      EnumChildWindows(d, measure_label, reinterpret_cast<LPARAM>(&data));
      press(d, IDCANCEL);
    });
    platform->run_dialog(c.dialog);
    watcher.join();
    EXPECT_EQ(seen.size(), c.labels.size()) << "labels not found in dialog " << c.dialog;
    std::wstring list;
    for (const std::wstring& t : cut) list += L"[" + t + L"]";
    EXPECT_TRUE(cut.empty()) << "cut labels in dialog " << c.dialog << ": " << std::string(list.begin(), list.end());
  }
}

namespace {

// The layered window's pixels read back from the screen under it: how
// many differ from the frame buffer's (-1: none read). The X server here
// has no compositor, so the screen shows the window's premultiplied
// colours as they are, without its alpha (a window's own device context
// gives nothing back for a layered window under Wine).
int window_differs_from_frame(HWND w) {
  const FrameBuffer* f = display_state.frame_buffer.load();
  BITMAPINFO info;
  memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = f->width;
  info.bmiHeader.biHeight = -f->height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) return -1;
  RECT place;
  GetWindowRect(w, &place);
  HDC window_dc = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(window_dc);
  HGDIOBJ kept = SelectObject(dc, bitmap);
  const BOOL copied = BitBlt(dc, 0, 0, f->width, f->height, window_dc, place.left, place.top, SRCCOPY);
  GdiFlush();
  int differing = -1;
  if (copied) {
    differing = 0;
    const uint32_t* back = static_cast<const uint32_t*>(bits);
    for (int i = 0; i < f->width * f->height; ++i) differing += (back[i] & 0xFFFFFFu) != (f->pixels[i] & 0xFFFFFFu);
  }
  SelectObject(dc, kept);
  DeleteDC(dc);
  ReleaseDC(nullptr, window_dc);
  DeleteObject(bitmap);
  return differing;
}

}  // namespace

// Entries crossing the layered window frame after frame, each frame given
// to UpdateLayeredWindowIndirect with the changed part as its dirty
// rectangle: at each checkpoint the window holds the whole frame composed
// afresh for the same moment. Where the screen does not give a first,
// whole frame back (a compositor blends it), the test is skipped.
TEST_F(FrontEnd, PartialPresentsShowTheWholeFrame) {
  const int32_t w = 320, h = 120;
  const TimeMs base = 7000000;
  reset_frame_composer();
  reset_tweet_ring();
  display_state.text_rgb[0] = 250, display_state.text_rgb[1] = 240, display_state.text_rgb[2] = 30;
  display_state.text_alpha = 230;
  display_state.back_alpha = 1;
  display_state.scroll_time = 2000;
  display_state.scroll_mode = 1;
  display_state.hide_over = 0;
  make_font("MS UI Gothic", 20, 1);
  ASSERT_EQ(create_surface(overlay, w, h), 1);
  set_presenting(1);
  ShowWindow(hwnd_of(overlay), SW_SHOWNOACTIVATE);
  const char16_t* const texts[] = {u"流れるコメント moving", u"second line, 二つ目", u"wwwwww 草",
                                   u"the fourth entry here"};
  ASSERT_TRUE(publish_arrivals(texts, 4, 8, base, 150));
  TimeMs t = base + 600;
  frame_tick_at(overlay, t);  // the whole frame, the first
  drain(0);
  if (window_differs_from_frame(hwnd_of(overlay)) != 0) {
    destroy_surface();
    reset_tweet_ring();
    GTEST_SKIP() << "the screen here does not give the layered window's pixels back";
  }
  int text = 0;
  for (int checkpoint = 0; checkpoint < 3; ++checkpoint) {
    SCOPED_TRACE(checkpoint);
    for (int k = 0; k < 100; ++k) {
      t += 8;
      frame_tick_at(overlay, t);
    }
    drain(0);
    EXPECT_EQ(window_differs_from_frame(hwnd_of(overlay)), 0);
    forget_presented_frame();
    compose_frame(t);  // the same moment, composed whole
    EXPECT_EQ(window_differs_from_frame(hwnd_of(overlay)), 0);
    const FrameBuffer* f = display_state.frame_buffer.load();
    for (int i = 0; i < w * h; ++i) text += (f->pixels[i] >> 24) > 1;
  }
  EXPECT_GT(text, 1500);  // there was text to see
  destroy_surface();
  reset_tweet_ring();
  reset_frame_composer();
}
