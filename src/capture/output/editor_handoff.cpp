#include "capture/output/editor_handoff.h"

#include "capture/session/session.h"
#include "base/diag.h"
#include "base/ignore_failure.h"
#include "capture/capture.h"
#include "capture/png/png.h"

namespace brenvik {

shell::WindowConfig editor_window_config() {
  shell::WindowConfig c;
  c.label = kEditorLabel;
  c.url = "index.html";
  c.title = "Brenvik";
  c.size = {1100, 740};
  c.min_size = shell::Size{640, 420};
  c.visible = true;
  // Opaque: it appears sooner and lighter with compositing off.
  c.acceleration = shell::Acceleration::Never;
  // the page's canvas colour, so no white window shows before its first paint
  c.background = 0x1c1c1e;
  return c;
}

Result<void> open_editor_window(const shell::AppHandle& app) {
  if (auto editor = app.get_window(kEditorLabel)) {
    ignore_failure("show editor", editor->unminimize());
    ignore_failure("show editor", editor->show());
    ignore_failure("show editor", editor->set_focus());
    return app.emit("editor:reload", nullptr);
  }
  debug("opening editor window");
  auto created = app.create_window(editor_window_config());
  if (!created) return err("cannot create editor window: " + created.error());
  return ok();
}

void pending_image(const shell::AppHandle& app, shell::Responder r) {
  std::optional<std::vector<std::uint8_t>> copy = *get_app_state(app).pending_image.lock();
  if (!copy) return r.error("no image");
  r.raw(std::move(*copy));
}

void edit_png(const shell::AppHandle& app, shell::Bytes png, shell::Responder r) {
  // Decoded once as save_png does: bytes the editor could not show are refused here,
  // leaving the pending image and the editor as they were. The pixels go back to
  // the system at once: the editor's page decodes its own.
  {
    OneOffPixels one_off;
    if (auto image = decode_png(png); !image) return r.error(image.error());
  }
  *get_app_state(app).pending_image.lock() = std::move(png);
  (void)reset_capture_session(app);
  r.result(open_editor_window(app));
}

}  // namespace brenvik
