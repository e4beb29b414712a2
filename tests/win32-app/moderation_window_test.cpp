// The モデレーション window of the Win32 front end, in process on a real
// (Wine) desktop: its list of the recent posts and its controls, the keys
// the message loop hands it, and the delay's bounds.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <string>

#include "base/utf.h"
#include "core/display_state.h"
#include "moderation/moderation.h"
#include "moderation/queue.h"
#include "quillmere/win32/win32_front_end.h"
#include "settings/config.h"
#include "shell/resources.h"
#include "sources/entry.h"
#include "support/ring_helpers.h"

namespace {

// The window's controls (win32_moderation.cpp).
enum { C_LIST = 10, C_SHOW, C_HIDE, C_BLOCK, C_WORD, C_ADD_WORD, C_APPROVAL, C_DELAY };

// The cast relies on wchar_t being 16 bits wide on Windows, the same as char16_t. The tests
// compare in UTF-8 because the shell's texts and the posts are char strings.
std::string utf8(const wchar_t* w) {
  char out[1024];
  utf16_to_utf8(reinterpret_cast<const char16_t*>(w), out, sizeof out);
  return out;
}

// GetWindowTextW writes at most 255 characters and the terminator here, so a longer text would
// come back cut.
std::string text_of(HWND h) {
  wchar_t w[256];
  GetWindowTextW(h, w, 256);
  return utf8(w);
}

// The row travels in wParam and the column in iSubItem, where 0 is the item's own text. The
// control copies the text into w, which starts empty so that a read that finds nothing yields "".
std::string cell(HWND list, int row, int column) {
  wchar_t w[512] = L"";
  LVITEMW item;
  std::memset(&item, 0, sizeof item);
  item.iSubItem = column;
  item.pszText = w;
  item.cchTextMax = 512;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return utf8(w);
}

// Only the bits named in stateMask change. The row gets both selection and focus, as a click would
// give it.
void choose_row(HWND list, int row) {
  LVITEMW state;
  std::memset(&state, 0, sizeof state);
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
}

// A key as the message loop would hand it over: 1 when the window took it
// (the controls' own keys too: IsDialogMessage hands those on).
int key(HWND to, WPARAM vk) {
  MSG m;
  std::memset(&m, 0, sizeof m);
  // The target control goes in hwnd, so the same key can be tried on the list and on the word box.
  // The message is handed over directly and never passes through the thread's queue.
  m.hwnd = to;
  m.message = WM_KEYDOWN;
  m.wParam = vk;
  return win32_moderation_message(&m);
}

// The list is read again on the window's timer: its handler at once.
void refresh(HWND window) { SendMessageW(window, WM_TIMER, 1, 0); }

// Each test starts with the window open over two waiting posts: bob's, the newer, in row 0 and
// alice's in row 1. The queue, its modes and config are shared by the whole process, so SetUp
// resets them before use and TearDown clears the queue and modes again.
class ModerationWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_display_state();
    config_set_defaults(config);
    set_filters(0, 0, 0, 0);
    moderation_queue_reset();
    moderation_install(nullptr);
    // Set before anything is published, so that both posts are still waiting when a test begins.
    moderation_set_modes(1, 0);  // approval: each post waits in the list
    publish_text_entry("first post", "alice");
    publish_text_entry("second post", "bob");
    {
      // The inner braces end the lock right after the pump, before the window is opened.
      DisplayLockHold hold;
      moderation_pump(now_ms());
    }
    // Opened after the pump, so the first filling of the list already has both posts and no
    // refresh is needed.
    win32_open_moderation();
    window = reinterpret_cast<HWND>(win32_moderation_window());
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs with a null
    // handle.
    ASSERT_NE(window, nullptr);
    list = GetDlgItem(window, C_LIST);
    ASSERT_NE(list, nullptr);
  }
  void TearDown() override {
    win32_close_moderation();
    // Messages still queued for this thread after the close are dispatched here, so none is left
    // for the next test.
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    moderation_set_modes(0, 0);
    moderation_queue_reset();
    take_entries();
  }
  HWND window = nullptr;
  HWND list = nullptr;
};

TEST_F(ModerationWindow, ListsTheRecentPostsNewestFirstWithTimeStateAuthorAndSource) {
  EXPECT_EQ(text_of(window), moderation_window_title);
  ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(cell(list, 0, 2), "bob");
  EXPECT_EQ(cell(list, 0, 4), "second post");
  EXPECT_EQ(cell(list, 1, 2), "alice");
  EXPECT_EQ(cell(list, 1, 4), "first post");
  for (int row = 0; row < 2; row++) {
    const std::string when = cell(list, row, 0);
    // This must be an ASSERT: the next line indexes up to 5. The hour varies with the clock, so
    // only the shape is checked, as in "12:34:56" with colons at 2 and 5.
    ASSERT_EQ(when.size(), 8u) << when;
    EXPECT_TRUE(when[2] == ':' && when[5] == ':') << when;
    EXPECT_EQ(cell(list, row, 1), moderation_state_text(POST_WAITING, 0));
    // Row n of the list and moderation_recent_at(n) must be the same post.
    EXPECT_EQ(cell(list, row, 3), moderation_recent_at(row)->source);
  }
  // The column titles.
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  ASSERT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), moderation_column_count);
  for (int c = 0; c < moderation_column_count; c++) {
    wchar_t w[64] = L"";
    LVCOLUMNW col;
    std::memset(&col, 0, sizeof col);
    // The mask asks for the title alone, which the control writes into the buffer given in
    // pszText.
    col.mask = LVCF_TEXT;
    col.pszText = w;
    col.cchTextMax = 64;
    SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
    EXPECT_EQ(utf8(w), moderation_column_titles[c]) << c;
  }
}

