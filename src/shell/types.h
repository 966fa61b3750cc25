#pragma once
// Plain value types shared by the shell's public headers.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brenvik::shell {

using Json = nlohmann::json;
// Event payloads keep a record's declared key order on the way to the pages; a plain
// Json converts to it (its keys then in sorted order).
using OrderedJson = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// Request headers by lower-case name.
using Headers = std::map<std::string, std::string>;

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// A picture as tightly packed RGBA rows (width * height * 4 bytes).
struct Icon {
  int width = 0;
  int height = 0;
  Bytes rgba;
};

// One monitor as the window system sees it, in logical pixels.
struct MonitorGeometry {
  std::string name;     // connector name when known ("DP-1"), else ""
  Rect geometry;        // whole monitor
  Rect workarea;        // minus panels and docks (equals geometry when unknown)
  double scale = 1.0;   // integer scale factor of the window system
  bool primary = false;
};

}  // namespace brenvik::shell
