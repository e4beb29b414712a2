// The モデレーション window (GTK): the recent posts, newest first, with
// their time, state, author and source; show, hide, block the author and
// add an NG word; approval mode and the delay. A normal window: the overlay
// goes on while it is open.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/utf.h"
#include "core/display_state.h"
#include "moderation/queue.h"
#include "quillmere/linux/x11_internal.h"
#include "settings/config.h"
#include "shell/moderation_control.h"
#include "shell/resources.h"
#include "shell/tunables.h"

namespace {

// Column numbers of the list store. The order is relied on twice: the store's types are listed in
// it, and the view shows the columns before COL_ID, so a new visible column goes before COL_ID and
// needs a type and a title at the same place.
enum Column { COL_TIME, COL_STATE, COL_AUTHOR, COL_SOURCE, COL_TEXT, COL_ID, COL_COUNT };

// Null while no window is open; x11_open_moderation decides by it whether to build one or raise
// the one there is.
GtkWidget* window = nullptr;
// Borrowed: the view holds the only lasting reference, so the store ends with the view.
GtkListStore* store = nullptr;
GtkWidget* view = nullptr;
GtkWidget* word_entry = nullptr;
guint refresh_timer = 0;
// The newest post's id and the state sum at the last fill; refill compares both to tell whether
// the rows are out of date.
uint32_t listed_newest = 0;
uint32_t listed_states = 0xFFFFFFFFu;  // nothing listed yet

// A sum of the states, so that a changed state refreshes the list too
// (unsigned: it wraps, as a hash does).
uint32_t state_sum() {
  // Each step multiplies by 7, so the order counts as well as the values: states 1, 2 give 1 * 7 +
  // 2 = 9, while 2, 1 give 15. An empty queue gives 0.
  uint32_t sum = 0;
  for (int i = 0; i < moderation_recent_count(); i++)
    sum = sum * 7u + static_cast<uint32_t>(moderation_recent_at(i)->state);
  return sum;
}

// The id comes from the hidden COL_ID of the selected row; 0 stands for no selection.
uint32_t selected_id() {
  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
  GtkTreeModel* model = nullptr;
  GtkTreeIter it;
  if (!gtk_tree_selection_get_selected(sel, &model, &it)) return 0;
  guint id = 0;
  gtk_tree_model_get(model, &it, COL_ID, &id, -1);
  return id;
}

// Rebuilds the rows only when the newest id or the state sum has changed, so an idle timer tick
// leaves the list and its selection alone. Needs view and store to exist.
void refill() {
  const uint32_t keep = selected_id();
  // Held until the function returns, as the posts are read through pointers into the queue row by
  // row.
  DisplayLockHold hold;
  const RecentPost* newest = moderation_recent_at(0);
  const uint32_t sum = state_sum();
  if ((newest ? newest->id : 0) == listed_newest && sum == listed_states) return;
  listed_newest = newest ? newest->id : 0;
  listed_states = sum;
  // Clearing drops the selection too, which is why its id was read first; the loop selects that
  // post again if it is still listed.
  gtk_list_store_clear(store);
  for (int i = 0; i < moderation_recent_count(); i++) {
    const RecentPost* p = moderation_recent_at(i);
    // Clock time from the post's UTC stamp, in local time.
    const time_t t = static_cast<time_t>((p->arrival_utc - 116444736000000000ull) / 10000000ull);
    struct tm local;
    localtime_r(&t, &local);
    char when[16];
    strftime(when, sizeof when, "%H:%M:%S", &local);
    // A UTF-16 unit takes at most 3 bytes in UTF-8 (a surrogate pair takes 4 for its two units),
    // plus one byte for the terminator.
    char text[TWEET_TEXT_UNITS * 3 + 1];
    utf16_to_utf8(p->text, text, sizeof text);
    GtkTreeIter it;
    gtk_list_store_append(store, &it);
    // The store copies the strings, so the buffers on the stack may be reused for the next row.
    // The id is cast to match G_TYPE_UINT, as variable arguments are not converted.
    gtk_list_store_set(store, &it, COL_TIME, when, COL_STATE, moderation_state_text(p->state, p->by_rule), COL_AUTHOR,
                       p->author, COL_SOURCE, p->source ? p->source : "", COL_TEXT, text, COL_ID,
                       static_cast<guint>(p->id), -1);
    if (p->id == keep)
      gtk_tree_selection_select_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &it);
  }
}

gboolean on_refresh(gpointer) {
  refill();
  return G_SOURCE_CONTINUE;
}

// Common path of the buttons and keys: f gets the selected post's id and is not called without a
// selection. Refilling at once shows the new state without waiting for the timer.
void act(int (*f)(uint32_t)) {
  const uint32_t id = selected_id();
  if (id) f(id);
  refill();
}

void on_show(GtkButton*, gpointer) { act(shell_moderation_show); }
void on_hide(GtkButton*, gpointer) { act(shell_moderation_hide); }
void on_block(GtkButton*, gpointer) { act(shell_moderation_block_author); }

