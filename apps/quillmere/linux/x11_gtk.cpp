// The GTK parts of the X11 front end: the context menu, the dialogs
// built from the shell's tables, message boxes, and the input box.
#include <cstdio>
#include <cstring>

#include "base/utf.h"
#include "platform/glyphs.h"
#include "quillmere/linux/x11_internal.h"
#include "render/surface.h"
#include "shell/dialogs.h"
#include "shell/display.h"
#include "shell/input_box.h"
#include "shell/overlay.h"
#include "shell/resources.h"

namespace {

// ---- modal state ------------------------------------------------------------

enum { MODAL_LIMIT = 8 };
// A stack of the running dialogs, the innermost last. The pointers are borrowed: the function that
// runs a dialog pushes it before its loop and pops it before destroying it.
GtkWidget* open_dialogs[MODAL_LIMIT];
int open_dialog_count = 0;
GtkWidget* open_menu = nullptr;
GMainLoop* menu_loop = nullptr;

void push_dialog(GtkWidget* d) {
  if (open_dialog_count < MODAL_LIMIT) open_dialogs[open_dialog_count++] = d;
}

// Found by identity rather than taken from the end, and the later entries move down, so the order
// of the rest is kept. A dialog that is not listed changes nothing.
void pop_dialog(GtkWidget* d) {
  for (int i = 0; i < open_dialog_count; ++i) {
    if (open_dialogs[i] == d) {
      for (int k = i; k + 1 < open_dialog_count; ++k) open_dialogs[k] = open_dialogs[k + 1];
      --open_dialog_count;
      return;
    }
  }
}

GtkWidget* top_dialog() { return open_dialog_count ? open_dialogs[open_dialog_count - 1] : nullptr; }

// Window managers compare this time with the user's last action when a window asks for focus.
// Outside a GTK event handler there is no current event, so the time of the last X event stands
// in.
uint32_t event_time() {
  const uint32_t t = gtk_get_current_event_time();
  return t != GDK_CURRENT_TIME ? t : x11_last_event_time();
}

// The caller owns the returned reference and must drop it. Null comes back when there is no
// overlay or when its X window no longer exists.
GdkWindow* overlay_gdk_window() {
  if (!x11.overlay) return nullptr;
  return gdk_x11_window_foreign_new_for_display(x11.gdk_display, x11.overlay);
}

// In GTK 3 a provider added to a widget's own style context styles that widget and not its
// children. That is why x11_run_dialog calls this for the dialog and again for each control.
void apply_css(GtkWidget* w, const char* css) {
  GtkCssProvider* p = gtk_css_provider_new();
  gtk_css_provider_load_from_data(p, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(p),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference, so the provider lives on with the widget.
  g_object_unref(p);
}

void to_utf8(const char16_t* text, char* out, int capacity) { utf16_to_utf8(text, out, capacity); }

enum { RESPONSE_COPY = 10 };

void on_address_response(GtkDialog*, gint response, gpointer url) {
  if (response != RESPONSE_COPY) return;
  gtk_clipboard_set_text(gtk_clipboard_get_for_display(x11.gdk_display, GDK_SELECTION_CLIPBOARD),
                         static_cast<const char*>(url), -1);
}

// A message box over `parent` with the error icon and an OK button; with a
// url, the address below the text as selectable text and a copy button
// that leaves the box open. Modal: the overlay takes no input meanwhile.
void run_message_box(GtkWidget* parent, const char16_t* text, const char16_t* caption,
                     const char* url) {
  char t[1024], c[256];
  to_utf8(text, t, sizeof t);
  to_utf8(caption, c, sizeof c);
  // The text goes in as an argument to "%s", so a percent sign in it is shown and not read as a
  // format.
  GtkWidget* m = gtk_message_dialog_new(parent ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_MODAL,
                                        GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", t);
  gtk_window_set_title(GTK_WINDOW(m), c);
  gtk_window_set_keep_above(GTK_WINDOW(m), TRUE);
  // GTK 3 draws no icon of its own in a message box.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(m),
                               gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG));
  G_GNUC_END_IGNORE_DEPRECATIONS
  GtkWidget* address = nullptr;
  if (url) {
    address = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(address), url);
    gtk_editable_set_editable(GTK_EDITABLE(address), FALSE);
    gtk_entry_set_width_chars(GTK_ENTRY(address), 48);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(m))), address,
                     FALSE, FALSE, 0);
    char copy[64];
    to_utf8(kCopyButtonText, copy, sizeof copy);
    gtk_dialog_add_button(GTK_DIALOG(m), copy, RESPONSE_COPY);
    // Copied while the press is the current event: its time stamp makes
    // the clipboard ours.
    g_signal_connect(m, "response", G_CALLBACK(on_address_response), const_cast<char*>(url));
  }
  gtk_dialog_add_button(GTK_DIALOG(m), kOkLabel, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(m), GTK_RESPONSE_OK);
  // The overlay is not a GTK window, so the tie to it is made between the GDK windows. The box has
  // to be realized first, because it has no GDK window before that.
  if (!parent) {
    GdkWindow* gw = overlay_gdk_window();
    gtk_widget_realize(m);
    if (gw) {
      gdk_window_set_transient_for(gtk_widget_get_window(m), gw);
      g_object_unref(gw);
    }
  }
  // From here on x11_modal_open reports the box and x11_end_modal can cancel it.
  push_dialog(m);
  gtk_widget_show_all(m);
  if (address) {
    gtk_widget_grab_focus(address);
    gtk_editable_select_region(GTK_EDITABLE(address), 0, -1);
  }
  gtk_window_present_with_time(GTK_WINDOW(m), event_time());
  // gtk_dialog_run returns on every response, the copy button's included, so the box is run again
  // after a copy. OK, the close box and a cancel from x11_end_modal leave the loop.
  for (;;) {
    const gint r = gtk_dialog_run(GTK_DIALOG(m));
    if (r != RESPONSE_COPY || !url) break;
  }
  pop_dialog(m);
  gtk_widget_destroy(m);
}

