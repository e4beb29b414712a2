// The Win32 front end: the overlay window and its window procedure, the
// input box, the message loop, the menu CONTEXT and the dialogs CONNECT,
// CONFIG, AUTH, LOGIN and MIAUTH from the executable's resources, over which
// the shell's
// portable handlers and dialog logic run.
//
// The user interface uses the W functions throughout, so that the Japanese
// texts of the menu, the dialogs and the message boxes, and what is typed
// into the input box, come through whatever the system's ANSI code page is.
#include "quillmere/win32/win32_front_end.h"

#include <windows.h>
#include <windowsx.h>
#include <dwmapi.h>
#include <imm.h>
#include <shellapi.h>

#include <cstring>

#include "base/texts.h"
#include "base/utf.h"
#include "platform/glyphs.h"
#include "platform/text_convert.h"
#include "render/surface.h"
#include "settings/config.h"
#include "shell/dialogs.h"
#include "shell/hotkeys.h"
#include "shell/input_box.h"
#include "shell/overlay.h"
#include "shell/resources.h"
#include "shell/tray.h"
#include "shell/tunables.h"

namespace {

const wchar_t OVERLAY_CLASS[] = L"Quillmere";

HINSTANCE instance = nullptr;
HWND overlay = nullptr;
HWND input_box = nullptr;
WNDPROC edit_handler = nullptr;  // the "edit" class's own handler
HWND open_dialog = nullptr;      // the innermost modal dialog, owner of the next

HWND hwnd_of(WindowRef w) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(w)); }
WindowRef ref_of(HWND h) { return static_cast<WindowRef>(reinterpret_cast<uintptr_t>(h)); }
const wchar_t* wide(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
wchar_t* wide(char16_t* s) { return reinterpret_cast<wchar_t*>(s); }

HINSTANCE module() { return instance ? instance : GetModuleHandleW(nullptr); }

// ---- the tray icon ------------------------------------------------------
// Shell_NotifyIconW with the overlay as its window: one icon per connection
// state, the state as the tip, the tray menu on either button (refused
// while a dialog is open: the dialog comes forward instead). The state is
// looked at four times a second; a new taskbar (Explorer restarted) gets
// the icon again.

enum { WM_TRAY = WM_APP + 5, TRAY_TIMER = 7, TRAY_ICON_PX = 16 };

HICON tray_icons[TRAY_ICON_COUNT];
int32_t tray_shown_icon = -1;
wchar_t tray_shown_tip[128];
bool tray_added = false;
UINT taskbar_created = 0;

HICON make_tray_icon(int32_t icon) {
  const int size = TRAY_ICON_PX;
  BITMAPV5HEADER h;
  memset(&h, 0, sizeof h);
  h.bV5Size = sizeof h;
  h.bV5Width = size;
  h.bV5Height = -size;  // top down
  h.bV5Planes = 1;
  h.bV5BitCount = 32;
  h.bV5Compression = BI_BITFIELDS;
  h.bV5RedMask = 0x00FF0000;
  h.bV5GreenMask = 0x0000FF00;
  h.bV5BlueMask = 0x000000FF;
  h.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!colour || !bits) return nullptr;
  tray_icon_pixels(icon, size, static_cast<uint32_t*>(bits));
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO ii;
  memset(&ii, 0, sizeof ii);
  ii.fIcon = TRUE;
  ii.hbmMask = mask;
  ii.hbmColor = colour;
  HICON made = CreateIconIndirect(&ii);
  DeleteObject(colour);
  if (mask) DeleteObject(mask);
  return made;
}

void tray_data(NOTIFYICONDATAW* d) {
  memset(d, 0, sizeof *d);
  d->cbSize = sizeof *d;
  d->hWnd = overlay;
  d->uID = 1;
}

void tray_refresh(bool force) {
  if (!overlay) return;
  const int32_t icon = tray_state();
  char16_t tip[128];
  tray_tooltip(tip, 128);
  if (!force && tray_added && icon == tray_shown_icon &&
      memcmp(tip, tray_shown_tip, sizeof tray_shown_tip) == 0)
    return;
  NOTIFYICONDATAW d;
  tray_data(&d);
  d.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  d.uCallbackMessage = WM_TRAY;
  d.hIcon = tray_icons[icon];
  memcpy(d.szTip, tip, sizeof d.szTip);
  d.szTip[127] = 0;
  if (!tray_added || force) {
    tray_added = Shell_NotifyIconW(NIM_ADD, &d) != FALSE;
    if (!tray_added) tray_added = Shell_NotifyIconW(NIM_MODIFY, &d) != FALSE;
  } else {
    Shell_NotifyIconW(NIM_MODIFY, &d);
  }
  tray_shown_icon = icon;
  memcpy(tray_shown_tip, tip, sizeof tray_shown_tip);
}

