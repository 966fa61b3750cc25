#pragma once
// The global Escape that ends a capture session while no overlay annotates.
#include "base/result.h"
#include "shell/app.h"
#include "shell/shortcuts.h"

namespace brenvik {

// Registers "Escape" (no modifier) with on_escape_shortcut as its handler.
Result<void> register_escape_shortcut(const shell::AppHandle& app);
// Releases it; releasing when not held succeeds. Callers ignore the answer.
Result<void> unregister_escape_shortcut(const shell::AppHandle& app);
// The handler, on the hotkey listener thread: a press starts a thread that resets the
// session (the reset releases Escape, which must never run on the listener itself).
void on_escape_shortcut(const shell::AppHandle& app, const shell::Shortcut& shortcut,
                        shell::ShortcutState state);

}  // namespace brenvik
