/*
 * Holds the fixed policy of the application and bundles it into an AppContext. One part builds the
 * Content-Security-Policy text, which build_context stores and resolve_asset attaches to HTML
 * answers. Another decides whether a window may run an operation: the label must match first, then
 * the name is searched in a list sorted at compile time. The checks keep no mutable state and
 * depend only on their arguments and constant tables.
 */
#include "context/context.h"

#include <algorithm>
#include <array>

namespace brenvik {

// Public half of the update signing key (minisign public-key file, Base64). The secret
// half is kept outside the source tree by whoever signs releases.
const std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRkY1Q0JDMzk0OUI0MzdGQwpSV1Q4TjdSSk9ieGMv"
    "MjNEQ3NCbFFhR1RYbGVSdGJncU9IQmIwQmJZc0F3OUFaNTBhVUNuTlA4ego=";

// Joins the directives with "; " and leaves no separator at the end. The text is built afresh on
// each call.
std::string content_security_policy() {
  std::string connect = "connect-src 'self' " + std::string(kAppOrigin);
  // base-uri does not fall back to default-src, so it needs its own entry. Inline scripts and
  // styles are blocked because neither list has 'unsafe-inline'; images may also come from blob:
  // and data: URLs.
  const std::string directives[] = {
      "default-src 'self'", "script-src 'self'", "style-src 'self'", "img-src 'self' blob: data:",
      connect,              "object-src 'none'", "base-uri 'none'",
  };
  std::string out;
  for (const std::string& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

namespace {

// The resolved grant; kept sorted below so a look-up is a binary search.
constexpr std::string_view kGranted[] = {
      // window queries
      "window.list", "window.scale_factor", "window.inner_position", "window.outer_position",
      "window.inner_size", "window.outer_size", "window.is_fullscreen", "window.is_minimized",
      "window.is_maximized", "window.is_focused", "window.is_decorated", "window.is_resizable",
      "window.is_maximizable", "window.is_minimizable", "window.is_closable", "window.is_visible",
      "window.is_enabled", "window.is_always_on_top", "window.title", "window.current_monitor",
      "window.primary_monitor", "window.monitor_from_point", "window.available_monitors",
      "window.cursor_position", "window.theme", "window.activity_name", "window.scene_identifier",
      "window.toggle_maximize",
      // window actions
      "window.center", "window.close", "window.destroy", "window.hide", "window.minimize",
      "window.set_focus", "window.set_size", "window.set_title", "window.show",
      "window.start_dragging", "window.unminimize",
      // the shell's own: a marker behind the pointer input a page was given
      "window.sync_input",
      // webview
      "webview.list", "webview.position", "webview.size", "webview.toggle_devtools",
      // application
      "app.name", "app.version", "app.shell_version", "app.identifier", "app.bundle_type",
      "app.supports_multiple_windows", "app.add_listener", "app.remove_listener",
      // events
      "event.emit", "event.emit_to", "event.listen", "event.unlisten",
      // images
      "image.from_bytes", "image.from_path", "image.new", "image.rgba", "image.size",
      // paths
      "path.basename", "path.dirname", "path.extname", "path.is_absolute", "path.join",
      "path.normalize", "path.resolve", "path.resolve_directory",
      // resources
      "resources.close",
      // menus
      "menu.new", "menu.create_default", "menu.get", "menu.append", "menu.prepend", "menu.insert",
      "menu.remove", "menu.remove_at", "menu.items", "menu.popup", "menu.text", "menu.set_text",
      "menu.is_enabled", "menu.set_enabled", "menu.is_checked", "menu.set_checked",
      "menu.set_accelerator", "menu.set_icon", "menu.set_as_app_menu", "menu.set_as_window_menu",
      "menu.set_as_system_help_menu", "menu.set_as_system_windows_menu",
      // tray
      "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_icon_as_template",
      "tray.set_icon_with_template", "tray.set_menu", "tray.set_show_menu_on_left_click",
      "tray.set_temp_dir", "tray.set_title", "tray.set_tooltip", "tray.set_visible",
      // native dialogs
      "dialog.message", "dialog.open", "dialog.save",
      // clipboard
      "clipboard.write_image",
      // URL opener
      "opener.open_url", "opener.reveal_item_in_dir",
};

// The list above is grouped by subject, not ordered: "window.list" comes first there but sorts
// after "app.name". Binary search needs byte order, so a sorted copy is made at compile time. Its
// size follows kGranted, so a new entry can go into any group without further changes.
constexpr auto kGrantedSorted = [] {
  std::array<std::string_view, std::size(kGranted)> out{};
  std::copy(std::begin(kGranted), std::end(kGranted), out.begin());
  std::sort(out.begin(), out.end());
  return out;
}();

}  // namespace

// The span covers static storage, so it stays valid for the whole process; the names come in
// sorted order, not in the groups above.
std::span<const std::string_view> granted_operations() { return kGrantedSorted; }

// Fixed labels must match in full, while overlays match by prefix: "overlay-2" passes, "editor-2"
// does not. A new kind of window needs its label here before capability_allows grants it anything.
bool capability_window_matches(std::string_view label) {
  static constexpr std::string_view exact[] = {"editor", "main", "recorder", "update", "welcome"};
  if (std::find(std::begin(exact), std::end(exact), label) != std::end(exact)) return true;
  return label.starts_with("overlay-");
}

// Every matching window shares the same grant; there are no lists per window. Operation names are
// compared whole and with case, so "window.show" is found but "window" or "window.Show" is not.
bool capability_allows(std::string_view label, std::string_view operation) {
  if (!capability_window_matches(label)) return false;
  return std::binary_search(kGrantedSorted.begin(), kGrantedSorted.end(), operation);
}

// Only formats the message; the decision is made by capability_allows.
std::string acl_refusal(std::string_view operation) {
  return "Command " + std::string(operation) + " not allowed by ACL";
}

bool opener_url_allowed(std::string_view url) {
  static constexpr std::string_view scope[] = {"mailto:", "tel:", "http://", "https://"};
  for (auto prefix : scope)
    if (url.starts_with(prefix)) return true;
  return false;
}

// The table is passed as a view of spans, so the arrays behind it must outlive the context.
AppContext build_context(AssetTable assets) {
  AppContext c;
  c.csp = content_security_policy();
  c.update_endpoints = {kUpdateEndpoint};
  c.update_public_key = kUpdatePublicKey;
  c.default_icon = default_icon_rgba();
  c.assets = assets;
  return c;
}

}  // namespace brenvik