void tray_start(HWND window) {
  for (int32_t i = 0; i < TRAY_ICON_COUNT; ++i) tray_icons[i] = make_tray_icon(i);
  taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  tray_added = false;
  tray_shown_icon = -1;
  tray_refresh(true);
  SetTimer(window, TRAY_TIMER, TRAY_POLL_MS, nullptr);
}

void tray_end(HWND window) {
  KillTimer(window, TRAY_TIMER);
  if (tray_added) {
    NOTIFYICONDATAW d;
    tray_data(&d);
    Shell_NotifyIconW(NIM_DELETE, &d);
  }
  tray_added = false;
  for (HICON& i : tray_icons) {
    if (i) DestroyIcon(i);
    i = nullptr;
  }
}

void tray_menu() {
  if (open_dialog) {
    SetForegroundWindow(open_dialog);
    return;
  }
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (int i = 0; i < tray_menu_item_count; ++i) {
    const MenuItem& m = tray_menu_items[i];
    if (!m.command) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    wchar_t text[64];
    utf8_to_utf16(m.text, reinterpret_cast<char16_t*>(text), 64);
    AppendMenuW(menu, MF_STRING | (tray_item_checked(m.command) ? MF_CHECKED : MF_UNCHECKED),
                static_cast<UINT_PTR>(m.command), text);
  }
  POINT p;
  GetCursorPos(&p);
  // The menu closes when the user clicks elsewhere only if our window is
  // in front while it is open.
  SetForegroundWindow(overlay);
  const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, p.x, p.y, 0,
                                    overlay, nullptr);
  DestroyMenu(menu);
  PostMessageW(overlay, WM_NULL, 0, 0);
  if (chosen) tray_command(chosen);
}

// ---- the overlay's window procedure -----------------------------------

// Presenting moves and sizes the layered window (UpdateLayeredWindow).
// Windows follows that with move and size notifications, which keep
// window_x .. window_h current; Wine sends none, so a place reached in
// follow mode would not be saved. Before the settings are written, the
// notifications that are missing are given here.
void catch_up_placement(HWND window) {
  RECT r;
  if (!GetWindowRect(window, &r)) return;
  if (r.left != config.window_x || r.top != config.window_y)
    overlay_on_move(static_cast<int16_t>(r.left), static_cast<int16_t>(r.top));
  if (r.right - r.left != config.window_w || r.bottom - r.top != config.window_h)
    overlay_on_size(static_cast<int16_t>(r.right - r.left), static_cast<int16_t>(r.bottom - r.top));
}

