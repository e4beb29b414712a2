// A StatusNotifierWatcher and host of the test's own, on the session bus
// it is started on: it takes the items that register, and prints on
// standard output, one line each time it changes, what a panel would show
// of the first one: "icon NAME", "title TEXT", "menu LABEL|LABEL|...".
// A line "click LABEL" on standard input sends that menu item the event
// a panel sends when it is clicked.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kWatcherXml[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "</interface></node>";

// The D-Bus callbacks, the timer and the input watch all run on the main loop of one thread, so
// these variables need no lock.
GDBusConnection* bus = nullptr;
std::string item_name, item_path;
// The values last printed. They start empty, so a property that is empty from the start prints no
// line until it gets a value.
std::string shown_icon, shown_title, shown_menu;
std::string menu_path;

// Prints only on a change, and flushes because standard output is buffered in blocks when it goes
// to a pipe; a waiting reader would otherwise see the line late.
void emit(const char* what, const std::string& value, std::string* shown) {
  if (value == *shown) return;
  *shown = value;
  std::printf("%s %s\n", what, value.c_str());
  std::fflush(stdout);
}

// Asks the item for one property and waits up to a second. A failed call, or a value that is
// neither a string nor an object path, gives an empty string. Object paths are let through because
// "Menu" is one.
std::string item_property(const char* name) {
  GVariant* r = g_dbus_connection_call_sync(
      bus, item_name.c_str(), item_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (!r) return "";
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  std::string out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
    out = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  g_variant_unref(r);
  return out;
}

// The labels of the menu's top level, and the id of each.
std::string menu_labels(const char* wanted, int32_t* id_of_wanted) {
  // Without a menu path there is nobody to ask, and id_of_wanted keeps the caller's value.
  if (menu_path.empty()) return "";
  // Parent 0 is the root of the menu, depth 1 stops at its direct children, and the empty name
  // list asks for all properties.
  GVariant* r = g_dbus_connection_call_sync(
      bus, item_name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)), nullptr, G_DBUS_CALL_FLAGS_NONE,
      1000, nullptr, nullptr);
  if (!r) return "";
  guint32 revision = 0;
  GVariant* layout = nullptr;
  // The "@" hands over a new reference to the whole (id, properties, children) tuple; child 2 of
  // it is the array of children.
  g_variant_get(r, "(u@(ia{sv}av))", &revision, &layout);
  GVariant* children = g_variant_get_child_value(layout, 2);
  std::string out;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Each child comes wrapped in a variant and has to be unwrapped first. Wrapper, child and
    // properties are separate references, each released at the end of the round.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const char* label = nullptr;
    const char* type = nullptr;
    // "&s" lends a pointer into props, so label and type hold only until props is released; the
    // text is copied before that.
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "type", "&s", &type);
    // An item without a label reads "-" if it is a separator and "?" otherwise.
    std::string text = label ? label : (type && !strcmp(type, "separator") ? "-" : "?");
    // An absent "enabled" counts as enabled. A disabled item whose toggle state is 1 reads
    // "LABEL(off)(on)".
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled) && !enabled) text += "(off)";
    gint32 toggle = -1;
    if (g_variant_lookup(props, "toggle-state", "i", &toggle) && toggle == 1) text += "(on)";
    // Compared with the bare label, without the "(off)" and "(on)" marks. If two items share a
    // label, the later one's id stays.
    if (wanted && label && !strcmp(label, wanted)) *id_of_wanted = id;
    if (!out.empty()) out += "|";
    out += text;
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(r);
  return out;
}

// Runs from the timer every 100 ms and does nothing until an item has registered. Returning
// G_SOURCE_CONTINUE keeps the timer alive.
gboolean look(gpointer) {
  if (item_name.empty()) return G_SOURCE_CONTINUE;
  emit("icon", item_property("IconName"), &shown_icon);
  emit("title", item_property("Title"), &shown_title);
  // Asked for again on each round until the answer is not empty, then kept; on_input sends its
  // clicks to the same path.
  if (menu_path.empty()) menu_path = item_property("Menu");
  emit("menu", menu_labels(nullptr, nullptr), &shown_menu);
  return G_SOURCE_CONTINUE;
}

// End of input or a read error removes this watch only; the main loop and the timer go on.
gboolean on_input(GIOChannel* in, GIOCondition, gpointer) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(in, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
  // The line still carries its line end, which would keep the label from matching.
  g_strchomp(line);
  if (!strncmp(line, "click ", 6)) {
    // Stays -1 when no label matches: no event is sent then, but the "clicked" line is still
    // printed, with -1, so the reader gets an answer either way.
    int32_t id = -1;
    menu_labels(line + 6, &id);
    if (id >= 0) {
      g_dbus_connection_call_sync(bus, item_name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                                  g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    }
    std::printf("clicked %s %d\n", line + 6, id);
    std::fflush(stdout);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* call, gpointer) {
  // Each registration replaces the item held before. The host method changes nothing and just gets
  // the empty reply below.
  if (!strcmp(method, "RegisterStatusNotifierItem")) {
    const char* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // An item names itself by its object path (on its own connection) or
    // by a bus name (at the usual path).
    if (service[0] == '/') {
      // The sender is the caller's unique bus name, which is where an item that gave only a path
      // can be reached.
      item_name = sender;
      item_path = service;
    } else {
      item_name = service;
      item_path = "/StatusNotifierItem";
    }
    std::printf("registered %s %s\n", item_name.c_str(), item_path.c_str());
    std::fflush(stdout);
  }
  // Both methods need a reply, or the caller would wait until its call times out.
  g_dbus_method_invocation_return_value(call, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                 gpointer) {
  // True because this process plays the host as well as the watcher.
  if (!strcmp(name, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
  if (!strcmp(name, "ProtocolVersion")) return g_variant_new_int32(0);
  const char* none[] = {nullptr};
  return g_variant_new_strv(none, 0);
}

const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {nullptr}};

}  // namespace

int main() {
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error ? error->message : "");
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  // Registered before the name is requested, so that the object is already there for a caller who
  // sees the name appear.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  // Flag 4 tells the bus not to queue this request if the name already has an owner.
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!r) return 1;
  g_variant_unref(r);
  // Printed once the bus has answered the name request, so a script can wait for this line before
  // it starts an item.
  std::printf("watching\n");
  std::fflush(stdout);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN, on_input, nullptr);
  g_timeout_add(100, look, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
