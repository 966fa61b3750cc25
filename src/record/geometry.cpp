/*
 * Turns a chosen area into the encoder's grab rectangle and places the recording bar around it.
 * Targets and toolbars are logical pixels relative to their monitor, while grab rectangles are
 * physical pixels on the whole desktop, so the monitor's offset is added before its scale is
 * applied. bar_frame converts grab_rect's rounded result back to logical pixels, so the bar keeps
 * clear of the pixels really grabbed. The functions keep no state.
 */
#include "record/geometry.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace brenvik {

double region_scale(float scale) {
  double s = static_cast<double>(scale);
  // `!(s >= kMinScale)` also catches NaN.
  return !(s >= kMinScale) ? kMinScale : s;
}

// At scale 1.5 a region 960 wide at x 300 becomes a target 640 wide at x 200.
RecordingTarget target_from_region(const MonitorInfo& monitor, const Region& region) {
  const double s = region_scale(monitor.scale);
  return RecordingTarget{monitor, region.x / s, region.y / s, region.width / s, region.height / s};
}

// The monitor's width and height are taken as logical pixels already, so no scale is applied.
RecordingTarget whole_monitor(const MonitorInfo& monitor) {
  return RecordingTarget{monitor, 0, 0, static_cast<double>(monitor.width), static_cast<double>(monitor.height)};
}

bool target_too_small(const RecordingTarget& t) {
  // NaN sizes are refused too.
  return !(t.width >= kMinTargetSide) || !(t.height >= kMinTargetSide);
}

std::int64_t round_saturating(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  // Both limits are tested before the cast, since casting a double outside the range of int64 is
  // undefined.
  if (r <= static_cast<double>(lo)) return lo;
  if (r >= static_cast<double>(hi)) return hi;  // 2^63 is not representable: saturate
  return static_cast<std::int64_t>(r);
}

namespace {

// x11grab with yuv420p refuses odd sizes (and leaves an empty file).
std::int64_t even_side(double logical, double s) {
  // Clearing the lowest bit takes an odd size down by one: 427 at scale 1.5 gives 640.5, then 641,
  // then 640. Results under 3, negative ones included, become 2.
  std::int64_t v = round_saturating(logical * s);
  if (v < 3) v = 2;
  return v & ~std::int64_t{1};
}

}  // namespace

GrabRect grab_rect(const RecordingTarget& t) {
  const double s = static_cast<double>(t.monitor.scale);
  return GrabRect{round_saturating((t.monitor.x + t.x) * s), round_saturating((t.monitor.y + t.y) * s),
                  even_side(t.width, s), even_side(t.height, s)};
}

bool bar_overlaps(const RecordingTarget& t, const Bar& b) {
  return t.x + t.width > b.x && b.x + b.width > t.x && t.y + t.height > b.y && b.y + b.height > t.y;
}

Bar bar_window_rect(const MonitorInfo& monitor, const Bar& b) {
  return Bar{monitor.x + b.x - kBarMargin, monitor.y + b.y - kBarMargin, b.width + 2 * kBarMargin,
             b.height + 2 * kBarMargin};
}

namespace {

// Rounds the edges, not the size, so rectangles that share an edge still share it: x 10.4 with
// width 5.2 ends at 15.6 and becomes 10 to 16, width 6.
Bar whole(const Bar& b) {
  const double x = std::round(b.x), y = std::round(b.y);
  return Bar{x, y, std::round(b.x + b.width) - x, std::round(b.y + b.height) - y};
}

bool overlaps(const Bar& a, const Bar& b) {
  return a.x + a.width > b.x && b.x + b.width > a.x && a.y + a.height > b.y && b.y + b.height > a.y;
}

}  // namespace

BarFrame bar_frame(const RecordingTarget& t, const Bar& bar) {
  const Bar page = whole(bar_window_rect(t.monitor, bar));
  const Bar toolbar = whole(Bar{t.monitor.x + bar.x, t.monitor.y + bar.y, bar.width, bar.height});
  // The pixels the encoder grabs, in logical pixels, rounded outwards.
  const GrabRect g = grab_rect(t);
  // A zero, negative or NaN scale must not reach the divisions below, so 1 takes its place.
  const double s = static_cast<double>(t.monitor.scale) > 0 ? static_cast<double>(t.monitor.scale) : 1.0;
  const double left = std::floor(g.x / s), top = std::floor(g.y / s);
  const double right = std::ceil((g.x + g.width) / s), bottom = std::ceil((g.y + g.height) / s);
  const Bar area{left, top, right - left, bottom - top};
  if (!overlaps(page, area)) return {page, page, toolbar};

  // Cut on one side the toolbar lies beyond; of those that work, keep the most.
  const double pr = page.x + page.width, pb = page.y + page.height;
  // At scale 1, with an area of 800x600 at the origin and a toolbar of 200x40 at (300, 610), the
  // page is 240x80 at (280, 590). Only the cut below has a positive size: it starts at y 600, is
  // 70 high and holds the toolbar.
  const Bar cuts[] = {
      {page.x, std::max(page.y, bottom), page.width, pb - std::max(page.y, bottom)},  // below the area
      {page.x, page.y, page.width, std::min(pb, top) - page.y},                      // above it
      {std::max(page.x, right), page.y, pr - std::max(page.x, right), page.height},   // right of it
      {page.x, page.y, std::min(pr, left) - page.x, page.height},                    // left of it
  };
  std::optional<Bar> best;
  for (const Bar& c : cuts) {
    if (c.width <= 0 || c.height <= 0 || overlaps(c, area)) continue;
    if (c.x > toolbar.x || c.y > toolbar.y || c.x + c.width < toolbar.x + toolbar.width ||
        c.y + c.height < toolbar.y + toolbar.height) {
      continue;  // it must still hold the whole toolbar
    }
    // On equal areas the earlier cut wins, in the order below, above, right, left.
    if (!best || c.width * c.height > best->width * best->height) best = c;
  }
  // Without a usable cut the window gives up its whole margin and shows just the toolbar.
  return {page, best ? *best : toolbar, toolbar};
}

// to_chars without a precision picks the shortest text that reads back exactly, whatever the
// locale; to_string, with its fixed six decimals, is only the fallback.
std::string shortest_number(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return std::to_string(v);
  return std::string(buf, end);
}

}  // namespace brenvik