LRESULT CALLBACK overlay_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      overlay = window;
      tray_start(window);
      overlay_on_create();
      break;
    case WM_DESTROY:
      tray_end(window);
      overlay_on_destroy();
      return 1;
    case WM_TIMER:
      if (wparam == TRAY_TIMER) {
        tray_refresh(false);
        return 0;
      }
      break;
    case WM_TRAY:
      if (LOWORD(lparam) == WM_LBUTTONUP || LOWORD(lparam) == WM_RBUTTONUP) tray_menu();
      return 0;
    case WM_MOVE: {
      // The notification carries the client area's corner, inside the
      // sizing border; the frame is shown over the whole window, so the
      // shell is given the window's own corner. Kept that way, a position
      // saved at exit is where the overlay stands at the next start.
      RECT r;
      if (GetWindowRect(window, &r))
        overlay_on_move(static_cast<int16_t>(r.left), static_cast<int16_t>(r.top));
      else
        overlay_on_move(static_cast<int16_t>(LOWORD(lparam)), static_cast<int16_t>(HIWORD(lparam)));
      break;
    }
    case WM_SIZE: {
      // Likewise the window's size, not the client area's.
      RECT r;
      if (wparam != SIZE_MINIMIZED && GetWindowRect(window, &r))
        overlay_on_size(static_cast<int16_t>(r.right - r.left), static_cast<int16_t>(r.bottom - r.top));
      else
        overlay_on_size(static_cast<int16_t>(LOWORD(lparam)), static_cast<int16_t>(HIWORD(lparam)));
      return 1;
    }
    case WM_ACTIVATE:
      overlay_on_activate(LOWORD(wparam) == WA_INACTIVE ? 1 : 0);
      break;
    case WM_SETFOCUS:
      overlay_on_set_focus();
      break;
    case WM_CLOSE:
      catch_up_placement(window);
      overlay_on_close();
      return 1;
    case WM_CONTEXTMENU:
      overlay_on_context_menu(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      break;
    case WM_NCHITTEST: {
      LRESULT r = DefWindowProcW(window, message, wparam, lparam);
      int32_t left_down = (GetAsyncKeyState(VK_LBUTTON) & 0x8000) ? 1 : 0;
      return overlay_on_hit_test(static_cast<int32_t>(r), left_down);
    }
    case WM_NCLBUTTONDOWN:
    case WM_SIZING:
    case WM_MOVING:
      overlay_on_nc_left_down();
      break;
    case WM_COMMAND:
      overlay_on_command(LOWORD(wparam));
      break;
    case WM_CTLCOLOREDIT:
      if (input_box && reinterpret_cast<HWND>(lparam) == input_box)
        return static_cast<LRESULT>(input_box_colours(static_cast<uintptr_t>(wparam)));
      break;
    case WM_ENTERSIZEMOVE:
      overlay_on_enter_size_move();
      break;
    case WM_EXITSIZEMOVE:
      overlay_on_exit_size_move();
      break;
    case WM_ENDSESSION:
      // The session ends: the process goes without a message loop's end,
      // so what the user set is kept now.
      if (wparam) {
        catch_up_placement(window);
        save_settings(0);
      }
      return 0;
    case WM_FOLLOW_TARGET_MESSAGE:
      overlay_on_follow_target();
      return 1;
    case WM_HOTKEY:
      // The hotkey's id is its command.
      overlay_on_command(static_cast<int32_t>(wparam));
      return 0;
    default:
      if (taskbar_created && message == taskbar_created) {
        tray_refresh(true);
        return 0;
      }
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// ---- the input box ------------------------------------------------------

LRESULT CALLBACK input_box_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_KEYDOWN: {
      // The rules see the key before the edit control does (an erase key
      // finds the text as it was); the key then goes on in every case.
      InputKey key = wparam == VK_RETURN   ? INPUT_KEY_ENTER
                     : wparam == VK_BACK   ? INPUT_KEY_BACK
                     : wparam == VK_DELETE ? INPUT_KEY_DELETE
                                           : INPUT_KEY_OTHER;
      input_box_key(key, (GetKeyState(VK_CONTROL) & 0x8000) ? 1 : 0,
                    (GetKeyState(VK_SHIFT) & 0x8000) ? 1 : 0);
      break;
    }
    case WM_CHAR: {
      // A carriage return never reaches the edit control (it would beep).
      if (input_box_char(static_cast<uint32_t>(wparam)) == INPUT_SWALLOW) return 0;
      LRESULT r = CallWindowProcW(edit_handler, window, message, wparam, lparam);
      input_box_text_changed();
      return r;
    }
    case WM_IME_COMPOSITION:
      input_box_composing();
      break;
    case WM_ACTIVATE:
      // A click on another window while a follow target is being chosen
      // deactivates the box rather than the overlay.
      overlay_on_activate(LOWORD(wparam) == WA_INACTIVE ? 1 : 0);
      break;
    default:
      break;
  }
  return CallWindowProcW(edit_handler, window, message, wparam, lparam);
}

void set_input_box_font(GlyphFont* font) {
  if (input_box && font)
    SendMessageW(input_box, WM_SETFONT, static_cast<WPARAM>(platform_font_native(font)), FALSE);
}

// The box asks for its colours (WM_CTLCOLOREDIT) whenever it paints: new
// settings only need a repaint.
void input_box_colours_changed() {
  if (input_box) InvalidateRect(input_box, nullptr, TRUE);
}

// ---- the ShellPlatform table --------------------------------------------

WindowRef create_overlay(int32_t x, int32_t y, int32_t width, int32_t height) {
  WNDCLASSEXW wc;
  memset(&wc, 0, sizeof wc);
  wc.cbSize = sizeof wc;
  wc.style = 0;
  wc.lpfnWndProc = overlay_window_proc;
  wc.hInstance = module();
  wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = OVERLAY_CLASS;
  if (!RegisterClassExW(&wc)) return 0;
  HWND w = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST, OVERLAY_CLASS, reinterpret_cast<const wchar_t*>(kProgramCaption),
                           WS_POPUP | WS_SYSMENU | WS_THICKFRAME, x, y, width, height, nullptr,
                           nullptr, module(), nullptr);
  if (!w) {
    overlay = nullptr;
    UnregisterClassW(OVERLAY_CLASS, module());
    return 0;
  }
  overlay = w;
  // Text composition happens in the input box only.
  ImmAssociateContext(w, nullptr);
  return ref_of(w);
}

