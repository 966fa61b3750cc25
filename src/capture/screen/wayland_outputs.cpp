/*
 * Connects to the compositor, records what it says of each output, and turns that into physical
 * sizes, scales and positions. open() needs two round trips: the first announces the globals,
 * which reg_global binds, and the second brings the events of the objects bound or created since.
 * The listener callbacks write straight into the WaylandOutput records, and the monitor getters
 * later compute from those without asking the compositor again. Position depends on scale, and
 * scale on the rotated size and the logical width.
 */
#include "capture/screen/wayland_outputs.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "capture/screen/screen_library.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace brenvik::screen {
namespace {

void out_geometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                  const char*, const char*, int32_t transform) {
  auto* o = static_cast<WaylandOutput*>(data);
  o->geom_x = x;
  o->geom_y = y;
  o->transform = transform;
}
void out_mode(void* data, wl_output*, uint32_t flags, int32_t w, int32_t h, int32_t) {
  auto* o = static_cast<WaylandOutput*>(data);
  // Other modes may be listed too; only the current one gives the size on screen.
  if (flags & WL_OUTPUT_MODE_CURRENT) {
    o->mode_w = w;
    o->mode_h = h;
    o->have_mode = true;
  }
}
void out_done(void*, wl_output*) {}
void out_scale(void* data, wl_output*, int32_t s) { static_cast<WaylandOutput*>(data)->int_scale = s; }
void out_name(void* data, wl_output*, const char* name) {
  auto* o = static_cast<WaylandOutput*>(data);
  // The xdg-output name takes precedence: xdg_name overwrites, while this one only fills a gap.
  if (o->name.empty()) o->name = name;
}
void out_description(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {out_geometry, out_mode, out_done, out_scale, out_name,
                                            out_description};

void xdg_position(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  auto* o = static_cast<WaylandOutput*>(data);
  o->lx = x;
  o->ly = y;
  o->have_logical = true;
}
void xdg_size(void* data, zxdg_output_v1*, int32_t w, int32_t h) {
  auto* o = static_cast<WaylandOutput*>(data);
  o->lw = w;
  o->lh = h;
}
void xdg_done(void*, zxdg_output_v1*) {}
void xdg_name(void* data, zxdg_output_v1*, const char* name) { static_cast<WaylandOutput*>(data)->name = name; }
void xdg_description(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgListener = {xdg_position, xdg_size, xdg_done, xdg_name, xdg_description};

void reg_global(void* data, wl_registry* reg, uint32_t name, const char* iface, uint32_t version) {
  auto* s = static_cast<WaylandSession*>(data);
  if (std::strcmp(iface, wl_output_interface.name) == 0) {
    // Held by unique_ptr so the address given to the listener stays put while the outputs vector
    // grows.
    auto o = std::make_unique<WaylandOutput>();
    o->global = name;
    // Version 4 is the last whose events kOutputListener has slots for; binding above the
    // advertised version would be a protocol error.
    o->output = static_cast<wl_output*>(
        wl_registry_bind(reg, name, &wl_output_interface, std::min<uint32_t>(version, 4)));
    wl_output_add_listener(o->output, &kOutputListener, o.get());
    s->outputs.push_back(std::move(o));
  } else if (std::strcmp(iface, wl_shm_interface.name) == 0) {
    s->shm = static_cast<wl_shm*>(wl_registry_bind(reg, name, &wl_shm_interface, 1));
  } else if (std::strcmp(iface, zxdg_output_manager_v1_interface.name) == 0) {
    s->xdg_manager = static_cast<zxdg_output_manager_v1*>(
        wl_registry_bind(reg, name, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 3)));
  } else if (std::strcmp(iface, zwlr_screencopy_manager_v1_interface.name) == 0) {
    // Version 1 is enough: one shm buffer offer, then copy.
    s->screencopy = static_cast<zwlr_screencopy_manager_v1*>(
        wl_registry_bind(reg, name, &zwlr_screencopy_manager_v1_interface, 1));
  }
}
void reg_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {reg_global, reg_remove};

}  // namespace

// open() can fail halfway, so each handle is checked. Proxies go before the connection they belong
// to.
WaylandSession::~WaylandSession() {
  for (auto& o : outputs) {
    if (o->xdg) zxdg_output_v1_destroy(o->xdg);
    if (o->output) {
      // The release request exists from wl_output version 3 on; older ones can only be dropped on
      // the client side.
      if (wl_output_get_version(o->output) >= 3)
        wl_output_release(o->output);
      else
        wl_output_destroy(o->output);
    }
  }
  if (screencopy) zwlr_screencopy_manager_v1_destroy(screencopy);
  if (xdg_manager) zxdg_output_manager_v1_destroy(xdg_manager);
  if (shm) wl_shm_destroy(shm);
  if (registry) wl_registry_destroy(registry);
  if (display) wl_display_disconnect(display);
}

namespace {

std::mutex g_display_mu;
std::string g_display;

}  // namespace

void set_wayland_display(std::string name) {
  std::lock_guard lock(g_display_mu);
  g_display = std::move(name);
}

