// The tray icon of the X11 front end: a StatusNotifierItem through
// libayatana-appindicator where the session has a StatusNotifierWatcher,
// else an icon in the XEmbed system tray (GtkStatusIcon). Its menu is the
// tray menu of shell/tray.h; its icon and tooltip follow the connection's
// state, looked at four times a second. While a dialog or message box is
// open the menu does not open (the click brings the dialog forward).
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/utf.h"
#include "quillmere/linux/x11_internal.h"
#include "shell/tray.h"
#include "shell/tunables.h"
#include "shell/resources.h"

namespace {

enum { ICON_SIZE = 22, TIP_UNITS = 320 };

AppIndicator* indicator = nullptr;
GtkStatusIcon* status_icon = nullptr;
GtkWidget* menu = nullptr;
GtkWidget* follow_item = nullptr;
GtkWidget* frame_item = nullptr;
GtkWidget* items[16];
int item_count = 0;
GdkPixbuf* pixbufs[TRAY_ICON_COUNT];
char icon_dir[256] = "";
int32_t shown_icon = -1;
char16_t shown_tip[TIP_UNITS];
int32_t shown_modal = -1;
guint poll_source = 0;
int updating = 0;  // check marks being set: not a choice of the user

GdkPixbuf* make_pixbuf(int32_t icon) {
  uint32_t argb[ICON_SIZE * ICON_SIZE];
  tray_icon_pixels(icon, ICON_SIZE, argb);
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, ICON_SIZE, ICON_SIZE);
  if (!p) return nullptr;
  guchar* rows = gdk_pixbuf_get_pixels(p);
  const int stride = gdk_pixbuf_get_rowstride(p);
  for (int y = 0; y < ICON_SIZE; ++y) {
    for (int x = 0; x < ICON_SIZE; ++x) {
      const uint32_t v = argb[y * ICON_SIZE + x];
      const uint32_t a = v >> 24;
      guchar* q = rows + y * stride + x * 4;
      for (int c = 0; c < 3; ++c) {
        const uint32_t premultiplied = (v >> (16 - 8 * c)) & 0xFF;
        q[c] = static_cast<guchar>(a ? (premultiplied * 255 + a / 2) / a : 0);
      }
      q[3] = static_cast<guchar>(a);
    }
  }
  return p;
}

// The session's StatusNotifierWatcher, asked without starting a bus.
int watcher_present() {
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !address[0]) return 0;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 0;
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (r) {
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
  }
  g_object_unref(bus);
  return owned ? 1 : 0;
}

void on_item(GtkMenuItem*, gpointer id) {
  if (updating) return;
  if (x11_modal_open()) {
    x11_present_modal();
    return;
  }
  tray_command(GPOINTER_TO_INT(id));
}

void set_checks() {
  updating = 1;
  if (follow_item)
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(follow_item), tray_item_checked(CMD_FOLLOW) ? TRUE : FALSE);
  if (frame_item)
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(frame_item),
                                   tray_item_checked(CMD_SHOW_FRAME) ? TRUE : FALSE);
  updating = 0;
}

GtkWidget* build_menu() {
  GtkWidget* m = gtk_menu_new();
  item_count = 0;
  for (int i = 0; i < tray_menu_item_count; ++i) {
    const MenuItem& t = tray_menu_items[i];
    GtkWidget* item;
    if (t.command == 0) {
      item = gtk_separator_menu_item_new();
    } else if (t.command == CMD_FOLLOW || t.command == CMD_SHOW_FRAME) {
      item = gtk_check_menu_item_new_with_label(t.text);
      (t.command == CMD_FOLLOW ? follow_item : frame_item) = item;
    } else {
      item = gtk_menu_item_new_with_label(t.text);
    }
    if (t.command) {
      g_signal_connect(item, "activate", G_CALLBACK(on_item), GINT_TO_POINTER(t.command));
      if (item_count < 16) items[item_count++] = item;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(m), item);
  }
  gtk_widget_show_all(m);
  g_object_ref_sink(m);
  return m;
}

// A press on the XEmbed icon, either button.
void pop_up(guint button, guint32 time) {
  if (x11_modal_open()) {
    x11_present_modal();
    return;
  }
  set_checks();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, status_icon, button,
                 time);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void on_activate(GtkStatusIcon*, gpointer) { pop_up(1, gtk_get_current_event_time()); }