WindowRef create_input_box(WindowRef owner) {
  HWND box = CreateWindowExW(WS_EX_TOPMOST, L"edit", L"", WS_POPUP | WS_VISIBLE | ES_AUTOHSCROLL,
                             0, 0, 0, 0, hwnd_of(owner), nullptr, module(), nullptr);
  if (!box) return 0;
  input_box = box;
  edit_handler = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(input_box_proc)));
  return ref_of(box);
}

int rect_on_any_monitor(const ScreenRect* rect) {
  RECT r = {rect->left, rect->top, rect->right, rect->bottom};
  return MonitorFromRect(&r, MONITOR_DEFAULTTONULL) ? 1 : 0;
}

void move_size_overlay(int32_t x, int32_t y, int32_t width, int32_t height) {
  SetWindowPos(overlay, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void show_overlay(int32_t shown) {
  if (!overlay) return;
  if (shown == 0) {
    ShowWindow(overlay, SW_HIDE);
    return;
  }
  // 1 shows it again (after the PIN dialog); any other value is the
  // command-show value that the program was started with.
  ShowWindow(overlay, shown == 1 ? SW_SHOW : shown);
  UpdateWindow(overlay);
}

int32_t run_message_loop() {
  MSG msg;
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) break;
    if (got == -1) return 0;
    if (win32_moderation_message(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int32_t>(msg.wParam);
}

void post_command(int32_t id) { PostMessageW(overlay, WM_COMMAND, static_cast<WPARAM>(id), 0); }
void post_close() { PostMessageW(overlay, WM_CLOSE, 0, 0); }

void destroy_overlay() {
  if (!overlay) return;
  HWND w = overlay;
  win32_close_moderation();
  DestroyWindow(w);  // the owned input box goes with it
  overlay = nullptr;
  input_box = nullptr;
}

void post_quit(int32_t code) { PostQuitMessage(code); }

void post_follow_request() { PostMessageW(overlay, WM_FOLLOW_TARGET_MESSAGE, 0, 0); }

void focus_input_box() {
  if (input_box) SetFocus(input_box);
}

void move_input_box(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (input_box)
    SetWindowPos(input_box, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

int32_t input_box_text(char16_t* out, int32_t capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  if (!input_box) return 0;
  return GetWindowTextW(input_box, wide(out), capacity);
}

void set_input_box_text(const char16_t* text) {
  if (input_box) SetWindowTextW(input_box, wide(text));
}

int32_t primary_screen_height() { return GetSystemMetrics(SM_CYSCREEN); }

// The virtual screen: the rectangle that holds every monitor.
int monitors_bounds(ScreenRect* out) {
  const int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  *out = {x, y, x + w, y + h};
  return w > 0 && h > 0;
}

int show_context_menu(int32_t x, int32_t y, int32_t follow_checked) {
  HMENU menu = LoadMenuW(module(), L"CONTEXT");
  if (!menu) return 0;
  CheckMenuItem(menu, CMD_FOLLOW, MF_BYCOMMAND | (follow_checked ? MF_CHECKED : MF_UNCHECKED));
  // The chosen item arrives afterwards as WM_COMMAND.
  TrackPopupMenu(GetSubMenu(menu, 0), TPM_RIGHTBUTTON, x, y, 0, overlay, nullptr);
  DestroyMenu(menu);
  return 1;
}

// ---- dialogs -------------------------------------------------------------

// The ADDRESS dialog's controls.
enum { IDC_ADDRESS_TEXT = 1030, IDC_ADDRESS_URL = 1031, IDC_ADDRESS_ICON = 1032, IDC_ADDRESS_COPY = 1033 };

struct AddressBox {
  const char16_t* text;
  const char16_t* caption;
  wchar_t url[2048];
};

void copy_to_clipboard(HWND owner, const wchar_t* text) {
  const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!memory) return;
  void* p = GlobalLock(memory);
  if (!p) {
    GlobalFree(memory);
    return;
  }
  memcpy(p, text, bytes);
  GlobalUnlock(memory);
  if (!OpenClipboard(owner)) {
    GlobalFree(memory);
    return;
  }
  EmptyClipboard();
  if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);  // else the clipboard owns it
  CloseClipboard();
}

INT_PTR CALLBACK address_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  AddressBox* box = reinterpret_cast<AddressBox*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      box = reinterpret_cast<AddressBox*>(lparam);
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      SetWindowTextW(dialog, wide(box->caption));
      SetDlgItemTextW(dialog, IDC_ADDRESS_TEXT, wide(box->text));
      SetDlgItemTextW(dialog, IDC_ADDRESS_URL, box->url);
      SendDlgItemMessageW(dialog, IDC_ADDRESS_ICON, STM_SETICON,
                          reinterpret_cast<WPARAM>(LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_ERROR))), 0);
      HWND owner = GetWindow(dialog, GW_OWNER);
      RECT o, d;
      if (owner && GetWindowRect(owner, &o) && GetWindowRect(dialog, &d)) {
        ScreenRect owner_rect = {o.left, o.top, o.right, o.bottom};
        int32_t x = 0, y = 0;
        center_on_parent_origin(owner_rect, d.right - d.left, d.bottom - d.top, &x, &y);
        SetWindowPos(dialog, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE);
      }
      // The address is selected, ready to be copied.
      HWND edit = GetDlgItem(dialog, IDC_ADDRESS_URL);
      SetFocus(edit);
      SendMessageW(edit, EM_SETSEL, 0, -1);
      return FALSE;
    }
    case WM_COMMAND:
      if (HIWORD(wparam) != BN_CLICKED || !box) return FALSE;
      if (LOWORD(wparam) == IDC_ADDRESS_COPY) {
        copy_to_clipboard(dialog, box->url);
      } else if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wparam));
      }
      return TRUE;
    default:
      return FALSE;
  }
}