// ---- the context menu ---------------------------------------------------------

void on_menu_item(GtkMenuItem*, gpointer id) {
  const ShellPlatform* p = shell_platform();
  if (p) p->post_command(GPOINTER_TO_INT(id));
}

// Emitted when the menu closes, whether or not an item was chosen; it ends the loop that
// x11_show_context_menu waits in.
void on_menu_done(GtkMenuShell*, gpointer) {
  if (menu_loop) g_main_loop_quit(menu_loop);
}

// ---- dialogs -----------------------------------------------------------------------

enum { CONTROL_LIMIT = 48 };

// Lets the shell's dialog logic reach GTK widgets by control id. ids, widgets and kinds are
// parallel arrays, filled from 0 to count - 1 by make_control. The object lives on the stack of
// x11_run_dialog, and signal handlers hold its address, so the dialog must be destroyed before
// that function returns.
struct GtkControls : DialogControls {
  int32_t which = 0;
  GtkWidget* dialog = nullptr;
  GtkWidget* owner = nullptr;  // a dialog, or null for the overlay
  GtkWidget* no_radio = nullptr;  // selected when neither radio button is
  int32_t ids[CONTROL_LIMIT];
  GtkWidget* widgets[CONTROL_LIMIT];
  ControlKind kinds[CONTROL_LIMIT];
  int count = 0;

  // With a repeated id the first control wins. Controls made with id -1 are not recorded, so -1
  // finds nothing.
  int find(int32_t id) const {
    for (int i = 0; i < count; ++i)
      if (ids[i] == id) return i;
    return -1;
  }

  // A combo box with a text field keeps its entry as its child; the edit kinds are entries
  // themselves. Labels, buttons and plain lists give null, which set_text and get_text test for.
  GtkEntry* entry_of(int i) {
    if (kinds[i] == CONTROL_COMBO_EDIT) return GTK_ENTRY(gtk_bin_get_child(GTK_BIN(widgets[i])));
    if (GTK_IS_ENTRY(widgets[i])) return GTK_ENTRY(widgets[i]);
    return nullptr;
  }

  void set_caption(const char16_t* text) override {
    char u[512];
    to_utf8(text, u, sizeof u);
    gtk_window_set_title(GTK_WINDOW(dialog), u);
  }

  void set_text(int32_t id, const char16_t* text) override {
    const int i = find(id);
    if (i < 0) return;
    char u[1024];
    to_utf8(text, u, sizeof u);
    if (GtkEntry* e = entry_of(i)) gtk_entry_set_text(e, u);
    else if (GTK_IS_LABEL(widgets[i])) gtk_label_set_text(GTK_LABEL(widgets[i]), u);
  }

  int32_t get_text(int32_t id, char16_t* out, int32_t capacity) override {
    // Emptied first, so the early returns below leave an empty string rather than old contents.
    if (capacity > 0) out[0] = 0;
    const int i = find(id);
    if (i < 0) return 0;
    GtkEntry* e = entry_of(i);
    if (!e) return 0;
    return utf8_to_utf16(gtk_entry_get_text(e), out, capacity);
  }

