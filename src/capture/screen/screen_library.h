#pragma once
// The screen-capture library behind list_monitors and capture_monitor: one
// backend per kind of desktop (X11, wlroots screencopy, the desktop portal).
// Each query of a monitor can fail on its own, with the library's message.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/screen/monitors.h"
#include "capture/screen/pixels.h"
#include "base/result.h"

namespace brenvik::screen {

struct Image {
  Pixels rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What the monitors of one capture of them all share: the portal's one picture
// of the whole desktop is asked for once per capture, whatever the timing of
// the monitors' threads.
class CaptureCall {
 public:
  virtual ~CaptureCall() = default;
};

// Geometry is in physical pixels.
class Monitor {
 public:
  virtual ~Monitor() = default;
  virtual std::uint32_t id() const = 0;
  virtual Result<std::string> name() = 0;
  virtual Result<std::int32_t> x() = 0;
  virtual Result<std::int32_t> y() = 0;
  virtual Result<std::uint32_t> width() = 0;
  virtual Result<std::uint32_t> height() = 0;
  virtual Result<float> scale() = 0;
  virtual Result<bool> primary() = 0;
  virtual Result<Image> capture() = 0;
  // A grab that is part of a capture of every monitor; `call` is what the
  // library's begin_capture answered for it (may be null).
  virtual Result<Image> capture_in(CaptureCall* call) {
    (void)call;
    return capture();
  }
};

using MonitorList = std::vector<std::unique_ptr<Monitor>>;

class Library {
 public:
  virtual ~Library() = default;
  // Must be safe to call from several threads at once.
  virtual Result<MonitorList> monitors() = 0;
  // Begins a capture of every monitor: what their grabs share, or null when
  // they share nothing. Ends when the last grab lets go of it.
  virtual std::shared_ptr<CaptureCall> begin_capture() { return nullptr; }
  // Readies what the first capture needs so it takes no page faults; idle time.
  virtual void prepare() {}
  // Gives back what captures left beyond that, between sessions.
  virtual void release_idle() {}
  // Whether an image the display server holds (an X pixmap of the root's depth,
  // filled from the root window by any client) shows the screen and can be read
  // back with read_server_image; only then may a grab stay in the server.
  virtual bool reads_server_images() { return false; }
  virtual Result<Image> read_server_image(std::uint32_t image, std::uint32_t width, std::uint32_t height) {
    (void)image, (void)width, (void)height;
    return err("the display server holds no images for this desktop");
  }
};

// The backend for the current session, chosen once per process.
Library& default_library();

// Backends (each in its own file).
std::unique_ptr<Library> make_x11_library();
std::unique_ptr<Library> make_wlr_library();  // null when the compositor lacks screencopy
std::unique_ptr<Library> make_portal_library();

}  // namespace brenvik::screen

namespace brenvik::detail {

// The conversions and the thread fan-out, over any library (tests pass fakes).
Result<MonitorInfo> to_monitor_info(screen::Monitor& m);
Result<std::vector<MonitorInfo>> list_monitors(screen::Library& lib);
Result<CapturedMonitor> capture_monitor(screen::Library& lib, MonitorInfo info,
                                       screen::CaptureCall* call = nullptr);
Result<std::vector<CapturedMonitor>> capture_all_monitors(screen::Library& lib);
Result<std::vector<MonitorArea>> list_server_grab_areas(screen::Library& lib);
Result<std::vector<Pixels>> read_server_images(screen::Library& lib, const std::vector<ServerImage>& images);

// Float to integer toward zero, clamped to the type's range; NaN gives 0.
std::int32_t to_i32_toward_zero(float v);
std::uint32_t to_u32_toward_zero(float v);

}  // namespace brenvik::detail