struct Win32DialogControls : DialogControls {
  HWND dialog = nullptr;
  int32_t which = 0;
  HWND previous = nullptr;  // the dialog that was open before this one

  void set_caption(const char16_t* text) override { SetWindowTextW(dialog, wide(text)); }
  void set_text(int32_t id, const char16_t* text) override {
    SetDlgItemTextW(dialog, id, wide(text));
  }
  int32_t get_text(int32_t id, char16_t* out, int32_t capacity) override {
    if (capacity <= 0) return 0;
    out[0] = 0;
    return static_cast<int32_t>(GetDlgItemTextW(dialog, id, wide(out), capacity));
  }
  void set_check(int32_t id, int32_t checked) override {
    CheckDlgButton(dialog, id, checked ? BST_CHECKED : BST_UNCHECKED);
  }
  int32_t get_check(int32_t id) override {
    return IsDlgButtonChecked(dialog, id) == BST_CHECKED ? 1 : 0;
  }
  void combo_add(int32_t id, const char16_t* text) override {
    SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(text)));
  }
  void combo_select(int32_t id, int32_t index) override {
    SendDlgItemMessageW(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  int32_t combo_selection(int32_t id) override {
    LRESULT r = SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
    return r == CB_ERR ? -1 : static_cast<int32_t>(r);
  }
  void message_box(const char16_t* text, const char16_t* caption) override {
    MessageBoxW(dialog, wide(text), wide(caption), MB_OK | MB_ICONERROR);
  }
  void set_enabled(int32_t id, int32_t enabled) override {
    EnableWindow(GetDlgItem(dialog, id), enabled ? TRUE : FALSE);
  }
  void address_box(const char16_t* text, const char16_t* caption, const char* url) override {
    AddressBox box;
    box.text = text;
    box.caption = caption;
    utf8_to_utf16(url, reinterpret_cast<char16_t*>(box.url), static_cast<int>(sizeof box.url / sizeof box.url[0]));
    DialogBoxParamW(module(), L"ADDRESS", dialog, address_proc, reinterpret_cast<LPARAM>(&box));
  }
  void set_visible(int32_t id, int32_t visible) override {
    ShowWindow(GetDlgItem(dialog, id), visible ? SW_SHOW : SW_HIDE);
  }
  void copy_text(const char16_t* text) override {
    wchar_t copy[2048];
    utf16_copy(reinterpret_cast<char16_t*>(copy), 2048, text);
    copy_to_clipboard(dialog, copy);
  }
  void set_shown(int32_t shown) override { ShowWindow(dialog, shown ? SW_SHOW : SW_HIDE); }
  void center_on_parent() override {
    HWND owner = GetWindow(dialog, GW_OWNER);
    RECT o, d;
    if (!owner || !GetWindowRect(owner, &o) || !GetWindowRect(dialog, &d)) return;
    ScreenRect owner_rect = {o.left, o.top, o.right, o.bottom};
    int32_t x = 0, y = 0;
    center_on_parent_origin(owner_rect, d.right - d.left, d.bottom - d.top, &x, &y);
    SetWindowPos(dialog, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  }
};

INT_PTR CALLBACK dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  Win32DialogControls* controls =
      reinterpret_cast<Win32DialogControls*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      controls = reinterpret_cast<Win32DialogControls*>(lparam);
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      controls->dialog = dialog;
      controls->previous = open_dialog;
      open_dialog = dialog;
      dialog_open(controls->which, *controls);
      return TRUE;  // the system sets the default focus
    case WM_COMMAND: {
      // Button presses (Enter and Esc arrive as IDOK and IDCANCEL) and a
      // list combo box's new selection; the edits' notifications and the
      // editable combo box's carry other codes.
      if (!controls) return FALSE;
      if (HIWORD(wparam) == CBN_SELCHANGE) {
        if ((GetWindowLongW(reinterpret_cast<HWND>(lparam), GWL_STYLE) & 3) != CBS_DROPDOWNLIST) return FALSE;
      } else if (HIWORD(wparam) != BN_CLICKED) {
        return FALSE;
      }
      int32_t result = dialog_command(controls->which, *controls, LOWORD(wparam));
      if (result == ID_OK || result == ID_CANCEL) EndDialog(dialog, result);
      return TRUE;
    }
    case WM_DESTROY:
      if (controls && open_dialog == dialog) open_dialog = controls->previous;
      return FALSE;
    default:
      return FALSE;
  }
}

