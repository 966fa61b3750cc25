#pragma once
// Global keyboard shortcuts: a key combination that reaches the program whichever
// window has the focus. Over X11 the keys are grabbed on the root window through a
// connection of the facility's own, read by a listener thread; handlers run on that
// thread and must not block (copy what they need and start work elsewhere).
//
//   auto esc = shell::Shortcut{0, "Escape"};
//   auto r = shell::register_shortcut(app, esc, [app](const shell::Shortcut&,
//                                                     shell::ShortcutState s) {
//     if (s == shell::ShortcutState::Pressed) ...;
//   });
//   ...
//   shell::unregister_shortcut(app, esc);
//
// Registering and releasing may be called from any thread, the handlers' own
// included, and return once the X server has answered: a grab that returns success
// is in force. They never wait for the UI thread or the listener, but callers should
// still hold no state lock across them (a handler may be about to take it). Under
// Wayland no program can grab keys: the facility starts, and every registration
// fails with a message that says so.
#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "shell/app.h"

namespace brenvik::shell {

// Modifier bits of a Shortcut.
inline constexpr std::uint32_t kModCtrl = 1u << 0;   // "CmdOrCtrl"
inline constexpr std::uint32_t kModSuper = 1u << 1;  // "Super"
inline constexpr std::uint32_t kModAlt = 1u << 2;    // "Alt"
inline constexpr std::uint32_t kModShift = 1u << 3;  // "Shift"

struct Shortcut {
  std::uint32_t modifiers = 0;  // kMod* bits
  // The key by its accelerator name: "A" to "Z", "0" to "9", "F1" to "F24",
  // "Numpad0" to "Numpad9", "NumpadAdd", "Space", "Enter", "Escape", "Tab",
  // "ArrowLeft", "PrintScreen", "Minus", "Backquote", ... (src/accelerator.h parses
  // accelerator texts into this form).
  std::string key;

  bool operator==(const Shortcut&) const = default;
};

// The canonical accelerator text: modifiers in the order CmdOrCtrl, Super, Alt,
// Shift, then the key, joined by "+" ("CmdOrCtrl+Shift+A").
std::string shortcut_text(const Shortcut& shortcut);

enum class ShortcutState { Pressed, Released };

using ShortcutHandler = std::function<void(const Shortcut& shortcut, ShortcutState state)>;

// The facility as a plugin of the builder: its init opens the connection and starts
// the listener thread, its cleanup releases every grab and stops the thread.
Plugin global_shortcuts_plugin();

// Grabs the combination for the program. Fails when the facility is not running,
// the key has no key code on this keyboard, the program already holds the
// combination ("{} is already registered"), or another program holds it.
Result<void> register_shortcut(const AppHandle& app, const Shortcut& shortcut,
                               ShortcutHandler handler);

// Releases one combination; releasing one that is not held succeeds.
Result<void> unregister_shortcut(const AppHandle& app, const Shortcut& shortcut);

// Releases every combination the program holds.
Result<void> unregister_all_shortcuts(const AppHandle& app);

bool is_shortcut_registered(const AppHandle& app, const Shortcut& shortcut);

}  // namespace brenvik::shell