void on_add_word(GtkButton*, gpointer) {
  const char* word = gtk_entry_get_text(GTK_ENTRY(word_entry));
  // The entry is emptied only when the word was accepted; otherwise it stays there to be edited.
  if (word && word[0] && shell_moderation_add_word(word)) gtk_entry_set_text(GTK_ENTRY(word_entry), "");
}

void on_approval(GtkToggleButton* b, gpointer) {
  config.moderation_approval = gtk_toggle_button_get_active(b) ? 1 : 0;
  // Both modes are set in one call, so each handler passes the other's current value from config.
  // The delay is kept in seconds and passed in milliseconds: 5 becomes 5000.
  moderation_set_modes(config.moderation_approval, config.moderation_delay * 1000);
}

void on_delay(GtkSpinButton* s, gpointer) {
  config.moderation_delay = gtk_spin_button_get_value_as_int(s);
  moderation_set_modes(config.moderation_approval, config.moderation_delay * 1000);
}

// S show, H hide, B block: keys of the list.
gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer) {
  // The window sees keys before its focused child, so without this test an s, h or b typed into a
  // word would act on a post instead.
  if (gtk_widget_has_focus(word_entry)) return FALSE;
  switch (e->keyval) {
    case GDK_KEY_s:
      act(shell_moderation_show);
      // TRUE ends the handling here, so the letter does not also start the list's type-ahead
      // search.
      return TRUE;
    case GDK_KEY_h:
      act(shell_moderation_hide);
      return TRUE;
    case GDK_KEY_b:
      act(shell_moderation_block_author);
      return TRUE;
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer) {
  // The timer must go with the window: another tick would have refill use a destroyed view.
  if (refresh_timer) g_source_remove(refresh_timer);
  refresh_timer = 0;
  window = nullptr;
  store = nullptr;
  listed_newest = 0;
  // Converts to 0xFFFFFFFF, the starting value, so that the next window's empty store is filled
  // even if the queue has not changed.
  listed_states = -1;
}

GtkWidget* button(const char* label, GCallback f) {
  GtkWidget* b = gtk_button_new_with_label(label);
  g_signal_connect(b, "clicked", f, nullptr);
  return b;
}

}  // namespace

void x11_open_moderation() {
  if (window) {
    gtk_window_present(GTK_WINDOW(window));
    return;
  }
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), moderation_window_title);
  gtk_window_set_default_size(GTK_WINDOW(window), 720, 420);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  gtk_container_add(GTK_CONTAINER(window), box);

  // One type for each Column, in the same order: five strings, then the id.
  store = gtk_list_store_new(COL_COUNT, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                             G_TYPE_STRING, G_TYPE_UINT);
  view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  // The view has taken its own reference; dropping ours leaves it the owner.
  g_object_unref(store);
  // c serves as both title index and store column. The id gets no column of its own, and the
  // second limit keeps the loop inside the titles.
  for (int c = 0; c < COL_ID && c < moderation_column_count; c++) {
    GtkCellRenderer* r = gtk_cell_renderer_text_new();
    GtkTreeViewColumn* col = gtk_tree_view_column_new_with_attributes(moderation_column_titles[c], r, "text", c, nullptr);
    gtk_tree_view_column_set_resizable(col, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), col);
  }
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);

  GtkWidget* actions = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(actions), button(moderation_show_text, G_CALLBACK(on_show)), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(actions), button(moderation_hide_text, G_CALLBACK(on_hide)), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(actions), button(moderation_block_text, G_CALLBACK(on_block)), FALSE, FALSE, 0);
  word_entry = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(word_entry), moderation_word_hint);
  gtk_box_pack_start(GTK_BOX(actions), word_entry, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(actions), button(moderation_add_word_text, G_CALLBACK(on_add_word)), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), actions, FALSE, FALSE, 0);

  GtkWidget* modes = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* approval = gtk_check_button_new_with_label(moderation_approval_text);
  // Set before the signal is connected, so showing the present mode does not run on_approval; the
  // delay below is done likewise.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(approval), moderation_approval() ? TRUE : FALSE);
  g_signal_connect(approval, "toggled", G_CALLBACK(on_approval), nullptr);
  gtk_box_pack_start(GTK_BOX(modes), approval, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(modes), gtk_label_new(moderation_delay_text), FALSE, FALSE, 0);
  GtkWidget* delay = gtk_spin_button_new_with_range(0, 60, 1);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(delay), config.moderation_delay);
  g_signal_connect(delay, "value-changed", G_CALLBACK(on_delay), nullptr);
  gtk_box_pack_start(GTK_BOX(modes), delay, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), modes, FALSE, FALSE, 0);

  // Filled before the window is shown, so the first view does not wait for a timer period.
  refill();
  refresh_timer = g_timeout_add(MODERATION_REFRESH_MS, on_refresh, nullptr);
  gtk_widget_show_all(window);
}