  void set_check(int32_t id, int32_t checked) override {
    const int i = find(id);
    // Check boxes and radio buttons are both toggle buttons in GTK, so one test covers them; other
    // kinds are ignored.
    if (i < 0 || !GTK_IS_TOGGLE_BUTTON(widgets[i])) return;
    if (checked) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widgets[i]), TRUE);
    } else if (kinds[i] == CONTROL_RADIO) {
      // An active GTK radio button cannot be switched off by itself: another one of its group has
      // to become active. The hidden no_radio takes that part, which leaves the visible buttons
      // clear.
      if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widgets[i])) && no_radio) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(no_radio), TRUE);
      }
    } else {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widgets[i]), FALSE);
    }
  }

  int32_t get_check(int32_t id) override {
    const int i = find(id);
    if (i < 0 || !GTK_IS_TOGGLE_BUTTON(widgets[i])) return 0;
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widgets[i])) ? 1 : 0;
  }

  // Rows are appended, so a row's index for combo_select is its place in the order of these calls,
  // from 0.
  void combo_add(int32_t id, const char16_t* text) override {
    const int i = find(id);
    if (i < 0 || !GTK_IS_COMBO_BOX_TEXT(widgets[i])) return;
    char u[1024];
    to_utf8(text, u, sizeof u);
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(widgets[i]), u);
  }

  // An index of -1 clears the selection. On a list combo box a real change emits "changed", so
  // this call comes back into dialog_command through on_combo_changed before it returns.
  void combo_select(int32_t id, int32_t index) override {
    const int i = find(id);
    if (i >= 0 && GTK_IS_COMBO_BOX(widgets[i])) gtk_combo_box_set_active(GTK_COMBO_BOX(widgets[i]), index);
  }

  // Returns -1 for an unknown control and when no row is selected, as after the user has typed
  // text of their own into an editable combo box.
  int32_t combo_selection(int32_t id) override {
    const int i = find(id);
    if (i < 0 || !GTK_IS_COMBO_BOX(widgets[i])) return -1;
    return gtk_combo_box_get_active(GTK_COMBO_BOX(widgets[i]));
  }

  void message_box(const char16_t* text, const char16_t* caption) override {
    run_message_box(dialog, text, caption, nullptr);
  }

  void address_box(const char16_t* text, const char16_t* caption, const char* url) override {
    run_message_box(dialog, text, caption, url);
  }

  void set_enabled(int32_t id, int32_t enabled) override {
    const int i = find(id);
    if (i >= 0) gtk_widget_set_sensitive(widgets[i], enabled ? TRUE : FALSE);
  }

  void set_visible(int32_t id, int32_t visible) override {
    const int i = find(id);
    if (i >= 0) gtk_widget_set_visible(widgets[i], visible ? TRUE : FALSE);
  }

  void copy_text(const char16_t* text) override {
    char u[2048];
    to_utf8(text, u, sizeof u);
    gtk_clipboard_set_text(gtk_clipboard_get_for_display(x11.gdk_display, GDK_SELECTION_CLIPBOARD), u, -1);
  }

  // A hidden dialog stays on the stack of open dialogs: x11_modal_open still counts it, while
  // x11_present_modal leaves it hidden.
  void set_shown(int32_t shown) override {
    if (shown) {
      gtk_widget_show(dialog);
      gtk_window_present_with_time(GTK_WINDOW(dialog), event_time());
    } else {
      gtk_widget_hide(dialog);
    }
  }

  // Centres over the owning dialog if there is one, otherwise over the overlay; with neither, the
  // dialog stays where it is. An owner at x 100 that is 400 wide gives left 100 and right 500.
  void center_on_parent() override {
    ScreenRect o;
    if (owner) {
      int x, y, w, h;
      gtk_window_get_position(GTK_WINDOW(owner), &x, &y);
      gtk_window_get_size(GTK_WINDOW(owner), &w, &h);
      o = ScreenRect{x, y, x + w, y + h};
    } else if (!x11_overlay_rect(&o)) {
      return;
    }
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(dialog), &w, &h);
    int32_t x, y;
    center_on_parent_origin(o, w, h, &x, &y);
    gtk_window_move(GTK_WINDOW(dialog), x, y);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  }
};

// A GTK signal handler gets one user pointer, so the control set and the id travel together in
// this struct. The links are elements of an array in x11_run_dialog and stay put while the dialog
// exists.
struct ButtonLink {
  GtkControls* controls;
  int32_t id;
};

// The common path for buttons, list selections, Escape and the close box. The dialog's logic
// decides what the id means, and the dialog ends when it answers ID_OK or ID_CANCEL; after other
// answers it stays open.
void press(GtkControls* c, int32_t id) {
  const int32_t result = dialog_command(c->which, *c, id);
  if (result == ID_OK || result == ID_CANCEL) gtk_dialog_response(GTK_DIALOG(c->dialog), result);
}

void on_button(GtkButton*, gpointer link) {
  ButtonLink* l = static_cast<ButtonLink*>(link);
  press(l->controls, l->id);
}

// A list combo box's selection changed: its id goes to the dialog's logic.
void on_combo_changed(GtkComboBox*, gpointer link) {
  ButtonLink* l = static_cast<ButtonLink*>(link);
  press(l->controls, l->id);
}

// Close box and Esc.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer controls) {
  press(static_cast<GtkControls*>(controls), ID_CANCEL);
  // TRUE stops GTK's default, which would destroy the window while x11_run_dialog is still using
  // it.
  return TRUE;
}

gboolean on_dialog_key(GtkWidget*, GdkEventKey* k, gpointer controls) {
  if (k->keyval == GDK_KEY_Escape) {
    press(static_cast<GtkControls*>(controls), ID_CANCEL);
    // The key is used up here, so GTK's own Escape binding for dialogs does not act on it as well.
    return TRUE;
  }
  return FALSE;
}

// Runs before the text goes in and refuses the insertion as a whole: pasting "12a" adds nothing,
// not "12". Text set by the program passes through here too.
void digits_only(GtkEditable* e, gchar* text, gint length, gint*, gpointer) {
  for (gint i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      g_signal_stop_emission_by_name(e, "insert-text");
      return;
    }
  }
}

struct ModalRun {
  GMainLoop* loop;
  gint response;
};

// The response is stored before the loop is told to quit, because the waiting function reads it as
// soon as the loop returns.
void on_response(GtkDialog*, gint response, gpointer run) {
  ModalRun* r = static_cast<ModalRun*>(run);
  r->response = response;
  g_main_loop_quit(r->loop);
}

// Dialog units to pixels for the template's 9-point font.
int du_x(int v) { return v * 2; }
int du_y(int v) { return v * 2; }

// A size request is only a minimum in GTK. The theme's own minimum heights and padding are cut
// down here, since a control that grew past its template size would overlap its neighbours in the
// fixed layout.
const char DIALOG_CSS[] =
    "* { font-size: 9pt; }"
    "entry { min-height: 0; padding: 0 3px; }"
    "button { min-height: 0; min-width: 0; padding: 0 2px; }"
    "combobox button, combobox entry { min-height: 0; padding-top: 0; padding-bottom: 0; }"
    "check, radio { min-height: 12px; min-width: 12px; }";

