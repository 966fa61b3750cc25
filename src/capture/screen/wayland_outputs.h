#pragma once
// A Wayland connection of one listing, with its outputs described through
// wl_output and xdg-output. Each capture thread makes its own connection, so
// none is shared between threads.
#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/screen/screen_library.h"
#include "base/result.h"

struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct zwlr_screencopy_manager_v1;

namespace brenvik::screen {

struct WaylandOutput {
  std::uint32_t global = 0;  // registry name: the compositor's id for the output
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  std::string name;
  std::int32_t geom_x = 0, geom_y = 0;   // wl_output geometry (compositor space)
  std::int32_t mode_w = 0, mode_h = 0;   // current mode, physical pixels
  std::int32_t transform = 0;
  std::int32_t int_scale = 1;
  bool have_logical = false;
  std::int32_t lx = 0, ly = 0, lw = 0, lh = 0;  // xdg-output logical geometry
  bool have_mode = false;
};

// The Wayland display the sessions connect to instead of WAYLAND_DISPLAY's
// (the desktop behind an Xwayland found without it). Set before the first
// session opens; empty: WAYLAND_DISPLAY, as libwayland reads it.
void set_wayland_display(std::string name);

// The desktop's Wayland display when WAYLAND_DISPLAY is not set: libwayland's
// default ("wayland-0"), else the one Wayland socket in XDG_RUNTIME_DIR; empty
// when there is none or several.
std::string find_wayland_display();

class WaylandSession {
 public:
  ~WaylandSession();
  // Connects to the Wayland display (set_wayland_display, else WAYLAND_DISPLAY)
  // and learns the outputs (two round trips).
  static Result<std::shared_ptr<WaylandSession>> open();

  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_shm* shm = nullptr;
  zxdg_output_manager_v1* xdg_manager = nullptr;
  zwlr_screencopy_manager_v1* screencopy = nullptr;
  std::vector<std::unique_ptr<WaylandOutput>> outputs;

  // Physical size after the output's rotation.
  static void physical_size(const WaylandOutput& o, std::uint32_t& w, std::uint32_t& h);
  // The scale and physical top-left that give back the logical geometry exactly
  // when divided; err when the compositor did not tell the logical size.
  static Result<float> scale_of(const WaylandOutput& o);
  static void physical_origin(const WaylandOutput& o, float s, std::int32_t& x, std::int32_t& y);
};

// What every Wayland backend reports of an output; capture is theirs.
class WaylandMonitor : public Monitor {
 public:
  WaylandMonitor(std::shared_ptr<WaylandSession> s, WaylandOutput* o) : s_(std::move(s)), o_(o) {}
  std::uint32_t id() const override { return o_->global; }
  Result<std::string> name() override { return o_->name; }
  Result<std::int32_t> x() override { return origin().first; }
  Result<std::int32_t> y() override { return origin().second; }
  Result<std::uint32_t> width() override;
  Result<std::uint32_t> height() override;
  Result<float> scale() override { return WaylandSession::scale_of(*o_); }
  // Wayland has no notion of a primary output.
  Result<bool> primary() override { return err("Wayland has no primary output"); }

 protected:
  std::shared_ptr<WaylandSession> s_;
  WaylandOutput* o_;

 private:
  std::pair<std::int32_t, std::int32_t> origin() const;
};

}  // namespace brenvik::screen
