#pragma once
// The application context: everything fixed when the program is built (the identity
// of base/identity.h, the declared settings window, the content security policy, the
// page capability, the URL opener scope, icons, the updater configuration and the
// embedded assets). Pure data and pure functions: the shell maps them onto the toolkit.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/identity.h"
#include "context/assets.h"

namespace brenvik {

// The one window the shell creates by itself (hidden, when the loop is ready).
struct WindowDecl {
  std::string_view label;
  std::string_view page;  // asset path, loaded from the app origin
  std::string_view title;
  int width, height;          // inner size, logical pixels
  int min_width, min_height;  // no maximum
  bool center;
  bool visible;
  bool create_at_start;
  bool resizable, minimizable, maximizable, closable;
  bool decorations, shadow, skip_taskbar;
  bool focus_on_show, focusable;
  bool fullscreen, maximized, transparent, always_on_top, always_on_bottom, all_workspaces,
      content_protected;
  bool file_drop;
};

inline constexpr WindowDecl kMainWindow{
    .label = "main",
    .page = "index.html",
    .title = "Brenvik Settings",
    .width = 540,
    .height = 720,
    .min_width = 480,
    .min_height = 560,
    .center = true,
    .visible = false,
    .create_at_start = true,
    .resizable = true,
    .minimizable = true,
    .maximizable = true,
    .closable = true,
    .decorations = true,
    .shadow = true,
    .skip_taskbar = false,
    .focus_on_show = true,
    .focusable = true,
    .fullscreen = false,
    .maximized = false,
    .transparent = false,
    .always_on_top = false,
    .always_on_bottom = false,
    .all_workspaces = false,
    .content_protected = false,
    .file_drop = true,
};

// The shell's one URI scheme and the origin of every page and of the command bridge.
inline constexpr std::string_view kAppScheme = "brenvik";
inline constexpr std::string_view kAppOrigin = "brenvik://app";

// The policy header value of every HTML answer. The shell injects its bridge as a user
// script and its styles as user style sheets, which the policy does not govern, so it
// carries no hashes or nonces.
std::string content_security_policy();

// Updater configuration: one https endpoint and the minisign public key (Base64 of the
// public-key file, 152 characters).
inline constexpr std::string_view kUpdateEndpoint = "https://updates.brenvik.dev/version.json";
extern const std::string_view kUpdatePublicKey;

// Bundle icons (relative to the source tree) and the 32 x 32 RGBA default window icon.
inline constexpr std::string_view kBundleIcons[] = {"icons/32x32.png", "icons/128x128.png",
                                                    "icons/128x128@2x.png"};
inline constexpr int kDefaultIconSize = 32;
std::span<const uint8_t> default_icon_rgba();  // 4,096 bytes

// Page capability over the shell's built-in page operations. Operation names are
// "group.operation" in snake case (e.g. "window.start_dragging", "opener.open_url").
// Granted to the windows `editor`, `main`, `recorder`, `update`, `welcome` and every
// "overlay-*" window; nothing to any other label. The application's own commands are
// not subject to it.
bool capability_window_matches(std::string_view window_label);
bool capability_allows(std::string_view window_label, std::string_view operation);
std::span<const std::string_view> granted_operations();
// "Command {operation} not allowed by ACL"
std::string acl_refusal(std::string_view operation);

// URL opener scope for pages: "mailto:*", "tel:*", "http://*", "https://*".
bool opener_url_allowed(std::string_view url);

struct AppContext {
  std::string_view product_name = kProductName;
  std::string_view version = kVersion;
  std::string_view identifier = kIdentifier;
  std::string_view description = kDescription;
  WindowDecl main_window = kMainWindow;
  std::string csp;
  std::vector<std::string_view> update_endpoints;
  std::string_view update_public_key;
  std::span<const uint8_t> default_icon;
  AssetTable assets;
  // Hashes of the shell's own injected scripts (none: see content_security_policy).
  std::vector<std::string> script_hashes;
};

// Builds the context around an asset table (the embedded one at start-up).
AppContext build_context(AssetTable assets);

}  // namespace brenvik
