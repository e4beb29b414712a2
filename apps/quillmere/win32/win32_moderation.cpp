// The モデレーション window (Win32): the recent posts, newest first, in a
// list view in report mode with their time, state, author and source; show,
// hide, block the author and add an NG word; approval mode and the delay. A
// normal window, not owned by the overlay: the overlay goes on while it is
// open, and the message loop hands it its keys (S, H, B on the list; Tab
// between the controls).
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>

#include "base/utf.h"
#include "core/display_state.h"
#include "moderation/queue.h"
#include "quillmere/win32/win32_front_end.h"
#include "settings/config.h"
#include "shell/moderation_control.h"
#include "shell/resources.h"
#include "shell/tunables.h"

namespace {

// Keeps at most one moderation window: win32_open_moderation creates it or brings the open one
// forward, and the window handle tells which. WM_CREATE builds the controls and starts a timer
// that calls refill, which rebuilds the list when the newest id or the sum of the states has
// moved. Buttons and keys both end in act, which hands the selected post's id to a shell function
// and refills at once. Changes of mode go into config first and then to moderation_set_modes.
// WM_DESTROY clears the handles and the listed marks, so that the next opening starts afresh.
const wchar_t MODERATION_CLASS[] = L"QuillmereModeration";

// Control ids start at 10, clear of IDOK (1) and IDCANCEL (2), which WM_COMMAND handles too.
// REFRESH_TIMER is a timer id and cannot clash with them.
enum {
  ID_LIST = 10,
  ID_SHOW = 11,
  ID_HIDE = 12,
  ID_BLOCK = 13,
  ID_WORD = 14,
  ID_ADD_WORD = 15,
  ID_APPROVAL = 16,
  ID_DELAY = 17,
  ID_DELAY_SPIN = 18,
  ID_DELAY_LABEL = 19,
  REFRESH_TIMER = 1,
  // Layout, in pixels: the margin, a row of controls and the gap between rows.
  MARGIN = 8,
  ROW = 24,
  GAP = 6,
};

// Null while no window is open; the handles below live and die with it.
HWND window = nullptr;
HWND list = nullptr;
HWND word_edit = nullptr;
HWND delay_edit = nullptr;
// Made at the first opening and kept for later windows.
HFONT font = nullptr;
// Id of the newest post at the last refill; 0 stands for an empty list.
uint32_t listed_newest = 0;
uint32_t listed_states = 0xFFFFFFFFu;  // nothing listed yet
int filling = 0;                       // the delay's edit is being set, not typed into

HINSTANCE module() { return GetModuleHandleW(nullptr); }

// wchar_t is 16 bits on Windows, hence the cast; capacity counts units, not bytes.
void to_wide(const char* utf8, wchar_t* out, int capacity) {
  utf8_to_utf16(utf8, reinterpret_cast<char16_t*>(out), capacity);
}

// A sum of the states, so that a changed state refreshes the list too
// (unsigned: it wraps, as a hash does).
uint32_t state_sum() {
  uint32_t sum = 0;
  // Multiplying by 7 makes the position count: states 1, 0 give 7 and 0, 1 give 1, so two posts
  // that swap states still change the sum.
  for (int i = 0; i < moderation_recent_count(); i++)
    sum = sum * 7u + static_cast<uint32_t>(moderation_recent_at(i)->state);
  return sum;
}

// Returns 0 when there is no list, no selection or the read fails, so callers take 0 as "no post".
// The id comes from the row's lParam, where refill put it, and not from the row number, which
// shifts as posts arrive.
uint32_t selected_id() {
  if (!list) return 0;
  // Starting from -1 searches from the first row on.
  const int at = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  if (at < 0) return 0;
  LVITEMW item;
  std::memset(&item, 0, sizeof item);
  item.mask = LVIF_PARAM;
  item.iItem = at;
  if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return 0;
  return static_cast<uint32_t>(item.lParam);
}

// The list view keeps its own copy of the text, so refill can use one buffer for several cells.
void set_cell(int row, int column, const wchar_t* text) {
  LVITEMW item;
  std::memset(&item, 0, sizeof item);
  item.iSubItem = column;
  item.pszText = const_cast<wchar_t*>(text);
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// The list again from the recent posts, when one came or a state changed;
// the chosen post stays chosen.
void refill() {
  if (!list) return;
  // Read before the rows are deleted, as the selection goes with them.
  const uint32_t keep = selected_id();
  // Stays in scope to the end of the function, over the comparison as well as the copying through
  // the posts' pointers.
  DisplayLockHold hold;
  const RecentPost* newest = moderation_recent_at(0);
  const uint32_t sum = state_sum();
  // An empty queue gives id 0 and sum 0. In a new window listed_states is 0xFFFFFFFF, so the first
  // call does not stop here even then.
  if ((newest ? newest->id : 0) == listed_newest && sum == listed_states) return;
  listed_newest = newest ? newest->id : 0;
  listed_states = sum;
  // No repainting while the rows are replaced, which would flicker; the redraw is turned on again
  // at the end and the whole list invalidated.
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  for (int i = 0; i < moderation_recent_count(); i++) {
    const RecentPost* p = moderation_recent_at(i);
    // Clock time from the post's UTC stamp, in local time.
    FILETIME utc, local;
    utc.dwLowDateTime = static_cast<DWORD>(p->arrival_utc);
    utc.dwHighDateTime = static_cast<DWORD>(p->arrival_utc >> 32);
    SYSTEMTIME t;
    wchar_t when[16] = L"";
    if (FileTimeToLocalFileTime(&utc, &local) && FileTimeToSystemTime(&local, &t))
      _snwprintf(when, 16, L"%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
    // _snwprintf writes no terminator when the text fills the buffer.
    when[15] = 0;
    LVITEMW item;
    std::memset(&item, 0, sizeof item);
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = i;
    item.pszText = when;
    item.lParam = static_cast<LPARAM>(p->id);
    const int row = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    // The cells go to the row the control reports; a post that could not be inserted is skipped.
    if (row < 0) continue;
    // UTF-16 never needs more units than the UTF-8 text has bytes, so an author of
    // TWEET_AUTHOR_BYTES bytes fits.
    wchar_t cell[TWEET_AUTHOR_BYTES];
    to_wide(moderation_state_text(p->state, p->by_rule), cell, TWEET_AUTHOR_BYTES);
    set_cell(row, 1, cell);
    to_wide(p->author, cell, TWEET_AUTHOR_BYTES);
    set_cell(row, 2, cell);
    to_wide(p->source ? p->source : "", cell, TWEET_AUTHOR_BYTES);
    set_cell(row, 3, cell);
    wchar_t text[TWEET_TEXT_UNITS + 1];
    // The copy goes by the clamped length and adds its own terminator, for which the buffer has
    // one extra unit.
    const int n = p->length < TWEET_TEXT_UNITS ? p->length : TWEET_TEXT_UNITS;
    std::memcpy(text, p->text, sizeof(wchar_t) * static_cast<size_t>(n));
    text[n] = 0;
    // A line break in a post would show as a box in one row.
    for (int k = 0; k < n; k++)
      if (text[k] == L'\n' || text[k] == L'\r') text[k] = L' ';
    set_cell(row, 4, text);
    // Matched by id, so the selection follows the post to its new row. If the post has left the
    // queue, nothing is selected.
    if (p->id == keep) {
      LVITEMW state;
      std::memset(&state, 0, sizeof state);
      state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      state.state = LVIS_SELECTED | LVIS_FOCUSED;
      SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
    }
  }
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
}

// With nothing selected f is not called. The refill shows the new state without waiting for the
// timer.
void act(int (*f)(uint32_t)) {
  const uint32_t id = selected_id();
  if (id) f(id);
  refill();
}

void add_word() {
  wchar_t wide_word[256];
  GetWindowTextW(word_edit, wide_word, 256);
  // One UTF-16 unit takes at most 3 bytes in UTF-8 (a surrogate pair takes 4 for two units), plus
  // the terminator.
  char word[256 * 3 + 1];
  utf16_to_utf8(reinterpret_cast<const char16_t*>(wide_word), word, sizeof word);
  // The edit is emptied only when the shell reports success; otherwise the word stays there to be
  // corrected.
  if (word[0] && shell_moderation_add_word(word)) SetWindowTextW(word_edit, L"");
}

// Runs at each change of the edit, so also halfway through typing a number.
void delay_changed() {
  if (filling) return;
  BOOL ok = FALSE;
  UINT seconds = GetDlgItemInt(window, ID_DELAY, &ok, FALSE);
  // An empty edit is no number: the last delay stays in force until a digit is typed.
  if (!ok) return;
  if (seconds > MODERATION_MAX_DELAY_MS / 1000) seconds = MODERATION_MAX_DELAY_MS / 1000;
  config.moderation_delay = static_cast<int32_t>(seconds);
  // The config holds seconds and the queue takes milliseconds: 5 becomes 5000.
  moderation_set_modes(config.moderation_approval, config.moderation_delay * 1000);
}

void approval_changed(HWND box) {
  // An auto checkbox has already toggled itself when BN_CLICKED arrives, so this reads the new
  // state.
  config.moderation_approval = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
  moderation_set_modes(config.moderation_approval, config.moderation_delay * 1000);
}

// Needs window to be set, as it is the parent. The 10 by 10 size is provisional; lay_out gives the
// real one. For a child window the menu argument carries the control id.
HWND child(const wchar_t* cls, const char* text, DWORD style, int id, DWORD ex = 0) {
  wchar_t wide_text[64] = L"";
  if (text) to_wide(text, wide_text, 64);
  HWND h = CreateWindowExW(ex, cls, wide_text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, window,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), module(), nullptr);
  if (h && font) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return h;
}

void place(int id, int x, int y, int w, int h) {
  HWND c = GetDlgItem(window, id);
  // In a very small window the computed sizes can fall to zero or below, hence the minimum of 1.
  if (c) MoveWindow(c, x, y, w > 0 ? w : 1, h > 0 ? h : 1, TRUE);
}

// The list fills the window above two rows: the actions, then the modes.
void lay_out(int width, int height) {
  // Measured from the bottom up. With a height of 380 the modes are at 348 and the actions at 318,
  // and the list is 304 high, ending at 312, one gap above the actions.
  const int modes_y = height - MARGIN - ROW;
  const int actions_y = modes_y - GAP - ROW;
  place(ID_LIST, MARGIN, MARGIN, width - 2 * MARGIN, actions_y - GAP - MARGIN);
  int x = MARGIN;
  place(ID_SHOW, x, actions_y, 80, ROW);
  x += 80 + GAP;
  place(ID_HIDE, x, actions_y, 90, ROW);
  x += 90 + GAP;
  place(ID_BLOCK, x, actions_y, 150, ROW);
  x += 150 + GAP;
  const int add_w = 120;
  // The word's edit takes what the fixed widths leave: x is 346 here, so a width of 744 gives 264.
  place(ID_WORD, x, actions_y, width - MARGIN - add_w - GAP - x, ROW);
  place(ID_ADD_WORD, width - MARGIN - add_w, actions_y, add_w, ROW);
  place(ID_APPROVAL, MARGIN, modes_y, 110, ROW);
  place(ID_DELAY_LABEL, MARGIN + 110 + GAP, modes_y + 4, 70, ROW - 4);
  place(ID_DELAY, MARGIN + 110 + GAP + 70, modes_y, 50, ROW);
  // Setting the buddy again makes the up-down control attach itself to the edit's new place; it
  // does not follow the edit by itself.
  HWND spin = GetDlgItem(window, ID_DELAY_SPIN);
  if (spin) SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(delay_edit), 0);
}

// The order of creation is the Tab order, so moving a call here changes how Tab walks the window.
void create_children() {
  list = child(WC_LISTVIEWW, nullptr, WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, ID_LIST,
               WS_EX_CLIENTEDGE);
  if (list) {
    // The first argument is the mask of styles to change, the second their new values.
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    const int widths[] = {70, 110, 130, 80, 320};
    for (int c = 0; c < moderation_column_count && c < 5; c++) {
      wchar_t title[32];
      to_wide(moderation_column_titles[c], title, 32);
      LVCOLUMNW col;
      std::memset(&col, 0, sizeof col);
      col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
      col.pszText = title;
      col.cx = widths[c];
      col.iSubItem = c;
      SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
    }
  }
  child(L"button", moderation_show_text, WS_TABSTOP | BS_PUSHBUTTON, ID_SHOW);
  child(L"button", moderation_hide_text, WS_TABSTOP | BS_PUSHBUTTON, ID_HIDE);
  child(L"button", moderation_block_text, WS_TABSTOP | BS_PUSHBUTTON, ID_BLOCK);
  word_edit = child(L"edit", nullptr, WS_TABSTOP | ES_AUTOHSCROLL, ID_WORD, WS_EX_CLIENTEDGE);
  if (word_edit) {
    wchar_t hint[32];
    to_wide(moderation_word_hint, hint, 32);
    SendMessageW(word_edit, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(hint));
  }
  child(L"button", moderation_add_word_text, WS_TABSTOP | BS_PUSHBUTTON, ID_ADD_WORD);
  HWND approval = child(L"button", moderation_approval_text, WS_TABSTOP | BS_AUTOCHECKBOX, ID_APPROVAL);
  if (approval) SendMessageW(approval, BM_SETCHECK, moderation_approval() ? BST_CHECKED : BST_UNCHECKED, 0);
  child(L"static", moderation_delay_text, SS_LEFT, ID_DELAY_LABEL);
  // Setting the up-down position and the edit's number both raise EN_CHANGE, which would reach
  // delay_changed and write the config back while the controls are half built.
  filling = 1;
  delay_edit = child(L"edit", nullptr, WS_TABSTOP | ES_NUMBER | ES_RIGHT, ID_DELAY, WS_EX_CLIENTEDGE);
  // Without UDS_NOTHOUSANDS the control would put separators into large numbers, which
  // GetDlgItemInt does not read.
  HWND spin = child(UPDOWN_CLASSW, nullptr, UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS,
                    ID_DELAY_SPIN);
  if (spin) {
    SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(delay_edit), 0);
    SendMessageW(spin, UDM_SETRANGE32, 0, MODERATION_MAX_DELAY_MS / 1000);
    SendMessageW(spin, UDM_SETPOS32, 0, config.moderation_delay);
  }
  // Written directly as well, so that the edit shows the delay even if the up-down control could
  // not be made.
  SetDlgItemInt(window, ID_DELAY, static_cast<UINT>(config.moderation_delay), FALSE);
  filling = 0;
}