// Makes one control from its template entry, connects its signal and records it in controls. The
// widget comes back without a parent, for the caller to place. links needs a free slot for each
// button and each list with an id; radio_group carries the first radio button from one call to the
// next.
GtkWidget* make_control(const DialogControl& c, GtkControls& controls, ButtonLink* links,
                        int* link_count, GtkWidget** radio_group) {
  GtkWidget* w = nullptr;
  switch (c.kind) {
    case CONTROL_STATIC:
    case CONTROL_STATIC_CENTRE:
      w = gtk_label_new(c.text);
      gtk_label_set_xalign(GTK_LABEL(w), c.kind == CONTROL_STATIC ? 0.0f : 0.5f);
      gtk_label_set_justify(GTK_LABEL(w), c.kind == CONTROL_STATIC ? GTK_JUSTIFY_LEFT
                                                                  : GTK_JUSTIFY_CENTER);
      break;
    case CONTROL_EDIT:
    case CONTROL_EDIT_DIGITS:
    case CONTROL_EDIT_READONLY:
    case CONTROL_EDIT_PASSWORD:
      w = gtk_entry_new();
      // An entry asks for room for many characters by default. One character lets the template's
      // width decide.
      gtk_entry_set_width_chars(GTK_ENTRY(w), 1);
      gtk_entry_set_activates_default(GTK_ENTRY(w), TRUE);
      if (c.kind == CONTROL_EDIT_PASSWORD) {
        // Shown as bullets; no input method, no copying out of it.
        gtk_entry_set_visibility(GTK_ENTRY(w), FALSE);
        gtk_entry_set_input_purpose(GTK_ENTRY(w), GTK_INPUT_PURPOSE_PASSWORD);
      }
      if (c.kind == CONTROL_EDIT_READONLY) gtk_editable_set_editable(GTK_EDITABLE(w), FALSE);
      if (c.kind == CONTROL_EDIT_DIGITS) g_signal_connect(w, "insert-text", G_CALLBACK(digits_only), nullptr);
      break;
    case CONTROL_COMBO_EDIT:
      w = gtk_combo_box_text_new_with_entry();
      gtk_entry_set_activates_default(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(w))), TRUE);
      gtk_entry_set_width_chars(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(w))), 1);
      break;
    case CONTROL_COMBO_LIST:
      w = gtk_combo_box_text_new();
      break;
    case CONTROL_BUTTON_DEFAULT:
    case CONTROL_BUTTON:
      w = gtk_button_new_with_label(c.text);
      break;
    case CONTROL_CHECK:
      w = gtk_check_button_new_with_label(c.text);
      break;
    case CONTROL_RADIO:
      // The first radio button starts the group and the later ones join it, so a dialog has one
      // group. GTK makes the first button of a group active at the start.
      w = *radio_group ? gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(*radio_group), c.text)
                       : gtk_radio_button_new_with_label(nullptr, c.text);
      if (!*radio_group) *radio_group = w;
      break;
  }
  if (c.kind == CONTROL_BUTTON || c.kind == CONTROL_BUTTON_DEFAULT) {
    ButtonLink* l = &links[(*link_count)++];
    l->controls = &controls;
    l->id = c.id;
    g_signal_connect(w, "clicked", G_CALLBACK(on_button), l);
  }
  // Choosing a row acts like pressing a button with the list's id. A list with id -1 could not be
  // told apart by the logic, so it is not connected.
  if (c.kind == CONTROL_COMBO_LIST && c.id != -1) {
    ButtonLink* l = &links[(*link_count)++];
    l->controls = &controls;
    l->id = c.id;
    g_signal_connect(w, "changed", G_CALLBACK(on_combo_changed), l);
  }
  // A combo box's height is its closed height; the list drops below.
  const int height = (c.kind == CONTROL_COMBO_EDIT || c.kind == CONTROL_COMBO_LIST) ? 13 : c.height;
  // A closed combo box of 13 units becomes 26 pixels high; a control 100 units wide becomes 200
  // pixels.
  gtk_widget_set_size_request(w, du_x(c.width), du_y(height));
  // Controls with id -1, such as fixed labels, are shown but cannot be reached through
  // GtkControls.
  if (controls.count < CONTROL_LIMIT && c.id != -1) {
    controls.ids[controls.count] = c.id;
    controls.widgets[controls.count] = w;
    controls.kinds[controls.count] = c.kind;
    ++controls.count;
  }
  return w;
}

}  // namespace

int x11_modal_open() { return open_dialog_count > 0 || open_menu != nullptr; }

void x11_present_modal() {
  GtkWidget* d = top_dialog();
  // Presenting a hidden window would show it again, so a dialog that was hidden by set_shown is
  // left alone.
  if (d && gtk_widget_get_visible(d)) gtk_window_present_with_time(GTK_WINDOW(d), event_time());
}

// Asks the menu and the dialogs to close, the innermost dialog first. The responses only make the
// nested loops quit; each dialog leaves the stack later, when its own function resumes, so the
// indexes hold during this loop. The dialog logic is not asked: the response goes past
// dialog_command.
void x11_end_modal() {
  if (open_menu) gtk_menu_shell_cancel(GTK_MENU_SHELL(open_menu));
  for (int i = open_dialog_count - 1; i >= 0; --i) {
    gtk_dialog_response(GTK_DIALOG(open_dialogs[i]), ID_CANCEL);
  }
}

