#pragma once
// Tray icons with menus, over the desktop's indicator library loaded at run time.
//
// Menus and items are handles. An item is one logical entry that may stand in
// several menus at once (a change of its text shows in all of them); a separator is
// an item too. Item texts use the menu toolkit's escape: "&&" is one literal "&",
// a single "&" is dropped. Every operation runs on the UI thread; called from another
// thread it is handed there and waits for its result.
//
// The indicator protocol has no tooltip: a tray's tooltip goes to the indicator's
// title, and a tray's title to the label that the desktop shows beside the icon.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/app.h"
#include "shell/types.h"

namespace brenvik::shell {

using TrayHandle = std::uint64_t;

// Receives the id of a clicked item, on the UI thread.
using TrayMenuHandler = std::function<void(const std::string& item_id)>;

struct TrayIconConfig {
  std::string id;
  TrayHandle menu = 0;
  std::string tooltip;
  std::optional<Icon> icon;  // none: the tray shows no picture of its own
  TrayMenuHandler on_menu_event;
  // Called once, on the UI thread, when the desktop turns out to have no tray host
  // (no StatusNotifierWatcher and no system tray): the icon cannot be seen.
  std::function<void()> on_no_host;
};

Result<TrayHandle> tray_item(const AppHandle& app, const std::string& id, const std::string& text,
                             bool enabled);
Result<TrayHandle> tray_separator(const AppHandle& app);
Result<TrayHandle> tray_menu(const AppHandle& app, const std::vector<TrayHandle>& entries);
Result<void> tray_menu_insert(const AppHandle& app, TrayHandle menu, TrayHandle item,
                              std::size_t position);
Result<void> tray_menu_remove(const AppHandle& app, TrayHandle menu, TrayHandle item);
Result<void> tray_item_set_text(const AppHandle& app, TrayHandle item, const std::string& text);
// Releases items or menus that are not needed after all (a failed build).
void tray_release(const AppHandle& app, const std::vector<TrayHandle>& handles);

// Fails with the loader's message when the indicator library cannot be loaded.
Result<void> tray_create_icon(const AppHandle& app, TrayIconConfig config);
bool tray_icon_exists(const AppHandle& app, const std::string& id);
Result<void> tray_set_menu(const AppHandle& app, const std::string& id, TrayHandle menu);
// No icon: the tray's picture is cleared.
Result<void> tray_set_icon(const AppHandle& app, const std::string& id, const std::optional<Icon>& icon);
Result<void> tray_set_title(const AppHandle& app, const std::string& id, const std::string& title);
Result<void> tray_set_tooltip(const AppHandle& app, const std::string& id, const std::string& tooltip);

}  // namespace brenvik::shell
