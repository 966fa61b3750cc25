#pragma once
// The arithmetic of a recording's area: a page's region in image pixels becomes a
// target in logical pixels, the target becomes the encoder's grab rectangle in
// physical pixels, and the record-area toolbar's rectangle places the bar window.
#include <cstdint>
#include <string>

#include "capture/screen/monitors.h"
#include "capture/output/region.h"

namespace brenvik {

// The area to record: logical pixels relative to the monitor's top-left corner.
struct RecordingTarget {
  MonitorInfo monitor;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Scale factors below this (and NaN) are taken as it when a region is converted.
inline constexpr double kMinScale = 0.1;
// Targets narrower or lower than this (logical pixels) are refused.
inline constexpr double kMinTargetSide = 2.0;
// The bar window surrounds the toolbar it replaces by this much on every side.
inline constexpr double kBarMargin = 20.0;

// The monitor's own scale, raised to kMinScale (NaN too).
double region_scale(float scale);

// The region divided by the (raised) scale; fractions stay, nothing is clamped.
// The target's monitor keeps its own scale.
RecordingTarget target_from_region(const MonitorInfo& monitor, const Region& region);

// The whole monitor.
RecordingTarget whole_monitor(const MonitorInfo& monitor);

bool target_too_small(const RecordingTarget& t);

// Physical screen pixels; width and height even and at least 2.
struct GrabRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const GrabRect&) const = default;
};

// Rounds half away from zero into int64, saturating; NaN gives 0.
std::int64_t round_saturating(double v);

GrabRect grab_rect(const RecordingTarget& t);

// Strict overlap in the monitor's logical space: rectangles that only touch do not.
bool bar_overlaps(const RecordingTarget& t, const Bar& bar);

// The bar window's rectangle in logical desktop pixels: the toolbar grown by
// kBarMargin on every side, moved to the monitor's place on the desktop.
Bar bar_window_rect(const MonitorInfo& monitor, const Bar& bar);

// Where the bar window goes, whole logical desktop pixels: `page` is the rectangle
// the bar page is laid out in (bar_window_rect: its toolbar sits kBarMargin from
// its corner), `window` the part of it the window shows, which never reaches into
// the grabbed area (the margin is cut on the side facing it), and `toolbar` the
// toolbar itself, the window's solid part.
struct BarFrame {
  Bar page;
  Bar window;
  Bar toolbar;
  bool operator==(const BarFrame&) const = default;
};
BarFrame bar_frame(const RecordingTarget& t, const Bar& bar);

// The shortest decimal text that reads back as `v`: "640", "212.5".
std::string shortest_number(double v);

}  // namespace brenvik