// Blocks in a loop of its own until the menu closes, and returns 1 whether or not something was
// chosen; a choice arrives through post_command. Without an overlay, or with a menu already open,
// it returns 0 at once.
int x11_show_context_menu(int32_t x, int32_t y, int32_t follow_checked) {
  if (!x11.overlay || open_menu) return 0;
  GtkWidget* menu = gtk_menu_new();
  for (int i = 0; i < context_menu_item_count; ++i) {
    const MenuItem& m = context_menu_items[i];
    GtkWidget* item;
    if (m.command == 0) {
      item = gtk_separator_menu_item_new();
    } else if (m.command == CMD_FOLLOW) {
      item = gtk_check_menu_item_new_with_label(m.text);
      // Setting the tick emits "activate", so it is done before the handler is connected below.
      // The other way round, opening the menu would post CMD_FOLLOW.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), follow_checked ? TRUE : FALSE);
    } else {
      item = gtk_menu_item_new_with_label(m.text);
    }
    if (m.command) g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), GINT_TO_POINTER(m.command));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);

  // GTK places and grabs the popup from a button press of its own: one made
  // for the overlay's press, with the server's time stamp of that press.
  GdkEvent* ev = gdk_event_new(GDK_BUTTON_PRESS);
  GdkWindow* gw = overlay_gdk_window();
  ev->button.window = gw;  // the event owns this reference now
  ev->button.send_event = TRUE;
  ev->button.time = x11_last_event_time();
  ev->button.x_root = x;
  ev->button.y_root = y;
  int wx = 0, wy = 0;
  // The event also needs its position within the window: a press at x 500 on an overlay that
  // starts at 420 is at 80.
  if (gw) gdk_window_get_origin(gw, &wx, &wy);
  ev->button.x = x - wx;
  ev->button.y = y - wy;
  ev->button.button = 3;
  GdkSeat* seat = gdk_display_get_default_seat(x11.gdk_display);
  // GTK takes the device to grab for the menu from the event.
  if (seat) gdk_event_set_device(ev, gdk_seat_get_pointer(seat));

  // Both are set before the popup, so that a "deactivate" during it finds the loop and
  // x11_modal_open already counts the menu.
  open_menu = menu;
  menu_loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_menu_done), nullptr);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), ev);
  gdk_event_free(ev);
  // If the popup could not be shown, for instance because the grab was refused, no "deactivate"
  // would come and the loop would not end.
  if (gtk_widget_get_visible(menu)) g_main_loop_run(menu_loop);
  g_main_loop_unref(menu_loop);
  menu_loop = nullptr;
  open_menu = nullptr;
  gtk_widget_destroy(menu);
  return 1;
}