TEST_F(ModerationWindow, HasTheButtonsTheWordBoxAndTheModes) {
  // The word box must start out empty. The delay field is checked separately below.
  const struct {
    int id;
    const char* text;
  } controls[] = {{C_SHOW, moderation_show_text},         {C_HIDE, moderation_hide_text},
                  {C_BLOCK, moderation_block_text},       {C_ADD_WORD, moderation_add_word_text},
                  {C_APPROVAL, moderation_approval_text}, {C_WORD, ""}};
  for (const auto& c : controls) {
    HWND h = GetDlgItem(window, c.id);
    ASSERT_NE(h, nullptr) << c.text;
    EXPECT_EQ(text_of(h), c.text);
  }
  // SetUp turned approval on with no delay, and the controls must show just that.
  EXPECT_EQ(SendMessageW(GetDlgItem(window, C_APPROVAL), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(text_of(GetDlgItem(window, C_DELAY)), "0");
}

TEST_F(ModerationWindow, SShowsAndHHidesTheChosenPostAndTheListFollows) {
  choose_row(list, 0);  // bob's
  EXPECT_EQ(key(list, 'S'), 1);
  EXPECT_EQ(moderation_recent_at(0)->state, POST_SHOWN);
  EXPECT_EQ(moderation_recent_at(1)->state, POST_WAITING);
  // Only bob's post was let through; alice's is still held back.
  EXPECT_EQ(take_authors(), (std::vector<std::string>{"bob"}));
  // Read again by hand, so the check does not depend on when the timer fires.
  refresh(window);
  EXPECT_EQ(cell(list, 0, 1), moderation_state_text(POST_SHOWN, 0));
  // The chosen post stays chosen across the new list.
  EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 0);
  // No row is chosen again here, so H works on the selection kept across the refresh. It also
  // shows that a post already shown can still be hidden.
  EXPECT_EQ(key(list, 'H'), 1);
  EXPECT_EQ(moderation_recent_at(0)->state, POST_HIDDEN);
  refresh(window);
  EXPECT_EQ(cell(list, 0, 1), moderation_state_text(POST_HIDDEN, 0));
}

TEST_F(ModerationWindow, KeysTypedIntoTheWordBoxAreTextNotCommands) {
  // With a row chosen, a key wrongly taken as a command would have a post to act on and change its
  // state.
  choose_row(list, 0);
  HWND word = GetDlgItem(window, C_WORD);
  key(word, 'S');
  key(word, 'H');
  EXPECT_EQ(moderation_recent_at(0)->state, POST_WAITING);
  // With Ctrl held, S is no command either (the key state is the thread's).
  BYTE keys[256];
  GetKeyboardState(keys);
  // The high bit, 0x80, marks a key as held down. SetKeyboardState replaces the whole table, which
  // is why it was read first.
  keys[VK_CONTROL] = 0x80;
  SetKeyboardState(keys);
  key(list, 'S');
  // Ctrl is released again, or later tests on this thread would still see it held.
  keys[VK_CONTROL] = 0;
  SetKeyboardState(keys);
  EXPECT_EQ(moderation_recent_at(0)->state, POST_WAITING);
}

TEST_F(ModerationWindow, ApprovalAndDelayReachTheQueueAndTheSettings) {
  HWND approval = GetDlgItem(window, C_APPROVAL);
  SendMessageW(approval, BM_SETCHECK, BST_UNCHECKED, 0);
  // BM_SETCHECK changes the box without telling the parent, so the click notification is sent by
  // hand.
  SendMessageW(window, WM_COMMAND, MAKEWPARAM(C_APPROVAL, BN_CLICKED), reinterpret_cast<LPARAM>(approval));
  EXPECT_EQ(moderation_approval(), 0);
  EXPECT_EQ(config.moderation_approval, 0);
  // 0..60 s: more is held to 60.
  const struct {
    const wchar_t* typed;
    int32_t seconds;
  } cases[] = {{L"5", 5}, {L"60", 60}, {L"75", 60}, {L"0", 0}};
  for (const auto& c : cases) {
    // Setting an edit's text makes it notify its parent before the call returns, so the setting
    // can be read on the next line. For example, "75" must leave 60 in config.
    SetWindowTextW(GetDlgItem(window, C_DELAY), c.typed);
    EXPECT_EQ(config.moderation_delay, c.seconds) << utf8(c.typed);
  }
}

TEST_F(ModerationWindow, OpeningAgainBringsTheSameWindowForward) {
  win32_open_moderation();
  EXPECT_EQ(reinterpret_cast<HWND>(win32_moderation_window()), window);
  // TearDown closes once more after this, so closing must also work with no window open.
  win32_close_moderation();
  EXPECT_EQ(win32_moderation_window(), 0u);
}

}  // namespace