std::string find_wayland_display() {
  if (wl_display* d = wl_display_connect(nullptr)) {
    wl_display_disconnect(d);
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name && *name ? name : "wayland-0";
  }
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || !*dir) return {};
  std::string found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // Accepts wayland-1 but not wayland-1.lock. The size test is for the bare prefix, in which the
    // digit search would find nothing to object to.
    if (name.rfind("wayland-", 0) != 0 || name.size() == 8 ||
        name.find_first_not_of("0123456789", 8) != std::string::npos || !entry.is_socket(ec))
      continue;
    if (!found.empty()) return {};  // more than one desktop: no guess
    found = name;
  }
  return found;
}

Result<std::shared_ptr<WaylandSession>> WaylandSession::open() {
  auto s = std::make_shared<WaylandSession>();
  std::string chosen;
  {
    std::lock_guard lock(g_display_mu);
    chosen = g_display;
  }
  s->display = wl_display_connect(chosen.empty() ? nullptr : chosen.c_str());
  if (!s->display) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!chosen.empty()) name = chosen.c_str();
    return err(std::string("cannot connect to the Wayland display \"") + (name ? name : "wayland-0") + "\"");
  }
  s->registry = wl_display_get_registry(s->display);
  wl_registry_add_listener(s->registry, &kRegistryListener, s.get());
  if (wl_display_roundtrip(s->display) < 0) return err("the Wayland connection failed");
  // Waits for the first round trip because the manager may be announced after some outputs.
  if (s->xdg_manager)
    for (auto& o : s->outputs) {
      o->xdg = zxdg_output_manager_v1_get_xdg_output(s->xdg_manager, o->output);
      zxdg_output_v1_add_listener(o->xdg, &kXdgListener, o.get());
    }
  // Needed without xdg-output too: the outputs were bound during the first round trip, and their
  // geometry and mode events answer that bind.
  if (wl_display_roundtrip(s->display) < 0) return err("the Wayland connection failed");
  return s;
}

void WaylandSession::physical_size(const WaylandOutput& o, std::uint32_t& w, std::uint32_t& h) {
  const bool rotated = o.transform & 1;  // 90 and 270, flipped or not
  // A 1920x1080 mode with transform 1 gives 1080x1920. Without a current mode both come out 0.
  w = std::uint32_t(std::max(0, rotated ? o.mode_h : o.mode_w));
  h = std::uint32_t(std::max(0, rotated ? o.mode_w : o.mode_h));
}

Result<float> WaylandSession::scale_of(const WaylandOutput& o) {
  std::uint32_t pw, ph;
  physical_size(o, pw, ph);
  // Without a mode pw is 0 and so would be the ratio, so the integer scale is used instead.
  if (o.have_logical && o.lw > 0 && pw > 0) {
    // Fractional scales: the ratio, nudged so physical / scale truncates back
    // to the logical width the compositor reports.
    float s = float(pw) / float(o.lw);
    // Rounding can leave a quotient such as 2560 / s just under 1707, which truncates to 1706; a
    // slightly smaller s lifts it. The search takes at most eight steps.
    for (int i = 0; i < 8 && detail::to_u32_toward_zero(float(pw) / s) < std::uint32_t(o.lw); ++i)
      s = std::nextafter(s, 0.0f);
    return s;
  }
  if (o.int_scale >= 1) return float(o.int_scale);
  return err("no scale factor for the output");
}

void WaylandSession::physical_origin(const WaylandOutput& o, float s, std::int32_t& x, std::int32_t& y) {
  const std::int32_t lx = o.have_logical ? o.lx : o.geom_x;
  const std::int32_t ly = o.have_logical ? o.ly : o.geom_y;
  auto back = [s](std::int32_t logical) {
    // Rounding alone may not survive the division: logical 1 at scale 1.25 rounds to 1, and 1 /
    // 1.25 truncates to 0, so p moves to 2, which gives 1. The search stops after four steps.
    std::int32_t p = std::int32_t(std::lround(double(logical) * s));
    for (int i = 0; i < 4 && detail::to_i32_toward_zero(float(p) / s) != logical; ++i)
      p += detail::to_i32_toward_zero(float(p) / s) < logical ? 1 : -1;
    return p;
  };
  x = back(lx);
  y = back(ly);
}

Result<std::uint32_t> WaylandMonitor::width() {
  // Reported as an error, since physical_size would give 0 for a missing mode.
  if (!o_->have_mode) return err("output " + o_->name + " has no current mode");
  std::uint32_t w, h;
  WaylandSession::physical_size(*o_, w, h);
  return w;
}

Result<std::uint32_t> WaylandMonitor::height() {
  if (!o_->have_mode) return err("output " + o_->name + " has no current mode");
  std::uint32_t w, h;
  WaylandSession::physical_size(*o_, w, h);
  return h;
}

std::pair<std::int32_t, std::int32_t> WaylandMonitor::origin() const {
  auto s = WaylandSession::scale_of(*o_);
  std::int32_t x, y;
  // With no usable scale the logical position is returned unscaled; only scale() reports that
  // error.
  WaylandSession::physical_origin(*o_, s ? *s : 1.0f, x, y);
  return {x, y};
}

}  // namespace brenvik::screen