// Builds a dialog from its template, lets dialog_open set it up and waits in a nested main loop,
// where timers and other events go on being served. Returns ID_OK or ID_CANCEL; an unknown dialog
// counts as cancelled.
int32_t x11_run_dialog(int32_t which) {
  const DialogTemplate* t = dialog_template(which);
  if (!t) return ID_CANCEL;
  GtkControls controls;
  controls.which = which;
  // These three are opened from another dialog and are placed over it. The owner is looked up
  // before this dialog is pushed, so it cannot find itself. If no dialog is open, the overlay
  // takes its place.
  controls.owner = which == SHELL_DIALOG_AUTH || which == SHELL_DIALOG_LOGIN || which == SHELL_DIALOG_MIAUTH
                       ? top_dialog()
                       : nullptr;

  GtkWidget* d = gtk_dialog_new();
  controls.dialog = d;
  gtk_window_set_title(GTK_WINDOW(d), t->caption);
  gtk_window_set_resizable(GTK_WINDOW(d), FALSE);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(d), TRUE);
  if (controls.owner) gtk_window_set_transient_for(GTK_WINDOW(d), GTK_WINDOW(controls.owner));
  apply_css(d, DIALOG_CSS);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_widget_set_size_request(fixed, du_x(t->width), du_y(t->height));
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(d))), fixed, TRUE, TRUE, 0);

  // A control uses at most one link, so the array is sized by the same limit as the controls.
  ButtonLink links[CONTROL_LIMIT];
  int link_count = 0;
  GtkWidget* radio_group = nullptr;
  GtkWidget* default_button = nullptr;
  GtkWidget* first_input = nullptr;
  GtkWidget* first_readonly = nullptr;  // a dialog without inputs: its text, selected
  for (int i = 0; i < t->control_count; ++i) {
    const DialogControl& c = t->controls[i];
    GtkWidget* w = make_control(c, controls, links, &link_count, &radio_group);
    apply_css(w, DIALOG_CSS);
    gtk_fixed_put(GTK_FIXED(fixed), w, du_x(c.x), du_y(c.y));
    if (c.kind == CONTROL_BUTTON_DEFAULT) default_button = w;
    if (!first_input && (c.kind == CONTROL_EDIT || c.kind == CONTROL_EDIT_DIGITS ||
                         c.kind == CONTROL_EDIT_PASSWORD || c.kind == CONTROL_COMBO_EDIT)) {
      // The focus belongs to the text field inside the combo box, not to the box around it.
      first_input = c.kind == CONTROL_COMBO_EDIT ? gtk_bin_get_child(GTK_BIN(w)) : w;
    }
    if (!first_readonly && c.kind == CONTROL_EDIT_READONLY) first_readonly = w;
  }
  if (radio_group) {
    // Not shown: selected when neither of the visible buttons is to be.
    controls.no_radio = gtk_radio_button_new_from_widget(GTK_RADIO_BUTTON(radio_group));
    // This button is put in no container, so nothing else would own it. The reference taken here
    // is dropped after the dialog has been destroyed.
    g_object_ref_sink(controls.no_radio);
  }
  g_signal_connect(d, "delete-event", G_CALLBACK(on_delete), &controls);
  g_signal_connect(d, "key-press-event", G_CALLBACK(on_dialog_key), &controls);
  // Shown before dialog_open runs: showing everything afterwards would bring back controls that
  // the logic had hidden with set_visible. It also creates the GDK window needed just below.
  gtk_widget_show_all(d);
  if (!controls.owner) {
    GdkWindow* gw = overlay_gdk_window();
    if (gw) {
      gdk_window_set_transient_for(gtk_widget_get_window(d), gw);
      g_object_unref(gw);
    }
  }
  // A default button has to be inside its window already. Enter in an entry then presses it,
  // because the entries were made to activate the default.
  if (default_button) {
    gtk_widget_set_can_default(default_button, TRUE);
    gtk_widget_grab_default(default_button);
  }
  // By now the controls are made, recorded and connected, so the logic can reach them by id, and a
  // list it selects from reports the change straight away.
  dialog_open(which, controls);
  if (first_input) {
    gtk_widget_grab_focus(first_input);
  } else if (first_readonly) {
    // As the address box: the address selected, ready to be copied.
    gtk_widget_grab_focus(first_readonly);
    gtk_editable_select_region(GTK_EDITABLE(first_readonly), 0, -1);
  }
  gtk_window_present_with_time(GTK_WINDOW(d), event_time());

  // A loop of our own rather than gtk_dialog_run, which ends when the
  // dialog is hidden (as the connect dialog is around the AUTH dialog).
  ModalRun run = {g_main_loop_new(nullptr, FALSE), GTK_RESPONSE_NONE};
  g_signal_connect(d, "response", G_CALLBACK(on_response), &run);
  push_dialog(d);
  g_main_loop_run(run.loop);
  pop_dialog(d);
  g_main_loop_unref(run.loop);
  const gint response = run.response;
  // Destroyed while controls, links and run still exist, since the signal handlers hold their
  // addresses.
  gtk_widget_destroy(d);
  if (controls.no_radio) g_object_unref(controls.no_radio);
  // Everything other than ID_OK, including GTK's own codes for a closed window, counts as
  // cancelled.
  return response == ID_OK ? ID_OK : ID_CANCEL;
}

// ---- the progress window of an exchange -------------------------------------------

namespace {

// Lives on the stack of x11_run_progress, so the timer that points to it must be gone before that
// function returns.
struct ProgressPoll {
  GtkWidget* dialog;
  int (*done)(void* data);
  void* data;
};

// The close box and Escape are Cancel; the window stays until its loop ends.
gboolean on_progress_delete(GtkWidget* d, GdkEvent*, gpointer) {
  gtk_dialog_response(GTK_DIALOG(d), ID_CANCEL);
  return TRUE;
}

// Runs on the main thread every 50 ms or so. When the work is done it closes the dialog with ID_OK
// and removes its own timer by the return value.
gboolean poll_progress(gpointer p) {
  ProgressPoll* poll = static_cast<ProgressPoll*>(p);
  if (!poll->done(poll->data)) return G_SOURCE_CONTINUE;
  gtk_dialog_response(GTK_DIALOG(poll->dialog), ID_OK);
  return G_SOURCE_REMOVE;
}

}  // namespace

// Waits for done to answer nonzero, with a window that offers Cancel. Returns 1 when it finished
// and 0 when the user cancelled. Cancelling ends the wait and nothing more: the work behind data
// is not stopped here.
int x11_run_progress(const char16_t* text, int (*done)(void* data), void* data) {
  // Work that has already finished shows no window at all.
  if (done(data)) return 1;
  char t[512];
  to_utf8(text, t, sizeof t);
  GtkWidget* owner = top_dialog();
  GtkWidget* d = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(d), kAuthDialogCaption);
  gtk_window_set_resizable(GTK_WINDOW(d), FALSE);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(d), TRUE);
  if (owner) gtk_window_set_transient_for(GTK_WINDOW(d), GTK_WINDOW(owner));
  apply_css(d, DIALOG_CSS);
  GtkWidget* label = gtk_label_new(t);
  gtk_widget_set_margin_start(label, 16);
  gtk_widget_set_margin_end(label, 16);
  gtk_widget_set_margin_top(label, 12);
  gtk_widget_set_margin_bottom(label, 8);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(d))), label, TRUE, TRUE, 0);
  gtk_dialog_add_button(GTK_DIALOG(d), kCancelLabel, ID_CANCEL);
  ModalRun run = {g_main_loop_new(nullptr, FALSE), GTK_RESPONSE_NONE};
  g_signal_connect(d, "response", G_CALLBACK(on_response), &run);
  g_signal_connect(d, "delete-event", G_CALLBACK(on_progress_delete), nullptr);
  ProgressPoll poll = {d, done, data};
  guint timer = g_timeout_add(50, poll_progress, &poll);
  gtk_widget_show_all(d);
  gtk_window_present_with_time(GTK_WINDOW(d), event_time());
  push_dialog(d);
  g_main_loop_run(run.loop);
  pop_dialog(d);
  g_main_loop_unref(run.loop);
  // After ID_OK the timer has removed itself, and removing it again would be an error. After a
  // cancel it is still running and would use poll once this function has returned.
  if (run.response != ID_OK) g_source_remove(timer);
  gtk_widget_destroy(d);
  // done is asked once more, so it must go on answering nonzero after it has finished.
  return run.response == ID_OK && done(data);
}

