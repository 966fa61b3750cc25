// The desktop's light/dark preference, so that pages' prefers-color-scheme follows it.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "base/ascii.h"
#include "shell/internal.h"

namespace brenvik::shell::detail {
namespace {

// org.freedesktop.appearance color-scheme: 0 no preference, 1 dark, 2 light.
int portal_color_scheme() {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return -1;
  int scheme = -1;
  for (const char* method : {"ReadOne", "Read"}) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", method,
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, &error);
    if (!reply) {
      bool unknown_service = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
      if (unknown_service) break;
      continue;
    }
    g_autoptr(GVariant) v = nullptr;
    g_variant_get(reply, "(v)", &v);
    // Read wraps the value once more than ReadOne.
    while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
      GVariant* inner = g_variant_get_variant(v);
      g_variant_unref(v);
      v = inner;
    }
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) scheme = static_cast<int>(g_variant_get_uint32(v));
    break;
  }
  return scheme;
}

// Setting the preference reloads the whole theme (about 30 ms at start-up), even
// when it already holds the value: set only a change.
void set_dark(bool dark) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean now = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
  if ((now != FALSE) != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

// The desktop switched between light and dark while we run.
void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* params, gpointer) {
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  g_autoptr(GVariant) value = nullptr;
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0 &&
      g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    guint32 scheme = g_variant_get_uint32(value);
    if (scheme == 1 || scheme == 2) set_dark(scheme == 1);
  }
}

void watch_portal() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  // Delivered on the UI thread: this runs there, before the loop starts.
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
                                     "SettingChanged", "/org/freedesktop/portal/desktop", nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  // The reference is kept for good: the subscription lives as long as the process.
}

}  // namespace

void apply_color_scheme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  int scheme = portal_color_scheme();
  bool dark;
  if (scheme == 1 || scheme == 2) {
    dark = scheme == 1;
  } else {
    gboolean prefer = FALSE;
    g_autofree gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &theme, nullptr);
    std::string name = ascii_lowercase(theme ? theme : "");
    dark = prefer || name.find("dark") != std::string::npos;
  }
  set_dark(dark);
  watch_portal();
}

}  // namespace brenvik::shell::detail