LRESULT CALLBACK moderation_proc(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      // Set here because CreateWindowExW has not returned yet and create_children needs the
      // parent.
      window = w;
      create_children();
      SetTimer(w, REFRESH_TIMER, MODERATION_REFRESH_MS, nullptr);
      return 0;
    case WM_SIZE:
      lay_out(LOWORD(lparam), HIWORD(lparam));
      return 0;
    case WM_GETMINMAXINFO: {
      MINMAXINFO* m = reinterpret_cast<MINMAXINFO*>(lparam);
      // The word's edit gets the client width less 480, so a much narrower window would leave it
      // no room.
      m->ptMinTrackSize.x = 560;
      m->ptMinTrackSize.y = 220;
      return 0;
    }
    case WM_TIMER:
      if (wparam == REFRESH_TIMER) refill();
      return 0;
    case WM_SETFOCUS:
      // Focus given to the frame moves on to the list, so that arrows work at once.
      if (list) SetFocus(list);
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case ID_SHOW:
          if (HIWORD(wparam) == BN_CLICKED) act(shell_moderation_show);
          return 0;
        case ID_HIDE:
          if (HIWORD(wparam) == BN_CLICKED) act(shell_moderation_hide);
          return 0;
        case ID_BLOCK:
          if (HIWORD(wparam) == BN_CLICKED) act(shell_moderation_block_author);
          return 0;
        case ID_ADD_WORD:
          if (HIWORD(wparam) == BN_CLICKED) add_word();
          return 0;
        case ID_APPROVAL:
          if (HIWORD(wparam) == BN_CLICKED) approval_changed(reinterpret_cast<HWND>(lparam));
          return 0;
        case ID_DELAY:
          if (HIWORD(wparam) == EN_CHANGE) delay_changed();
          return 0;
        // No control has this id or IDCANCEL: IsDialogMessageW sends them for Enter and Esc.
        case IDOK:
          // Enter in the word's edit adds the word.
          if (GetFocus() == word_edit) add_word();
          return 0;
        case IDCANCEL:
          // Esc closes the window, as a dialog's.
          DestroyWindow(w);
          return 0;
        default:
          break;
      }
      break;
    case WM_DESTROY:
      KillTimer(w, REFRESH_TIMER);
      window = nullptr;
      list = nullptr;
      word_edit = nullptr;
      delay_edit = nullptr;
      // Without this reset a new window over unchanged posts would look up to date to refill and
      // stay empty.
      listed_newest = 0;
      listed_states = 0xFFFFFFFFu;
      return 0;
    default:
      break;
  }
  return DefWindowProcW(w, message, wparam, lparam);
}

}  // namespace