// ---- the input box -----------------------------------------------------------------

namespace {

// The window, its entry and the style provider are made and dropped together. Null means there is
// no input box, and the functions below then do nothing or return empty text.
GtkWidget* input_window = nullptr;
GtkWidget* input_entry = nullptr;
GtkCssProvider* input_css = nullptr;
// Nonzero while the input method shows text that is not yet committed to the entry.
int composing = 0;
char input_font_face[FONT_FACE_BYTES] = "";
int32_t input_font_px = 0;

// Sees a key before the entry does. The keypad's Enter and Delete count as the main ones, and
// other keys go to the shell as INPUT_KEY_OTHER with the Ctrl and Shift state.
gboolean on_input_key(GtkWidget*, GdkEventKey* k, gpointer) {
  const bool enter = k->keyval == GDK_KEY_Return || k->keyval == GDK_KEY_KP_Enter;
  // An open composition takes its own Enter.
  if (enter && composing) return FALSE;
  InputKey key = INPUT_KEY_OTHER;
  if (enter) key = INPUT_KEY_ENTER;
  if (k->keyval == GDK_KEY_BackSpace) key = INPUT_KEY_BACK;
  if (k->keyval == GDK_KEY_Delete || k->keyval == GDK_KEY_KP_Delete) key = INPUT_KEY_DELETE;
  const int ctrl = (k->state & GDK_CONTROL_MASK) ? 1 : 0;
  const int shift = (k->state & GDK_SHIFT_MASK) ? 1 : 0;
  // TRUE keeps the key from the entry; FALSE lets it be typed or edit the text as usual.
  return input_box_key(key, ctrl, shift) ? TRUE : FALSE;
}

void on_input_changed(GtkEditable*, gpointer) { input_box_text_changed(); }

void on_preedit(GtkEntry*, gchar* preedit, gpointer) {
  // An empty preedit string means that the composition has ended, by commit or by cancel.
  composing = preedit && preedit[0];
  if (composing) input_box_composing();
}

}  // namespace

// Writes text so that it can stand between double quotes in CSS: a"b becomes a\"b. Bytes of 0x80
// and above pass unchanged, so UTF-8 survives. Returns 0 when it does not fit; out then holds the
// part that did, ended by a zero and without half an escape.
int css_string_body(const char* text, char* out, int capacity) {
  if (capacity <= 0) return 0;
  int n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    char esc[8];
    int len;
    if (*p == '"' || *p == '\\') {
      esc[0] = '\\';
      esc[1] = static_cast<char>(*p);
      len = 2;
    } else if (*p < 0x20 || *p == 0x7f) {
      // The space ends the hex digits. Without it, a line end followed by "b" would give "\ab",
      // which CSS reads as one character, 0xab.
      len = snprintf(esc, sizeof esc, "\\%x ", *p);  // a CSS escape: "\a " is a line end
    } else {
      esc[0] = static_cast<char>(*p);
      len = 1;
    }
    // One byte is kept for the closing zero: with a capacity of 4 and 2 bytes written, one more
    // byte fits and a two-byte escape does not.
    if (n + len >= capacity) {
      out[n] = 0;
      return 0;
    }
    memcpy(out + n, esc, static_cast<size_t>(len));
    n += len;
  }
  out[n] = 0;
  return 1;
}

namespace {

// Loading replaces the provider's earlier rules, so the entry takes the new look at once. Before
// the box exists this does nothing; x11_create_input_box calls it again with whatever font was set
// by then.
void update_input_css() {
  if (!input_css) return;
  char css[1024];
  input_box_css(input_font_face, input_font_px, css, sizeof css);
  gtk_css_provider_load_from_data(input_css, css, -1, nullptr);
}

}  // namespace

void input_box_css(const char* face_name, int32_t px, char* css, int capacity) {
  // The face name comes from the settings file: it is a CSS string's body,
  // never CSS.
  char face[4 * FONT_FACE_BYTES + 1];
  // An escape takes at most four bytes, as in "\1f ", so the buffer holds a name of
  // FONT_FACE_BYTES bytes and the closing zero. A longer one is dropped whole, not cut.
  if (!css_string_body(face_name, face, sizeof face)) face[0] = 0;
  const int32_t* t = display_state.text_rgb;
  // The background is a grey made from the first component alone: 40 gives rgb(40,40,40). The
  // caret takes the text colour.
  const int32_t grey = display_state.back_rgb[0];
  // A size of zero or less, as before a font has been set, becomes 12 pixels.
  snprintf(css, static_cast<size_t>(capacity),
           "entry { font-family: \"%s\"; font-size: %dpx; color: rgb(%d,%d,%d);"
           " background: rgb(%d,%d,%d); caret-color: rgb(%d,%d,%d); min-height: 0;"
           " padding: 0 2px; border: none; border-radius: 0; box-shadow: none; }",
           face, px > 0 ? px : 12, t[0], t[1], t[2], grey, grey, grey, t[0], t[1], t[2]);
}

