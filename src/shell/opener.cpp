// Opening URLs and folders, and showing a file in the file manager.
#include "shell/opener.h"

#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace brenvik::shell {
namespace {

#if BRENVIK_TEST_HOOKS
// Test builds: with BRENVIK_TEST_OPENER set nothing is launched; each request is
// written to standard error, so tests can see it without a browser starting.
bool test_opener(const char* kind, const std::string& what) {
  if (!g_getenv("BRENVIK_TEST_OPENER")) return false;
  std::fprintf(stderr, "[shell] opener %s %s\n", kind, what.c_str());
  return true;
}
#else
bool test_opener(const char*, const std::string&) { return false; }
#endif

Result<void> launch_uri(const std::string& uri) {
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    return err("cannot open " + uri + ": " + (error ? error->message : "no handler"));
  }
  return ok();
}

Result<std::string> file_uri(const std::filesystem::path& p) {
  if (!p.is_absolute()) return err("not an absolute path: " + p.string());
  g_autoptr(GError) error = nullptr;
  g_autofree gchar* uri = g_filename_to_uri(p.c_str(), nullptr, &error);
  if (!uri) return err(error ? error->message : "invalid path");
  return std::string(uri);
}

}  // namespace

Result<void> open_url(std::string_view url) {
  std::string u(url);
  if (u.empty()) return err("no URL to open");
  if (test_opener("url", u)) return ok();
  return launch_uri(u);
}

Result<void> open_folder(const std::filesystem::path& folder) {
  auto uri = file_uri(folder);
  if (!uri) return Error{uri.error()};
  if (test_opener("folder", folder.string())) return ok();
  return launch_uri(*uri);
}

Result<void> reveal_item(const std::filesystem::path& item) {
  auto uri = file_uri(item);
  if (!uri) return Error{uri.error()};
  if (test_opener("reveal", item.string())) return ok();
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) {
    const gchar* uris[] = {uri->c_str(), nullptr};
    g_autoptr(GVariant) r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        nullptr);
    if (r) return ok();
  }
  // No file manager on the bus: open the folder that holds the item.
  return open_folder(item.parent_path());
}

}  // namespace brenvik::shell
