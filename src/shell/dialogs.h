#pragma once
// The logic of the dialogs CONNECT, CONFIG and AUTH over a small interface
// to their native controls. A front end builds the dialog from its table
// (resources.h), implements DialogControls over it, calls dialog_open once
// it exists and dialog_command for every button press (the close box and
// Esc are ID_CANCEL), and ends the dialog when dialog_command answers
// ID_OK or ID_CANCEL.
//
// Texts cross the interface as UTF-16; the logic converts them from and to
// the narrow texts of Config.
#include <cstdint>

#include "shell/shell_platform.h"

struct DialogControls {
  virtual ~DialogControls() {}
  virtual void set_caption(const char16_t* text) = 0;
  // Edits and the edit field of a combo box.
  virtual void set_text(int32_t id, const char16_t* text) = 0;
  // Answers the units written (at most capacity - 1; always terminated).
  virtual int32_t get_text(int32_t id, char16_t* out, int32_t capacity) = 0;
  // Check boxes and radio buttons: 1 ticked or selected, 0 not.
  virtual void set_check(int32_t id, int32_t checked) = 0;
  virtual int32_t get_check(int32_t id) = 0;
  // Combo boxes: append an item; select an item (-1 = none); the selected
  // item's index or -1.
  virtual void combo_add(int32_t id, const char16_t* text) = 0;
  virtual void combo_select(int32_t id, int32_t index) = 0;
  virtual int32_t combo_selection(int32_t id) = 0;
  // A message box owned by the dialog, with the error icon and an OK
  // button; returns when it is dismissed.
  virtual void message_box(const char16_t* text, const char16_t* caption) = 0;
  // Enables (1) or disables (0) a control; a front end without the means
  // leaves it as it is.
  virtual void set_enabled(int32_t id, int32_t enabled) {
    (void)id;
    (void)enabled;
  }
  // A message box owned by the dialog with the error icon, the text, and
  // below it `url` as selectable text with a copy button (コピー, which puts
  // the address on the clipboard and leaves the box open) and OK; returns
  // when it is dismissed. The default shows the address in a plain box.
  virtual void address_box(const char16_t* text, const char16_t* caption, const char* url);
  // Hides (0) or shows (1) one control; a front end without the means
  // leaves it as it is.
  virtual void set_visible(int32_t id, int32_t visible) {
    (void)id;
    (void)visible;
  }
  // Puts text on the clipboard; a front end without one does nothing.
  virtual void copy_text(const char16_t* text) { (void)text; }
  // Hides (0) or shows (1) the dialog.
  virtual void set_shown(int32_t shown) = 0;
  // Places the dialog over its owner's middle (center_on_parent_origin),
  // in the topmost band, without resizing or activating it.
  virtual void center_on_parent() = 0;
};

// Called once the dialog and its controls exist.
void dialog_open(int32_t dialog, DialogControls& controls);

// A command from the dialog (a button's id, or a list combo box's id when
// its selection changed; ID_CANCEL for the close box and Esc). Answers 0 to keep the dialog open, or ID_OK / ID_CANCEL to end it
// with that result.
int32_t dialog_command(int32_t dialog, DialogControls& controls, int32_t id);

// The top-left corner that puts a w x h dialog over the middle of `owner`:
// cx = (left + right) / 2, cy = (top + bottom) / 2, then (cx - w / 2,
// cy - h / 2), each division truncating toward zero.
void center_on_parent_origin(const ScreenRect& owner, int32_t width,
                             int32_t height, int32_t* x, int32_t* y);

// The PIN authorisation behind the connect dialog's 認証 button, run with
// the connect dialog as owner (it hides and shows it around the AUTH
// dialog and owns its message boxes). Fills or clears the token pair and
// the name in Config; answers 1 when a new pair is there.
typedef int (*DialogAuthoriseFn)(DialogControls& connect_dialog);
void set_dialog_authorise(DialogAuthoriseFn authorise);

// The PIN (or a Mastodon authorisation code) typed into the last AUTH
// dialog that ended with OK (at most 255 bytes).
const char* auth_dialog_pin();

// The LOGIN dialog: OK needs both fields. The handle and the app password
// of the last one that ended with OK, handed over once: the dialog's own
// copy of the password is wiped here (and its field emptied when it
// ended). Answers 1 when both fitted.
int login_dialog_take(char* handle, int handle_capacity, char* password, int password_capacity);

// The MIAUTH dialog shows url (selectable, with コピー) under the text
// that says whether the browser opened it; set before it runs.
void set_miauth_page(const char* url, int32_t browser_opened);

// "Quillmere < version0.32 >" as UTF-16.
const char16_t* dialog_caption();

// The address box's text (kBrowserFailedText), its copy button's label
// (kCopyButtonText) and the settings dialog's note on where the token is
// kept (kSecretsInStoreNote, kSecretsInFileNote): shell/resources.h.
