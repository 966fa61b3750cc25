#pragma once
// Accelerator texts ("CmdOrCtrl+Shift+A") as the settings keep them and the settings
// page records them, parsed into the global-shortcut facility's form.
#include <span>
#include <string_view>

#include "base/result.h"
#include "shell/shortcuts.h"

namespace brenvik {

// Parts split at "+", each trimmed of ASCII white space and compared without regard
// to ASCII case; every part but the last names a modifier (CmdOrCtrl, CommandOrControl,
// Ctrl, Control, Super, Alt, Shift), the last one a key. Only F1 to F24 and
// PrintScreen may stand without a modifier.
Result<shell::Shortcut> parse_accelerator(std::string_view text);

// The key names a shortcut may end in, as written in canonical form.
std::span<const std::string_view> accelerator_keys();

}  // namespace brenvik
