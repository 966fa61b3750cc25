#include "shell/notify.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/inflight.h"

namespace brenvik::shell {

namespace {

// The service may be activated on demand; a bus without one answers at once.
constexpr int kCallTimeoutMs = 5000;

std::mutex g_caps_mu;
std::optional<bool> g_body_markup;

// Whether the service reads markup in bodies ("body-markup"). Asked once; a
// service that does not answer is asked again with the next notice.
bool body_markup(GDBusConnection* bus) {
  std::lock_guard lock(g_caps_mu);
  if (g_body_markup) return *g_body_markup;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  // Unknown: escaped, since an escaped body only looks odd where markup shows as text.
  if (!reply) return true;
  g_autofree const gchar** caps = nullptr;
  g_variant_get(reply, "(^a&s)", &caps);
  bool markup = false;
  for (const gchar** c = caps; c && *c; ++c) markup = markup || std::strcmp(*c, "body-markup") == 0;
  g_body_markup = markup;
  return markup;
}

void send(const std::string& summary, const std::string& body) {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  g_autofree gchar* s = g_utf8_make_valid(summary.c_str(), static_cast<gssize>(summary.size()));
  g_autofree gchar* b = g_utf8_make_valid(body.c_str(), static_cast<gssize>(body.size()));
  // The body is plain text: a service that reads markup must not take ours for it,
  // and one that does not would show the escapes.
  g_autofree gchar* escaped = body_markup(bus) ? g_markup_escape_text(b, -1) : g_strdup(b);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", "Brenvik", 0u, BRENVIK_APP_ID, s, escaped, nullptr, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
}

}  // namespace

void notify_desktop(std::string summary, std::string body) {
  try {
    // Quitting waits for it: a failure told as the program ends must still arrive.
    auto op = std::make_shared<inflight::Operation>(inflight::begin());
    std::thread([summary = std::move(summary), body = std::move(body), op] { send(summary, body); }).detach();
  } catch (const std::system_error&) {
    // No thread: the failure is on standard error already.
  }
}

}  // namespace brenvik::shell
