#pragma once
// The three global hotkeys of the settings and what each does on a press.
// register_hotkeys and configure_global_shortcuts are declared in entry_points.h.
#include "shell/app.h"
#include "shell/shortcuts.h"

namespace brenvik {

// Hotkey listener thread; a release is ignored, a press only starts work.
void on_region_hotkey(const shell::AppHandle& app, const shell::Shortcut& shortcut, shell::ShortcutState state);
void on_fullscreen_hotkey(const shell::AppHandle& app, const shell::Shortcut& shortcut, shell::ShortcutState state);
void on_record_hotkey(const shell::AppHandle& app, const shell::Shortcut& shortcut, shell::ShortcutState state);

}  // namespace brenvik