int32_t run_dialog(int32_t which) {
  const DialogTemplate* t = dialog_template(which);
  if (!t) return ID_CANCEL;
  wchar_t name[16];
  int n = 0;
  for (; t->name[n] && n < 15; n++) name[n] = static_cast<wchar_t>(t->name[n]);
  name[n] = 0;
  // The PIN, login and MiAuth dialogs are owned by the connect dialog that
  // runs them.
  HWND owner = open_dialog ? open_dialog : overlay;
  Win32DialogControls controls;
  controls.which = which;
  INT_PTR r = DialogBoxParamW(module(), name, owner, dialog_proc,
                              reinterpret_cast<LPARAM>(&controls));
  return r == ID_OK ? ID_OK : ID_CANCEL;
}

// ---- the progress window of an exchange ---------------------------------

struct Progress {
  const char16_t* text;
  int (*done)(void* data);
  void* data;
};

INT_PTR CALLBACK progress_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  Progress* p = reinterpret_cast<Progress*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      p = reinterpret_cast<Progress*>(lparam);
      SetDlgItemTextW(dialog, 100, wide(p->text));
      SetTimer(dialog, 1, 50, nullptr);
      return TRUE;
    case WM_TIMER:
      if (p && p->done(p->data)) EndDialog(dialog, ID_OK);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDCANCEL) EndDialog(dialog, ID_CANCEL);
      return TRUE;
    case WM_DESTROY:
      KillTimer(dialog, 1);
      return FALSE;
    default:
      return FALSE;
  }
}

// Appends a text as UTF-16 units and its zero; answers the next unit.
WORD* put_text(WORD* at, const char16_t* text) {
  while (*text) *at++ = static_cast<WORD>(*text++);
  *at++ = 0;
  return at;
}

WORD* align_dword(WORD* at, const WORD* base) {
  if ((at - base) & 1) *at++ = 0;
  return at;
}

