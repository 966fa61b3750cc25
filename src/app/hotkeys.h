#pragma once
// The three global hotkeys of the settings and what each does on a press.
#include "base/result.h"
#include "base/settings.h"
#include "shell/app.h"
#include "shell/shortcuts.h"

namespace brenvik {

// Shell configuration, item 5: registers on the builder whatever the global-shortcut
// facility needs while the application is built (a plugin). Called once by run(),
// after the single-instance guard. Declares no shortcut.
void configure_global_shortcuts(shell::Builder& builder);

// Releases every global shortcut of the program, then registers the three hotkeys
// of `settings` (trimmed, empty skipped, duplicates registered once). Answers the
// first failure ("cannot register \"{}\": {}"). Waits for the hotkey listener and the
// UI thread: never call it while holding a state lock.
Result<void> register_hotkeys(const shell::AppHandle& app, const Settings& settings);

// Hotkey listener thread; a release is ignored, a press only starts work.
void on_region_hotkey(const shell::AppHandle& app, const shell::Shortcut& shortcut, shell::ShortcutState state);
void on_fullscreen_hotkey(const shell::AppHandle& app, const shell::Shortcut& shortcut, shell::ShortcutState state);
void on_record_hotkey(const shell::AppHandle& app, const shell::Shortcut& shortcut, shell::ShortcutState state);

}  // namespace brenvik
