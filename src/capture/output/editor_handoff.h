#pragma once
// The editor window: created on the first hand-off, then brought back and told to
// reload the pending image.
#include "base/result.h"
#include "shell/app.h"
#include "shell/window.h"

namespace brenvik {

inline constexpr const char* kEditorLabel = "editor";

shell::WindowConfig editor_window_config();

// An existing editor is unminimised, shown and focused (failures ignored), then
// "editor:reload" goes to every window; otherwise the editor is created, without
// the reload (its page fetches the pending image as it loads). Failure: "cannot
// create editor window: {}". Any thread.
Result<void> open_editor_window(const shell::AppHandle& app);

}  // namespace brenvik
