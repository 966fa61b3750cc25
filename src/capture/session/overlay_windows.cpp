// Overlay windows: preparing one per monitor, and the start-up pre-creation.
#include "capture/session/overlay_windows.h"

#include <algorithm>
#include <set>

#include "base/diag.h"
#include "base/ignore_failure.h"
#include "capture/capture.h"

namespace brenvik {

std::string overlay_label(std::uint32_t monitor_id) {
  return std::string(kOverlayPrefix) + std::to_string(monitor_id);
}

bool is_overlay_label(std::string_view label) {
  return label.size() >= kOverlayPrefix.size() && label.substr(0, kOverlayPrefix.size()) == kOverlayPrefix;
}

shell::WindowConfig overlay_window_config(const MonitorInfo& m) {
  shell::WindowConfig c;
  c.label = overlay_label(m.id);
  c.url = "index.html";
  c.title = "Capture";
  c.position = shell::Point{m.x, m.y};
  c.size = shell::Size{static_cast<int>(m.width), static_cast<int>(m.height)};
  c.visible = false;
  c.resizable = false;
  c.minimizable = false;
  c.maximizable = false;
  c.closable = true;
  c.decorations = false;
  c.always_on_top = true;
  c.all_workspaces = true;
  c.skip_taskbar = true;
  c.focus = false;
  c.accept_first_mouse = true;
  // The toolkit's backend decides which of the two holds. X11 windows (Xwayland
  // too, where a managed window would go to the output under the pointer):
  // mapped for good on the monitor's rectangle and parked off screen while
  // hidden, so a shown overlay never flashes the previous capture.
  c.override_redirect = true;
  // Wayland places no window where a client asks: each overlay covers its own
  // output.
  c.cover_monitor = true;
  // Opaque, and the fastest first paint with acceleration off.
  c.acceleration = shell::Acceleration::Never;
  // The frozen image shows natively over the page until the page has painted it.
  c.cover = true;
  return c;
}

namespace {

Result<void> prepare_on_ui(const shell::AppHandle& app, const std::vector<MonitorInfo>& monitors) {
  std::set<std::string> wanted;
  for (const auto& m : monitors) wanted.insert(overlay_label(m.id));

  for (const auto& label : app.window_labels()) {
    if (is_overlay_label(label) && !wanted.count(label)) {
      debug("dropping stale " + label);
      ignore_failure("drop " + label, app.window(label).destroy());
    }
  }

  for (const auto& m : monitors) {
    std::string label = overlay_label(m.id);
    if (auto w = app.get_window(label)) {
      ignore_failure("place " + label, w->set_position(shell::Point{m.x, m.y}));
      ignore_failure("place " + label,
                     w->set_size(shell::Size{static_cast<int>(m.width), static_cast<int>(m.height)}));
      continue;
    }
    auto created = app.create_window(overlay_window_config(m));
    if (!created) return err("cannot create overlay window: " + created.error());
    debug("created " + label + " at (" + std::to_string(m.x) + ", " + std::to_string(m.y) + ") " +
          std::to_string(m.width) + "x" + std::to_string(m.height));
  }
  return ok();
}

}  // namespace

Result<void> prepare_overlay_windows(const shell::AppHandle& app, const std::vector<MonitorInfo>& monitors) {
  Result<void> result = err("the event loop no longer takes tasks");
  auto ran = app.run_on_ui_and_wait([&] { result = prepare_on_ui(app, monitors); });
  if (!ran) return err("cannot create overlay window: " + ran.error());
  return result;
}

void precreate_overlay_windows(const shell::AppHandle& app) {
  if (auto monitors = list_monitors(); !monitors) {
    log_tagged("overlay", monitors.error());
  } else if (auto r = prepare_overlay_windows(app, *monitors); !r) {
    log_tagged("overlay", r.error());
  }
}

}  // namespace brenvik