// Builds the box as a window of its own, parked above the screen, and returns its X window id. The
// parent passed in is not used.
WindowRef x11_create_input_box(WindowRef) {
  input_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(input_window), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(input_window), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(input_window), TRUE);
  gtk_window_set_title(GTK_WINDOW(input_window), kInputWindowTitle);
  input_entry = gtk_entry_new();
  gtk_entry_set_has_frame(GTK_ENTRY(input_entry), FALSE);
  gtk_entry_set_width_chars(GTK_ENTRY(input_entry), 1);
  input_css = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(input_entry),
                                 GTK_STYLE_PROVIDER(input_css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  update_input_css();
  gtk_container_add(GTK_CONTAINER(input_window), input_entry);
  g_signal_connect(input_entry, "key-press-event", G_CALLBACK(on_input_key), nullptr);
  g_signal_connect(input_entry, "changed", G_CALLBACK(on_input_changed), nullptr);
  g_signal_connect(input_entry, "preedit-changed", G_CALLBACK(on_preedit), nullptr);
  // Realizing creates the X window, and showing maps it. The override-redirect flag has to be set
  // between the two, because a window manager looks at it when the window is mapped.
  gtk_widget_realize(input_window);
  // Placed exactly where the shell says, under no window manager's rule.
  gdk_window_set_override_redirect(gtk_widget_get_window(input_window), TRUE);
  gtk_window_move(GTK_WINDOW(input_window), 0, -200);
  gtk_widget_show_all(input_window);
  return static_cast<WindowRef>(GDK_WINDOW_XID(gtk_widget_get_window(input_window)));
}

// Destroying the window destroys the entry inside it, so that pointer is just cleared. The
// provider has a reference from its creation, which is dropped separately. A second call does
// nothing.
void x11_destroy_input_box() {
  if (input_window) gtk_widget_destroy(input_window);
  input_window = nullptr;
  input_entry = nullptr;
  if (input_css) g_object_unref(input_css);
  input_css = nullptr;
}

void x11_focus_input_box() {
  if (!input_window) return;
  GdkWindow* gw = gtk_widget_get_window(input_window);
  if (!gw) return;
  // This picks the entry within the window; the X request below gives the window itself the
  // keyboard. Both are needed, as a window manager does not hand focus to an override-redirect
  // window.
  gtk_widget_grab_focus(input_entry);
  Display* gd = GDK_DISPLAY_XDISPLAY(x11.gdk_display);
  // X answers with an error if the window is not viewable at that moment. Without the trap, GDK
  // would end the program for it. The request goes over GDK's own connection, which is the one the
  // trap covers.
  gdk_x11_display_error_trap_push(x11.gdk_display);
  XSetInputFocus(gd, GDK_WINDOW_XID(gw), RevertToParent, CurrentTime);
  XFlush(gd);
  gdk_x11_display_error_trap_pop_ignored(x11.gdk_display);
}

void x11_move_input_box(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!input_window) return;
  // GTK does not accept a window width below 1.
  if (w < 1) w = 1;
  // The box stays mapped when collapsed. With a 24-pixel font it moves to y -224, and with no font
  // size yet to -232.
  if (h <= 0) {
    // Collapsed: kept (and able to take keys) above the screen's top edge.
    gtk_window_move(GTK_WINDOW(input_window), x, -200 - (input_font_px > 0 ? input_font_px : 32));
    gtk_window_resize(GTK_WINDOW(input_window), w, 1);
    return;
  }
  gtk_window_resize(GTK_WINDOW(input_window), w, h);
  gtk_window_move(GTK_WINDOW(input_window), x, y);
  // No window manager stacks this window, so it has to raise itself.
  gdk_window_raise(gtk_widget_get_window(input_window));
}

int32_t x11_input_box_text(char16_t* out, int32_t capacity) {
  if (capacity > 0) out[0] = 0;
  if (!input_entry) return 0;
  return utf8_to_utf16(gtk_entry_get_text(GTK_ENTRY(input_entry)), out, capacity);
}

// A text that differs from the current one emits "changed", so input_box_text_changed runs before
// this returns, just as when the user types.
void x11_set_input_box_text(const char16_t* text) {
  if (!input_entry) return;
  char u[1024];
  utf16_to_utf8(text, u, sizeof u);
  gtk_entry_set_text(GTK_ENTRY(input_entry), u);
}

// The box shows its text in the overlay's own font, as on Windows: the face
// the overlay's glyphs came from (after any stand-in for a face that is not
// installed), at the overlay's character height.
void x11_set_input_box_font(GlyphFont* font) {
  // With no font, or one that has no family name, the face from font_face() is used.
  const char* family = font ? platform_font_family(font) : "";
  snprintf(input_font_face, sizeof input_font_face, "%s", family[0] ? family : font_face());
  // The face and the size must both be stored before the style is rebuilt, since update_input_css
  // reads them.
  input_font_px = current_font_size();
  update_input_css();
}

// The colours are read from display_state at each rebuild, so rebuilding the style is enough.
void x11_input_box_colours_changed() { update_input_css(); }

// A widget has no X window until it is realized; for one that already is, that step changes
// nothing.
Window x11_gtk_xid(GtkWidget* w) {
  gtk_widget_realize(w);
  return GDK_WINDOW_XID(gtk_widget_get_window(w));
}
