#include "capture/output/editor_handoff.h"

#include <algorithm>
#include <atomic>

#include "capture/session/session.h"
#include "base/diag.h"
#include "base/ignore_failure.h"
#include "capture/capture.h"
#include "capture/png/png_codec.h"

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

shell::Point editor_position_on(const MonitorInfo& m) {
  const shell::Size size = editor_window_config().size;
  const auto centred = [](std::int32_t from, std::uint32_t length, int want) {
    return from + std::max(0, (static_cast<int>(length) - want) / 2);
  };
  return {centred(m.x, m.width, size.width), centred(m.y, m.height, size.height)};
}

std::optional<MonitorInfo> overlay_monitor(const shell::AppHandle& app, const std::string& label) {
  constexpr std::string_view prefix = "overlay-";
  if (label.rfind(prefix, 0) != 0) return std::nullopt;
  for (const auto& m : *get_app_state(app).monitors.lock()) {
    if (label == std::string(prefix) + std::to_string(m.info.id)) return m.info;
  }
  return std::nullopt;
}

namespace {

// The editor made ahead of a session's hand-off: Waiting while hidden, Handed
// once edit_png gave it the session's picture, until it is shown.
enum class Ahead { None, Waiting, Handed };
// One program, one editor window.
std::atomic<Ahead> ahead{Ahead::None};

}  // namespace

void make_editor_ahead(const shell::AppHandle& app) {
  if (app.get_window(kEditorLabel)) return;
  shell::WindowConfig c = editor_window_config();
  c.visible = false;
  if (auto made = app.create_window(c); !made) {
    debug("cannot make the editor window ahead: " + made.error());
    return;
  }
  ahead = Ahead::Waiting;
  debug("editor window made ahead");
}

void drop_editor_made_ahead(const shell::AppHandle& app) {
  Ahead waiting = Ahead::Waiting;
  if (!ahead.compare_exchange_strong(waiting, Ahead::None)) return;
  ignore_failure("drop the editor made ahead", app.window(kEditorLabel).destroy());
}

Result<void> open_editor_window(const shell::AppHandle& app, const std::optional<MonitorInfo>& on) {
  // Made ahead and never shown, it is a new editor to the user: its page fetches
  // the picture as it is first shown, and no reload is sent.
  if (ahead.exchange(Ahead::None) == Ahead::Handed) {
    if (auto editor = app.get_window(kEditorLabel)) {
      debug("opening editor window");
      if (on) ignore_failure("place editor", editor->set_position(editor_position_on(*on)));
      if (auto shown = editor->show(); !shown) return err("cannot create editor window: " + shown.error());
      ignore_failure("show editor", editor->set_focus());
      return ok();
    }
  }
  if (auto editor = app.get_window(kEditorLabel)) {
    // Where the user has it, when it is on screen; else on the capture's monitor.
    if (auto visible = editor->is_visible(); on && visible && !*visible) {
      ignore_failure("place editor", editor->set_position(editor_position_on(*on)));
    }
    ignore_failure("show editor", editor->unminimize());
    ignore_failure("show editor", editor->show());
    ignore_failure("show editor", editor->set_focus());
    return app.emit("editor:reload", nullptr);
  }
  debug("opening editor window");
  shell::WindowConfig c = editor_window_config();
  if (on) c.position = editor_position_on(*on);
  auto created = app.create_window(c);
  if (!created) return err("cannot create editor window: " + created.error());
  return ok();
}

void pending_image(const shell::AppHandle& app, shell::Responder r) {
  std::optional<std::vector<std::uint8_t>> copy = *get_app_state(app).pending_image.lock();
  if (!copy) return r.error("no image");
  r.raw(std::move(*copy));
}

void edit_png(const shell::AppHandle& app, shell::Bytes png, const std::string& caller, shell::Responder r) {
  // Decoded once as save_png does: bytes the editor could not show are refused here,
  // leaving the pending image and the editor as they were. The pixels go back to
  // the system at once: the editor's page decodes its own.
  {
    OneOffPixels one_off;
    if (auto image = decode_png(png); !image) return r.error(image.error());
  }
  *get_app_state(app).pending_image.lock() = std::move(png);
  // The editor made for this hand-off outlives the session's end.
  Ahead waiting = Ahead::Waiting;
  ahead.compare_exchange_strong(waiting, Ahead::Handed);
  const std::optional<MonitorInfo> on = overlay_monitor(app, caller);  // before the reset forgets the monitors
  (void)reset_capture_session(app);
  r.result(open_editor_window(app, on));
}

}  // namespace brenvik
