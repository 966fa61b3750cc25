#pragma once
// What happens to a finished capture: the editor, the clipboard or a fresh file, as
// `afterCapture` says, and the settings the output commands read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.h"
#include "base/settings.h"
#include "capture/png/png_codec.h"
#include "capture/screen/monitors.h"
#include "shell/app.h"

namespace brenvik {

// A snapshot of the settings (the defaults before SettingsState exists).
Settings output_settings(const shell::AppHandle& app);
// The environment the default save folder is resolved from.
UserEnv output_user_env(const shell::AppHandle& app);
// The save folder of the current settings; creates nothing.
std::filesystem::path resolve_save_dir(const shell::AppHandle& app);

// A finished capture: its PNG and, when the capture kept them, the same pixels as
// RGBA rows, which the clipboard takes as they are instead of decoding the PNG.
struct CaptureImage {
  std::vector<std::uint8_t> png;
  DecodedImage rgba;  // empty pixels when not kept
  std::optional<MonitorInfo> monitor;  // where it was taken: the editor opens there
};

// Whether the after-capture action of `settings` puts the picture on the clipboard,
// so that a capture keeps its pixels beside the PNG.
bool after_capture_copies(const Settings& settings);

// editor: the PNG becomes the pending image and the editor opens (no "capture-done");
// clipboard: copied, then "capture-done" "clipboard"; save: a fresh file (and the
// clipboard with `copyOnSave`), then "capture-done" with its path. A save that fails
// is still copied when `copyOnSave` asks, so the picture survives, and the failure
// says so. Answers the failure; a failed emit is ignored. Any thread.
Result<void> apply_after_capture(const shell::AppHandle& app, CaptureImage image);

// What the user is told when the program quits before a screenshot is written.
inline constexpr const char* kNotSavedAtQuit = "the screenshot could not be saved: Brenvik quit before it was written";
inline constexpr const char* kNotCopiedAtQuit = "the screenshot could not be copied: Brenvik quit before it was done";

// A capture that failed after its overlays were gone: "[capture] {}" on standard
// error, "capture-error" to every window and a desktop notification, so it is
// never lost silently.
void report_capture_error(const shell::AppHandle& app, const std::string& message);

}  // namespace brenvik
