/*
 * Carries a finished capture to where the settings send it, and reports a capture that failed.
 * apply_after_capture picks one route from a single settings snapshot and returns failures to its
 * caller rather than reporting them itself. Only the clipboard and save routes announce
 * "capture-done", and only after their work has succeeded.
 */
#include "capture/output/after_capture.h"

#include "capture/output/clipboard_image.h"
#include "capture/output/editor_handoff.h"
#include "capture/output/naming.h"
#include "capture/output/save.h"
#include "capture/session/session.h"
#include "base/diag.h"
#include "base/ignore_failure.h"
#include "shell/notify.h"

namespace brenvik {

Settings output_settings(const shell::AppHandle& app) {
  // Falls back on the defaults, so callers need not care whether SettingsState is registered yet.
  if (auto* state = app.try_state<SettingsState>()) return snapshot_settings(*state);
  return make_default_settings();
}

UserEnv output_user_env(const shell::AppHandle& app) {
  if (auto* state = app.try_state<SettingsState>()) return state->env();
  return process_user_env();
}

std::filesystem::path resolve_save_dir(const shell::AppHandle& app) {
  return resolve_save_dir(output_settings(app), output_user_env(app));
}

bool after_capture_copies(const Settings& settings) {
  return settings.afterCapture == AfterCapture::Clipboard ||
         (settings.afterCapture == AfterCapture::Save && settings.copyOnSave);
}

Result<void> apply_after_capture(const shell::AppHandle& app, CaptureImage image) {
  Settings settings = output_settings(app);
  // This is a reference into image, so it must not be read once the editor route has moved
  // image.png away.
  const std::vector<std::uint8_t>& png = image.png;
  // Once at most: the clipboard takes the pixels over.
  auto copy = [&] {
    // Without kept pixels the PNG has to be decoded first.
    if (image.rgba.pixels.empty()) return copy_png_to_clipboard(app, png);
    return copy_image_to_clipboard(app, std::move(image.rgba));
  };
  switch (settings.afterCapture) {
    // The PNG is stored before the window opens, so it is already waiting when the editor asks for
    // the pending image.
    case AfterCapture::Editor: {
      *get_app_state(app).pending_image.lock() = std::move(image.png);
      return open_editor_window(app, image.monitor);
    }
    case AfterCapture::Clipboard: {
      if (auto copied = copy(); !copied) return copied;
      ignore_failure("capture-done", app.emit("capture-done", "clipboard"));
      return ok();
    }
    case AfterCapture::Save: {
      auto saved = save_png_file(app, png, std::nullopt);
      // The result stays an error even when the copy succeeds, because no file was written; the
      // message tells the user whether the clipboard holds the picture.
      if (!saved) {
        if (!settings.copyOnSave) return Error{saved.error()};
        auto copied = copy();
        if (!copied) return err(saved.error() + "; it could not be copied to the clipboard either: " + copied.error());
        return err(saved.error() + "; the screenshot was copied to the clipboard");
      }
      if (settings.copyOnSave) {
        if (auto copied = copy(); !copied) return copied;
      }
      ignore_failure("capture-done", app.emit("capture-done", lossy_path(*saved)));
      return ok();
    }
  }
  return ok();
}

void report_capture_error(const shell::AppHandle& app, const std::string& message) {
  log_tagged("capture", message);
  ignore_failure("capture-error", app.emit("capture-error", message));
  // The overlays are gone by now: only the desktop can show it.
  shell::notify_desktop("Screenshot failed", message);
}

}  // namespace brenvik