void win32_open_moderation() {
  if (window) {
    // Also restores the window if it was minimised.
    ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
    return;
  }
  static int registered = 0;
  // The class is registered once per process; after a failure the flag stays 0 and the next
  // opening tries again.
  if (!registered) {
    INITCOMMONCONTROLSEX icc;
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_LISTVIEW_CLASSES | ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&icc);
    WNDCLASSEXW wc;
    std::memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = moderation_proc;
    wc.hInstance = module();
    wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // A system colour used as a brush must be given as its index plus one.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = MODERATION_CLASS;
    if (!RegisterClassExW(&wc)) return;
    registered = 1;
  }
  if (!font) {
    wchar_t face[LF_FACESIZE];
    to_wide(dialog_font_face, face, LF_FACESIZE);
    // A negative height asks for the character height, without the internal leading.
    font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
  }
  wchar_t title[32];
  to_wide(moderation_window_title, title, 32);
  HWND w = CreateWindowExW(0, MODERATION_CLASS, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 760, 420,
                           nullptr, nullptr, module(), nullptr);
  if (!w) return;
  // Fills the list before it is shown, not at the first timer tick.
  refill();
  ShowWindow(w, SW_SHOWNORMAL);
  UpdateWindow(w);
  SetForegroundWindow(w);
  if (list) SetFocus(list);
}

