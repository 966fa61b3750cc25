#pragma once
// The rectangles the overlay pages send back: a selected Region in image pixels of
// one monitor, and the Bar (the record-area toolbar) in logical pixels of its
// overlay window. Their JSON readers give the messages the pages show.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_value.h"
#include "base/result.h"

namespace brenvik {

// The JSON keys of each record, in its own order (that of an array form too); the
// pages' types (web/src/types.ts) name the same.
inline constexpr std::array<std::string_view, 5> kRegionFields{"monitorId", "x", "y", "width", "height"};
inline constexpr std::array<std::string_view, 4> kBarFields{"x", "y", "width", "height"};

struct Region {
  std::uint32_t monitor_id = 0;  // JSON "monitorId"
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const Region&) const = default;
};

struct Bar {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const Bar&) const = default;
};

// An object with the five keys (others ignored) or an array of exactly
// five numbers in the order monitorId, x, y, width, height; each an integer from 0 to
// 4294967295 written without fraction or exponent. Failures: "missing field `{}`"
// (the first missing key in that order), or the reader's description of the
// value, e.g. "invalid type: string \"a\", expected u32". A number the page wrote
// with a fraction or an exponent (10.0, 1e3) is held as a floating-point value and
// refused. A duplicated key can only be seen by a reader of the raw text; the bridge
// has parsed the body already, so here the last one stands.
Result<Region> region_from_json(const nlohmann::json& value);

// An object with the keys x, y, width, height (others ignored) or an array
// of exactly four numbers; each any JSON number. Failures as for the Region.
Result<Bar> bar_from_json(const nlohmann::json& value);

// A selection in an overlay window's logical pixels (as drawn over a window
// `window_width` x `window_height`) as whole pixels of its monitor's image, the
// way the overlay page rounds it: each edge scaled by image / window size and
// rounded half up, at least one pixel, kept inside the image.
Region region_from_selection(std::uint32_t monitor_id, double x, double y, double width, double height,
                             double window_width, double window_height, std::uint32_t image_width,
                             std::uint32_t image_height);

// "Region { monitor_id: 1, x: 10, y: 20, width: 300, height: 200 }"
std::string region_debug_text(const Region& r);

nlohmann::json region_to_json(const Region& r);
nlohmann::json bar_to_json(const Bar& b);

}  // namespace brenvik