// A template of the dialog's own: the caption "認証" (kAuthCaption), the
// text, a Cancel button (kCancelLabel). A modal dialog: its loop ends on WM_QUIT too (and posts it on).
int run_progress(const char16_t* text, int (*done)(void* data), void* data) {
  if (done(data)) return 1;
  alignas(4) static WORD buffer[512];
  std::memset(buffer, 0, sizeof buffer);
  DLGTEMPLATE* t = reinterpret_cast<DLGTEMPLATE*>(buffer);
  t->style = DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  t->cdit = 2;
  t->cx = 180;
  t->cy = 52;
  WORD* at = reinterpret_cast<WORD*>(t + 1);
  *at++ = 0;  // no menu
  *at++ = 0;  // the dialog class
  at = put_text(at, kAuthCaption);
  *at++ = static_cast<WORD>(dialog_font_points);
  char16_t face[LF_FACESIZE];
  utf8_to_utf16(dialog_font_face, face, LF_FACESIZE);
  at = put_text(at, face);
  char16_t cancel[32];
  utf8_to_utf16(kCancelLabel, cancel, 32);
  struct Item {
    DWORD style;
    short x, y, cx, cy;
    WORD id, kind;
    const char16_t* text;
  } const items[] = {
      {WS_CHILD | WS_VISIBLE | SS_CENTER, 6, 8, 168, 12, 100, 0x0082, u""},
      {WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 60, 30, 60, 14, IDCANCEL, 0x0080, cancel},
  };
  for (const Item& i : items) {
    at = align_dword(at, buffer);
    DLGITEMTEMPLATE* it = reinterpret_cast<DLGITEMTEMPLATE*>(at);
    it->style = i.style;
    it->x = i.x;
    it->y = i.y;
    it->cx = i.cx;
    it->cy = i.cy;
    it->id = i.id;
    at = reinterpret_cast<WORD*>(it + 1);
    *at++ = 0xFFFF;
    *at++ = i.kind;
    at = put_text(at, i.text);
    *at++ = 0;  // no creation data
  }
  Progress p = {text, done, data};
  HWND owner = open_dialog ? open_dialog : overlay;
  INT_PTR r = DialogBoxIndirectParamW(module(), t, owner, progress_proc, reinterpret_cast<LPARAM>(&p));
  return r == ID_OK && done(data);
}

int overlay_rect(ScreenRect* out) {
  RECT r;
  if (!overlay || !GetWindowRect(overlay, &r)) return 0;
  *out = {r.left, r.top, r.right, r.bottom};
  return 1;
}

int window_rect(WindowRef window, ScreenRect* out) {
  RECT r;
  if (!window || !GetWindowRect(hwnd_of(window), &r)) return 0;
  *out = {r.left, r.top, r.right, r.bottom};
  return 1;
}

WindowRef window_at_point(int32_t x, int32_t y) {
  POINT p = {x, y};
  return ref_of(WindowFromPoint(p));
}

WindowRef window_under_cursor() {
  POINT p;
  if (!GetCursorPos(&p)) return 0;
  return ref_of(WindowFromPoint(p));
}

// ---- timers on the UI thread and the refresh rate -------------------------
// SetTimer without a window: the thread's loop (and every modal loop)
// dispatches WM_TIMER to the procedure, which finds the function by id.

enum { UI_TIMER_SLOTS = 4 };
struct UiTimer {
  UINT_PTR id;
  void (*fn)();
};
UiTimer ui_timers[UI_TIMER_SLOTS];

void CALLBACK ui_timer_proc(HWND, UINT, UINT_PTR id, DWORD) {
  for (UiTimer& t : ui_timers)
    if (t.id == id && t.fn) t.fn();
}

uint32_t start_ui_timer(int32_t period_ms, void (*fn)()) {
  if (!fn || period_ms < 1 || period_ms > 10000) return 0;
  for (UiTimer& t : ui_timers) {
    if (t.id) continue;
    const UINT_PTR id = SetTimer(nullptr, 0, static_cast<UINT>(period_ms), ui_timer_proc);
    if (!id) return 0;
    t.id = id;
    t.fn = fn;
    return static_cast<uint32_t>(id);
  }
  return 0;  // every slot taken
}

void stop_ui_timer(uint32_t id) {
  for (UiTimer& t : ui_timers) {
    if (!id || t.id != id) continue;
    KillTimer(nullptr, t.id);
    t = UiTimer{};
  }
}

// DwmGetCompositionTimingInfo is looked up at run time (Dwmapi.dll is not
// on every system, and the executable needs only what every one has).
typedef HRESULT(WINAPI* DwmTimingFn)(HWND, DWM_TIMING_INFO*);

