#pragma once
// The editor window: created on the first hand-off (or made hidden ahead of it
// while the in-place annotator is open), then brought back and told to reload the
// pending image.
#include <optional>
#include <string>

#include "base/result.h"
#include "capture/screen/monitors.h"
#include "shell/app.h"
#include "shell/window.h"

namespace brenvik {

inline constexpr const char* kEditorLabel = "editor";

shell::WindowConfig editor_window_config();

// An existing editor is unminimised, shown and focused (failures ignored), then
// "editor:reload" goes to every window; otherwise the editor is created, without
// the reload (its page fetches the pending image as it loads). Failure: "cannot
// create editor window: {}". Any thread.
// A window not on screen goes to the middle of `on`, the monitor of the capture.
Result<void> open_editor_window(const shell::AppHandle& app, const std::optional<MonitorInfo>& on = std::nullopt);

// An editor window made hidden while an in-place annotation is open, so that a
// hand-off finds its page loaded; nothing when an editor exists. Its page fetches
// the picture when the window is first shown. UI thread.
void make_editor_ahead(const shell::AppHandle& app);
// Destroys the editor made ahead unless edit_png handed it the session's
// picture. Called as a capture session ends. UI thread.
void drop_editor_made_ahead(const shell::AppHandle& app);

// Where the editor's window goes to stand in the middle of `m` (kept inside it
// from its top-left corner when larger).
shell::Point editor_position_on(const MonitorInfo& m);

// The monitor of the session's overlay window `label` ("overlay-{id}"), if any.
std::optional<MonitorInfo> overlay_monitor(const shell::AppHandle& app, const std::string& label);

}  // namespace brenvik
