#pragma once
// Monitors and screen capture: the backend's only contact with the screen.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/screen/pixels.h"
#include "base/platform.h"
#include "base/result.h"

namespace brenvik {

struct MonitorInfo {
  std::string name;      // as the screen reports it; empty when unknown
  std::uint32_t id = 0;  // stable while the monitor stays connected
  std::int32_t x = 0;    // top-left corner, logical desktop pixels
  std::int32_t y = 0;
  std::uint32_t width = 0;  // logical pixels
  std::uint32_t height = 0;
  float scale = 1.0f;  // logical to physical; never below 0.1
  bool primary = false;
};

struct CapturedMonitor {
  MonitorInfo info;
  Pixels pixels;  // RGBA, 4 * image_width * image_height bytes
  std::uint32_t image_width = 0;  // physical pixels
  std::uint32_t image_height = 0;
};

// The monitors in the screen's own order. Fails with "cannot list monitors: ..."
// or "no monitors found". Any thread.
Result<std::vector<MonitorInfo>> list_monitors();

// Grabs every monitor at once, one thread each; answers them in listing order
// or the first failure in that order. Blocks; never call on the UI thread.
Result<std::vector<CapturedMonitor>> capture_all_monitors();

// A monitor's area in physical pixels of the screen (the X root window).
struct MonitorArea {
  MonitorInfo info;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The monitors with their areas where the display server itself can hold a grab
// of them and give it back (X11 outside Xwayland: a pixmap copied from the root
// window); an empty list elsewhere. Any thread.
Result<std::vector<MonitorArea>> list_server_grab_areas();

// An image the display server holds: an X pixmap of the root's depth.
struct ServerImage {
  std::uint32_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Reads such images back as RGBA frames, one thread each, in order; the first
// failure in that order. Blocks; never call on the UI thread.
Result<std::vector<Pixels>> read_server_images(const std::vector<ServerImage>& images);

// Readies the grab memory so that the first capture takes no page faults (idle
// time, any thread), and gives back what captures left beyond that.
void prepare_capture_memory();
void release_capture_memory();

// Grabs one monitor, found again by id in a fresh listing.
Result<CapturedMonitor> capture_monitor(MonitorInfo info);

// Told once by a capture that has waited a few seconds for the desktop to answer
// (its screenshot portal asking the user, or no portal backend answering), with
// a summary and a sentence for the user that fit the desktop; on the capture's
// thread, which keeps waiting. Set at start-up; without one nothing is said.
void set_capture_wait_notice(std::function<void(const std::string& summary, const std::string& body)> notice);

}  // namespace brenvik
