#pragma once
// The update popover: where it goes (next to the tray icon, else the primary
// monitor's top right corner, else (16, 16)), showing and hiding it.
#include <optional>
#include <vector>

#include "shell/app.h"

namespace brenvik {

struct PopoverRect {
  double x = 0, y = 0, width = 0, height = 0;
};
struct PopoverPoint {
  double x = 0, y = 0;
  bool operator==(const PopoverPoint&) const = default;
};

// One monitor in physical pixels, as the placement reads it.
struct PopoverMonitor {
  PopoverRect rect, workarea;
  double scale = 1.0;
  bool primary = false;
};

inline constexpr double kPopoverWidth = 392;
inline constexpr double kPopoverHeight = 170;

// The popover's top-left corner for an icon rectangle and its monitor's work area,
// both logical: centred under (or over) the icon, kept inside the work area.
PopoverPoint update_popover_position(const PopoverRect& icon, const PopoverRect& workarea);

// The whole placement: `icon` in physical pixels when the tray can tell it.
PopoverPoint place_update_popover(const std::vector<PopoverMonitor>& monitors, std::optional<PopoverRect> icon);

}  // namespace brenvik