int32_t refresh_rate_mhz() {
  static DwmTimingFn timing_fn = nullptr;
  static int looked_up = 0;
  if (!looked_up) {
    looked_up = 1;
    HMODULE dwm = LoadLibraryA("Dwmapi.dll");
    if (dwm)
      timing_fn = reinterpret_cast<DwmTimingFn>(
          reinterpret_cast<void*>(GetProcAddress(dwm, "DwmGetCompositionTimingInfo")));
  }
  if (timing_fn) {
    DWM_TIMING_INFO t;
    std::memset(&t, 0, sizeof t);
    t.cbSize = sizeof t;
    if (SUCCEEDED(timing_fn(nullptr, &t)) && t.rateRefresh.uiDenominator && t.rateRefresh.uiNumerator) {
      const uint64_t mhz = static_cast<uint64_t>(t.rateRefresh.uiNumerator) * 1000 / t.rateRefresh.uiDenominator;
      if (mhz >= 1000 && mhz <= 1000000) return static_cast<int32_t>(mhz);
    }
  }
  // The overlay's monitor as its driver reports it (whole hertz; 0 and 1
  // stand for the hardware's default, which says nothing).
  HMONITOR m = MonitorFromWindow(overlay, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFOEXW info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  if (!m || !GetMonitorInfoW(m, &info)) return 0;
  HDC dc = CreateDCW(L"DISPLAY", info.szDevice, nullptr, nullptr);
  if (!dc) return 0;
  const int hz = GetDeviceCaps(dc, VREFRESH);
  DeleteDC(dc);
  return hz > 1 && hz <= 1000 ? hz * 1000 : 0;
}

// WS_EX_TRANSPARENT on the layered overlay: every click goes to the window
// beneath it. (Under Wine, to a Windows window beneath only: Wine's X
// driver gives the overlay no input shape, so an X client beneath never
// sees the press.)
int set_click_through(int32_t on) {
  if (!overlay) return 0;
  LONG_PTR style = GetWindowLongPtrW(overlay, GWL_EXSTYLE);
  style = on ? (style | WS_EX_TRANSPARENT) : (style & ~static_cast<LONG_PTR>(WS_EX_TRANSPARENT));
  SetWindowLongPtrW(overlay, GWL_EXSTYLE, style);
  SetWindowPos(overlay, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return 1;
}

// The command is the hotkey's id (all of them lie below 0xC000).
int register_hotkey(int32_t command, int32_t modifiers, int32_t key) {
  if (!overlay) return 0;
  UINT mods = MOD_NOREPEAT;
  if (modifiers & HOTKEY_CTRL) mods |= MOD_CONTROL;
  if (modifiers & HOTKEY_ALT) mods |= MOD_ALT;
  if (modifiers & HOTKEY_SHIFT) mods |= MOD_SHIFT;
  if (modifiers & HOTKEY_SUPER) mods |= MOD_WIN;
  UINT vk;
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) vk = static_cast<UINT>(key);
  else if (key >= HOTKEY_KEY_F1 && key < HOTKEY_KEY_F1 + 24) vk = VK_F1 + static_cast<UINT>(key - HOTKEY_KEY_F1);
  else return 0;
  return RegisterHotKey(overlay, command, mods, vk) ? 1 : 0;
}

void raise_overlay() {
  SetWindowPos(overlay, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
}

ShellPlatform make_platform() {
  ShellPlatform p;
  memset(&p, 0, sizeof p);  // optional members stay null
  p.create_overlay = create_overlay;
  p.create_input_box = create_input_box;
  p.rect_on_any_monitor = rect_on_any_monitor;
  p.move_size_overlay = move_size_overlay;
  p.show_overlay = show_overlay;
  p.run_message_loop = run_message_loop;
  p.post_command = post_command;
  p.post_close = post_close;
  p.destroy_overlay = destroy_overlay;
  p.post_quit = post_quit;
  p.post_follow_request = post_follow_request;
  p.focus_input_box = focus_input_box;
  p.move_input_box = move_input_box;
  p.input_box_text = input_box_text;
  p.set_input_box_text = set_input_box_text;
  p.primary_screen_height = primary_screen_height;
  p.show_context_menu = show_context_menu;
  p.run_dialog = run_dialog;
  p.overlay_rect = overlay_rect;
  p.window_rect = window_rect;
  p.window_at_point = window_at_point;
  p.window_under_cursor = window_under_cursor;
  p.raise_overlay = raise_overlay;
  p.set_input_box_font = set_input_box_font;
  p.input_box_colours_changed = input_box_colours_changed;
  p.monitors_bounds = monitors_bounds;
  p.run_progress = run_progress;
  p.set_click_through = set_click_through;
  p.register_hotkey = register_hotkey;
  p.open_moderation = win32_open_moderation;
  p.start_ui_timer = start_ui_timer;
  p.stop_ui_timer = stop_ui_timer;
  p.refresh_rate_mhz = refresh_rate_mhz;
  // begin_pick stays null: the deactivation of the overlay ends the choice.
  return p;
}

const ShellPlatform win32_platform = make_platform();

}  // namespace

const ShellPlatform* win32_shell_platform() { return &win32_platform; }

void win32_front_end_start(uintptr_t module_instance) {
  instance = reinterpret_cast<HINSTANCE>(module_instance);
  win32_set_resource_module(module_instance);
}
