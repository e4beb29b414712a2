// The menu and dialogs as the program's resources hold them agree with the
// shell's tables, control by control: id, window class, style, place, size
// and text.
#include <gtest/gtest.h>

#include <cstring>

#include "quillmere/win32/win32_front_end.h"
#include "shell/resources.h"
#include "shell/shell_platform.h"

namespace {

// Window classes and styles of the templates (the values of the Windows
// headers).
enum : int32_t { CLASS_BUTTON = 0x80, CLASS_EDIT = 0x81, CLASS_STATIC = 0x82, CLASS_COMBO = 0x85 };
// Flags such as ES_NUMBER_STYLE are single bits, but the kinds are small numbers sharing bits:
// BS_AUTOCHECK 0x3 and BS_AUTORADIO 0x9 both contain BS_DEFPUSH 0x1. A kind therefore has to be
// masked out and compared whole. The low bits also depend on the window class: 0x80 is auto-scroll
// on an edit and a modal frame on a dialog.
enum : uint32_t {
  WS_BORDER_STYLE = 0x00800000,
  WS_VSCROLL_STYLE = 0x00200000,
  DS_CENTER_STYLE = 0x0800,
  DS_MODALFRAME_STYLE = 0x80,
  WS_CAPTION_STYLE = 0x00C00000,
  WS_SYSMENU_STYLE = 0x00080000,
  BUTTON_KIND_MASK = 0x0F,
  BS_PUSH = 0x0,
  BS_DEFPUSH = 0x1,
  BS_AUTOCHECK = 0x3,
  BS_AUTORADIO = 0x9,
  SS_KIND_MASK = 0x1F,
  SS_LEFT_STYLE = 0x0,
  SS_CENTER_STYLE = 0x1,
  ES_AUTOHSCROLL_STYLE = 0x80,
  ES_PASSWORD_STYLE = 0x20,
  ES_READONLY_STYLE = 0x800,
  ES_NUMBER_STYLE = 0x2000,
  CBS_KIND_MASK = 0x3,
  CBS_DROPDOWN_STYLE = 0x2,
  CBS_DROPDOWNLIST_STYLE = 0x3,
  CBS_SORT_STYLE = 0x100,
};

// Checks the class first, then the style bits that tell one kind from another within that class.
// The checks are non-fatal, so one run reports every mismatch. The switch has no default, so a new
// kind needs a case here to be checked at all.
void expect_kind(const DialogControl& want, const ResourceControl& got) {
  uint32_t s = got.style;
  switch (want.kind) {
    case CONTROL_STATIC:
    case CONTROL_STATIC_CENTRE:
      EXPECT_EQ(got.window_class, CLASS_STATIC);
      // Left alignment is 0 and has no bit to test, hence the comparison under the mask.
      EXPECT_EQ(s & SS_KIND_MASK, want.kind == CONTROL_STATIC ? SS_LEFT_STYLE : SS_CENTER_STYLE);
      break;
    case CONTROL_EDIT:
    case CONTROL_EDIT_DIGITS:
    case CONTROL_EDIT_READONLY:
    case CONTROL_EDIT_PASSWORD:
      EXPECT_EQ(got.window_class, CLASS_EDIT);
      // The password field masks what is typed; no other edit does.
      EXPECT_EQ((s & ES_PASSWORD_STYLE) != 0, want.kind == CONTROL_EDIT_PASSWORD);
      EXPECT_TRUE(s & WS_BORDER_STYLE);
      // Comparing two truth values checks both ways: the bit must be set for this kind and clear
      // for the other edits.
      EXPECT_EQ((s & ES_READONLY_STYLE) != 0, want.kind == CONTROL_EDIT_READONLY);
      EXPECT_EQ((s & ES_NUMBER_STYLE) != 0, want.kind == CONTROL_EDIT_DIGITS);
      // For a read-only edit, auto-scroll is neither required nor forbidden.
      if (want.kind != CONTROL_EDIT_READONLY) {
        EXPECT_TRUE(s & ES_AUTOHSCROLL_STYLE);
      }
      break;
    case CONTROL_COMBO_EDIT:
    case CONTROL_COMBO_LIST:
      EXPECT_EQ(got.window_class, CLASS_COMBO);
      // The list form, 0x3, includes the bit of the editable form, 0x2, so a plain bit test could
      // not tell them apart.
      EXPECT_EQ(s & CBS_KIND_MASK,
                want.kind == CONTROL_COMBO_EDIT ? CBS_DROPDOWN_STYLE : CBS_DROPDOWNLIST_STYLE);
      EXPECT_TRUE(s & WS_VSCROLL_STYLE);
      EXPECT_FALSE(s & CBS_SORT_STYLE);  // the history keeps its order
      break;
    case CONTROL_BUTTON_DEFAULT:
    case CONTROL_BUTTON:
    case CONTROL_CHECK:
    case CONTROL_RADIO: {
      EXPECT_EQ(got.window_class, CLASS_BUTTON);
      // A push button is 0 under the mask, so it too is recognised only by comparing the whole
      // value.
      uint32_t kind = want.kind == CONTROL_BUTTON_DEFAULT ? BS_DEFPUSH
                      : want.kind == CONTROL_BUTTON       ? BS_PUSH
                      : want.kind == CONTROL_CHECK        ? BS_AUTOCHECK
                                                          : BS_AUTORADIO;
      EXPECT_EQ(s & BUTTON_KIND_MASK, kind);
      break;
    }
  }
}

// The parameter is a shell dialog id, and each id runs as a test of its own.
class DialogResource : public ::testing::TestWithParam<int32_t> {};

TEST_P(DialogResource, MatchesTheShellTable) {
  const DialogTemplate* want = dialog_template(GetParam());
  // The name used to find the resource comes from this table entry, so nothing can go on without
  // it.
  ASSERT_NE(want, nullptr);
  ResourceDialog got;
  ASSERT_EQ(win32_read_dialog_resource(want->name, &got), 1) << want->name;
  EXPECT_EQ(got.width, want->width);
  EXPECT_EQ(got.height, want->height);
  EXPECT_EQ(got.font_points, dialog_font_points);
  EXPECT_STREQ(got.font_face, dialog_font_face);
  EXPECT_STREQ(got.caption, want->caption);
  EXPECT_TRUE(got.style & DS_MODALFRAME_STYLE);
  // The caption style is two bits, one of them the border bit 0x00800000. A plain truth test would
  // pass with the border alone.
  EXPECT_EQ(got.style & WS_CAPTION_STYLE, WS_CAPTION_STYLE);
  EXPECT_TRUE(got.style & WS_SYSMENU_STYLE);
  EXPECT_EQ((got.style & DS_CENTER_STYLE) != 0, want->centred != 0);
  // Fatal, because the loop indexes both arrays up to the table's count. Controls are paired by
  // position, so their order must agree as well.
  ASSERT_EQ(got.control_count, want->control_count);
  for (int i = 0; i < want->control_count; i++) {
    const DialogControl& w = want->controls[i];
    const ResourceControl& g = got.controls[i];
    SCOPED_TRACE(testing::Message() << want->name << " control " << i << " \"" << w.text << "\"");
    // Labels carry -1 (0xFFFF in the template's 16-bit form of old; the
    // extended template keeps 32 bits).
    EXPECT_EQ(static_cast<int16_t>(g.id), static_cast<int16_t>(w.id));
    EXPECT_EQ(g.x, w.x);
    EXPECT_EQ(g.y, w.y);
    EXPECT_EQ(g.width, w.width);
    EXPECT_EQ(g.height, w.height);
    EXPECT_STREQ(g.text, w.text);
    expect_kind(w, g);
  }
}

// A dialog is covered only if its id is listed here.
INSTANTIATE_TEST_SUITE_P(AllDialogs, DialogResource,
                         ::testing::Values(SHELL_DIALOG_CONNECT, SHELL_DIALOG_CONFIG,
                                           SHELL_DIALOG_AUTH, SHELL_DIALOG_LOGIN, SHELL_DIALOG_MIAUTH));

TEST(MenuResource, ContextMatchesTheShellTable) {
  ResourceMenuItem items[16];
  int n = win32_read_menu_resource("CONTEXT", items, 16);
  // Stops before the loop if the counts differ, which also covers the -1 returned for a menu that
  // was not found.
  ASSERT_EQ(n, context_menu_item_count);
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(items[i].command, context_menu_items[i].command) << i;
    // An item without text is null in the table but reads back as "", and EXPECT_STREQ treats
    // those two as different.
    EXPECT_STREQ(items[i].text, context_menu_items[i].text ? context_menu_items[i].text : "") << i;
  }
}

// The two readers report a missing resource differently: 0 for a dialog, where 1 is success, and
// -1 for a menu, where the result is otherwise the number of items.
TEST(MenuResource, MissingResourcesAreReportedAsMissing) {
  ResourceDialog d;
  EXPECT_EQ(win32_read_dialog_resource("NO_SUCH_DIALOG", &d), 0);
  ResourceMenuItem items[4];
  EXPECT_EQ(win32_read_menu_resource("NO_SUCH_MENU", items, 4), -1);
}

}  // namespace