void win32_close_moderation() {
  // WM_DESTROY is handled before DestroyWindow returns, so window is null again afterwards.
  if (window) DestroyWindow(window);
}

uintptr_t win32_moderation_window() { return reinterpret_cast<uintptr_t>(window); }

// Returns 1 when the message has been dealt with; the loop must then neither translate nor
// dispatch it. Messages for other windows give 0.
int win32_moderation_message(void* msg) {
  MSG* m = static_cast<MSG*>(msg);
  if (!window || !m->hwnd || (m->hwnd != window && !IsChild(window, m->hwnd))) return 0;
  // S, H and B act on the chosen post wherever the focus is, but in the
  // two edits, where they are typed.
  if (m->message == WM_KEYDOWN && m->hwnd != word_edit && m->hwnd != delay_edit &&
      !(GetKeyState(VK_CONTROL) & 0x8000) && !(GetKeyState(VK_MENU) & 0x8000)) {
    // Virtual key codes of letters are the capitals, with or without Shift. Combinations with Ctrl
    // or Alt do not get here.
    switch (m->wParam) {
      case 'S':
        act(shell_moderation_show);
        return 1;
      case 'H':
        act(shell_moderation_hide);
        return 1;
      case 'B':
        act(shell_moderation_block_author);
        return 1;
      default:
        break;
    }
  }
  // Gives this ordinary window a dialog's keys, and dispatches what it accepts itself.
  return IsDialogMessageW(window, m) ? 1 : 0;
}
