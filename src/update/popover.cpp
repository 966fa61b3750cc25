/*
 * Places, shows and hides the update window. Showing takes the monitors in physical pixels, turns
 * the chosen one back into logical pixels and gives one top-left corner to either the existing
 * window or a new hidden one. Showing and hiding record in UpdateState::popover_asked whether the
 * popover is wanted, and update_popover_asked reads it back.
 */
#include "update/popover.h"

#include <algorithm>

#include "base/diag.h"
#include "base/ignore_failure.h"
#include "capture/capture.h"
#include "record/record.h"
#include "update/update.h"
#include "update/state.h"

namespace brenvik {
namespace {

constexpr double kMinScale = 0.1;
constexpr PopoverPoint kFallback{16, 16};

// Scales are divisors here, so 0 or a negative one becomes 0.1 instead of giving infinite or
// mirrored coordinates.
double usable_scale(double s) { return s >= kMinScale ? s : kMinScale; }  // NaN too

PopoverRect scaled(const PopoverRect& r, double s) { return {r.x / s, r.y / s, r.width / s, r.height / s}; }

// The tray's indicator protocol does not tell where the icon is.
std::optional<PopoverRect> tray_icon_rect(const shell::AppHandle&) { return std::nullopt; }

std::vector<PopoverMonitor> physical_monitors(const shell::AppHandle& app) {
  std::vector<PopoverMonitor> out;
  for (const auto& m : app.monitors()) {
    double s = m.scale;
    // The shell's rectangles are logical; times the scale they become physical, so a width of 1920
    // at scale 2 is 3840. place_update_popover divides again.
    auto phys = [s](const shell::Rect& r) {
      return PopoverRect{r.x * s, r.y * s, r.width * s, r.height * s};
    };
    out.push_back({phys(m.geometry), phys(m.workarea), s, m.primary});
  }
  return out;
}

shell::WindowConfig popover_window(PopoverPoint at) {
  shell::WindowConfig c;
  c.label = "update";
  c.url = "index.html";
  c.title = "Brenvik update";
  c.size = {int(kPopoverWidth), int(kPopoverHeight)};
  c.position = shell::Point{int(at.x), int(at.y)};
  c.visible = false;
  c.transparent = true;
  c.decorations = false;
  c.resizable = false;
  c.minimizable = false;
  c.maximizable = false;
  c.always_on_top = true;
  c.all_workspaces = true;
  c.skip_taskbar = true;
  c.focus = false;
  c.accept_first_mouse = true;
  // The page's card, 16 px inside the window with 12 px corners: all that shows
  // where no compositor makes the rest transparent.
  c.solid = shell::Rect{16, 16, int(kPopoverWidth) - 32, int(kPopoverHeight) - 32};
  c.solid_radius = 12;
  return c;
}

}  // namespace

PopoverPoint update_popover_position(const PopoverRect& icon, const PopoverRect& a) {
  // When the work area is smaller than the popover, the upper bound falls back to the lower one,
  // so the left and top edges stay in view.
  double lo_x = a.x, hi_x = std::max(a.x, a.x + a.width - kPopoverWidth);
  double lo_y = a.y, hi_y = std::max(a.y, a.y + a.height - kPopoverHeight);
  double x = icon.x + icon.width / 2 - kPopoverWidth / 2;
  // An icon in the upper half gets the popover below it, otherwise above. With a work area of 1920
  // by 1040 at (0, 0) and a 24 by 24 icon at (1800, 0), x is 1800 + 12 - 196 = 1616, clamped to
  // 1528, and y is 24.
  double y = (icon.y + icon.height / 2 < a.y + a.height / 2) ? icon.y + icon.height : icon.y - kPopoverHeight;
  auto clamp = [](double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); };
  return {clamp(x, lo_x, hi_x), clamp(y, lo_y, hi_y)};
}

PopoverPoint place_update_popover(const std::vector<PopoverMonitor>& monitors, std::optional<PopoverRect> icon) {
  if (icon) {
    for (const auto& m : monitors) {
      const auto& r = m.rect;
      // Tested against the whole monitor, since a panel's icon can lie outside the work area. The
      // half-open ranges give an icon on a shared edge to one monitor only.
      if (icon->x >= r.x && icon->x < r.x + r.width && icon->y >= r.y && icon->y < r.y + r.height) {
        double s = usable_scale(m.scale);
        return update_popover_position(scaled(*icon, s), scaled(m.workarea, s));
      }
    }
  }
  for (const auto& m : monitors) {
    if (!m.primary) continue;
    double s = usable_scale(m.scale);
    return {(m.workarea.x + m.workarea.width) / s - kPopoverWidth, m.workarea.y / s};
  }
  return kFallback;
}

void show_update_popover(const shell::AppHandle& app) {
  // Set before the window is created, since the page of a new window asks to be shown as it loads
  // and is shown only while this holds.
  if (auto* s = app.try_state<UpdateState>()) s->popover_asked.store(true);
  PopoverPoint at = place_update_popover(physical_monitors(app), tray_icon_rect(app));
  if (auto w = app.get_window("update")) {
    ignore_failure("place update", w->set_position({int(at.x), int(at.y)}));
    ignore_failure("show update", w->show());
    return;
  }
  // Shown by update_ready once its page has a status to draw.
  if (auto w = app.create_window(popover_window(at)); !w) {
    log_tagged("update", "cannot create the update popover: " + w.error());
  }
}

void hide_update_popover(const shell::AppHandle& app) {
  if (auto* s = app.try_state<UpdateState>()) s->popover_asked.store(false);
  // Cleared before the phase changes, because the status emitted with that change carries this
  // flag. Only a Failed phase goes back to idle; a running install keeps its phase.
  set_just_updated(app, false);
  (void)set_update_phase_if(
      app, [](const UpdatePhase& p) { return p.kind == UpdatePhase::Kind::Failed; }, UpdatePhase{});
  if (auto w = app.get_window("update")) ignore_failure("hide update", w->hide());
}

bool update_popover_asked(const shell::AppHandle& app) {
  auto* s = app.try_state<UpdateState>();
  return s && s->popover_asked.load();
}

void dismiss_update(const shell::AppHandle& app, shell::Responder r) {
  hide_update_popover(app);
  r.json(nullptr);
}

}  // namespace brenvik
