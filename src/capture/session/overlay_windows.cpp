// Overlay windows: preparing one per monitor, and the start-up pre-creation.
#include "capture/session/overlay_windows.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

#include "base/diag.h"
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

void rgba_to_cover(const std::uint8_t* rgba, std::uint8_t* bgrx, std::size_t count, bool dim) {
  if (!dim) {
    // Word at a time: R and B change places, G stays, X is left opaque.
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t v;
      std::memcpy(&v, rgba + i * 4, 4);
      const std::uint32_t r = v & 0xFFu, b = (v >> 16) & 0xFFu;
      v = (v & 0x0000FF00u) | (r << 16) | b | 0xFF000000u;
      std::memcpy(bgrx + i * 4, &v, 4);
    }
    return;
  }
  static const auto table = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c) t[c] = static_cast<std::uint8_t>((c * kDimKeep + 127) / 255);
    return t;
  }();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* s = rgba + i * 4;
    std::uint8_t* d = bgrx + i * 4;
    d[0] = table[s[2]];
    d[1] = table[s[1]];
    d[2] = table[s[0]];
    d[3] = 0xFF;
  }
}

std::vector<shell::CoverImage> cover_images(const std::vector<CapturedMonitor>& monitors,
                                            const std::vector<bool>& dimmed) {
  // At most about 8 MB per piece: a 4K frame converts in four pieces side by side.
  constexpr std::size_t kPiecePixels = std::size_t(2) << 20;
  std::vector<shell::CoverImage> out(monitors.size());
  struct Piece {
    const std::uint8_t* src;
    std::uint8_t* dst;
    std::size_t count;
    bool dim;
  };
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const CapturedMonitor& m = monitors[i];
    const std::size_t count = std::size_t(m.image_width) * m.image_height;
    if (count == 0 || m.pixels.size() < count * 4) continue;
    const bool dim = i < dimmed.size() && dimmed[i];
    // Pooled, like the frames: the next capture reuses the warm block.
    auto block = std::make_shared<Pixels>();
    block->resize(count * 4);
    std::uint8_t* dst = block->data();
    const std::size_t n = (count + kPiecePixels - 1) / kPiecePixels;
    const std::size_t each = (count + n - 1) / n;
    for (std::size_t at = 0; at < count; at += each) {
      pieces.push_back({m.pixels.data() + at * 4, dst + at * 4, std::min(each, count - at), dim});
    }
    out[i].pixels = std::shared_ptr<const std::uint8_t>(block, dst);
    out[i].width = static_cast<int>(m.image_width);
    out[i].height = static_cast<int>(m.image_height);
    out[i].stride = static_cast<int>(m.image_width) * 4;
  }
  if (pieces.size() == 1) {
    rgba_to_cover(pieces[0].src, pieces[0].dst, pieces[0].count, pieces[0].dim);
    return out;
  }
  std::vector<std::thread> workers;
  workers.reserve(pieces.size());
  for (const Piece& p : pieces) workers.emplace_back([p] { rgba_to_cover(p.src, p.dst, p.count, p.dim); });
  for (auto& t : workers) t.join();
  return out;
}

namespace {

Result<void> prepare_on_ui(const shell::AppHandle& app, const std::vector<MonitorInfo>& monitors) {
  std::set<std::string> wanted;
  for (const auto& m : monitors) wanted.insert(overlay_label(m.id));

  for (const auto& label : app.window_labels()) {
    if (is_overlay_label(label) && !wanted.count(label)) {
      debug("dropping stale " + label);
      (void)app.window(label).destroy();
    }
  }

  for (const auto& m : monitors) {
    std::string label = overlay_label(m.id);
    if (auto w = app.get_window(label)) {
      (void)w->set_position(shell::Point{m.x, m.y});
      (void)w->set_size(shell::Size{static_cast<int>(m.width), static_cast<int>(m.height)});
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