void on_popup(GtkStatusIcon*, guint button, guint time, gpointer) { pop_up(button, time); }

gboolean poll(gpointer) {
  const int32_t icon = tray_state();
  // Zeroed whole: the comparison below reads past the text's end, and
  // stack leftovers there would count as a change (a tooltip set again,
  // with GTK's pointer query and a server grab, every poll).
  char16_t tip[TIP_UNITS] = {};
  tray_tooltip(tip, TIP_UNITS);
  const int32_t modal = x11_modal_open() ? 1 : 0;
  const bool tip_changed = memcmp(tip, shown_tip, sizeof tip) != 0;
  if (icon != shown_icon || tip_changed) {
    char tip8[TIP_UNITS * 3];
    utf16_to_utf8(tip, tip8, sizeof tip8);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon) {
      if (icon != shown_icon && pixbufs[icon]) gtk_status_icon_set_from_pixbuf(status_icon, pixbufs[icon]);
      gtk_status_icon_set_tooltip_text(status_icon, tip8);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (indicator) {
      app_indicator_set_icon_full(indicator, tray_icon_name(icon), tip8);
      app_indicator_set_title(indicator, tip8);
    }
    shown_icon = icon;
    memcpy(shown_tip, tip, sizeof tip);
  }
  if (indicator) {
    // The host shows the menu itself: while a dialog is open its items do
    // nothing but bring the dialog forward, and their check marks follow.
    set_checks();
    if (modal != shown_modal)
      for (int i = 0; i < item_count; ++i) gtk_widget_set_sensitive(items[i], modal ? FALSE : TRUE);
  }
  shown_modal = modal;
  return G_SOURCE_CONTINUE;
}

// The icons as files, for the indicator's icon theme path.
int write_icon_files() {
  snprintf(icon_dir, sizeof icon_dir, "%s/quillmere-icons-XXXXXX", g_get_tmp_dir());
  if (!g_mkdtemp(icon_dir)) {
    icon_dir[0] = 0;
    return 0;
  }
  for (int32_t i = 0; i < TRAY_ICON_COUNT; ++i) {
    char path[512];
    snprintf(path, sizeof path, "%s/%s.png", icon_dir, tray_icon_name(i));
    if (!pixbufs[i] || !gdk_pixbuf_save(pixbufs[i], path, "png", nullptr, nullptr)) return 0;
  }
  return 1;
}

void remove_icon_files() {
  if (!icon_dir[0]) return;
  for (int32_t i = 0; i < TRAY_ICON_COUNT; ++i) {
    char path[512];
    snprintf(path, sizeof path, "%s/%s.png", icon_dir, tray_icon_name(i));
    unlink(path);
  }
  rmdir(icon_dir);
  icon_dir[0] = 0;
}

}  // namespace

void x11_tray_start() {
  if (menu) return;
  for (int32_t i = 0; i < TRAY_ICON_COUNT; ++i) pixbufs[i] = make_pixbuf(i);
  menu = build_menu();
  shown_icon = -1;
  memset(shown_tip, 0, sizeof shown_tip);
  shown_modal = -1;
  if (watcher_present() && write_icon_files()) {
    indicator = app_indicator_new_with_path("quillmere", tray_icon_name(TRAY_ICON_IDLE),
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  } else {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    status_icon = gtk_status_icon_new_from_pixbuf(pixbufs[TRAY_ICON_IDLE]);
    gtk_status_icon_set_title(status_icon, program_name);
    gtk_status_icon_set_name(status_icon, "quillmere");
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(status_icon, "activate", G_CALLBACK(on_activate), nullptr);
    g_signal_connect(status_icon, "popup-menu", G_CALLBACK(on_popup), nullptr);
  }
  poll(nullptr);
  poll_source = g_timeout_add(TRAY_POLL_MS, poll, nullptr);
}

void x11_tray_end() {
  if (poll_source) g_source_remove(poll_source);
  poll_source = 0;
  if (indicator) g_object_unref(indicator);
  indicator = nullptr;
  if (status_icon) g_object_unref(status_icon);
  status_icon = nullptr;
  if (menu) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
  menu = nullptr;
  follow_item = frame_item = nullptr;
  item_count = 0;
  for (GdkPixbuf*& p : pixbufs) {
    if (p) g_object_unref(p);
    p = nullptr;
  }
  remove_icon_files();
}
