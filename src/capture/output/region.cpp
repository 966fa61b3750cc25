// Reading Region and Bar from the pages' JSON, with the reader's own wording of
// every fault, so a page can show the message as it stands.
#include "capture/output/region.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace brenvik {

using nlohmann::json;

namespace {

// A record of N numbers as an object with these keys, or an array of exactly N, with
// the JSON reader's wording and order of faults: an object's members are read in the
// byte order of their keys (the first bad value wins), and only then is a missing key
// looked for, in the record's own order; other keys are ignored.
template <class T, std::size_t N, class Read>
Result<std::array<T, N>> read_fields(const json& v, const char* name,
                                     const std::array<std::string_view, N>& keys, Read read) {
  std::array<T, N> out{};
  const std::string expected = std::string("struct ") + name;
  if (v.is_array()) {
    if (v.size() < N) {
      return err("invalid length " + std::to_string(v.size()) + ", expected " + expected + " with " +
                 std::to_string(N) + " elements");
    }
    if (v.size() > N) return err("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    for (std::size_t i = 0; i < N; ++i) {
      auto r = read(v[i]);
      if (!r) return Error{r.error()};
      out[i] = *r;
    }
    return out;
  }
  if (!v.is_object()) return json_invalid_type(v, expected);
  std::array<bool, N> found{};
  for (const auto& [key, value] : v.items()) {  // nlohmann keeps an object's keys sorted
    for (std::size_t i = 0; i < N; ++i) {
      if (key != keys[i]) continue;
      auto r = read(value);
      if (!r) return Error{r.error()};
      out[i] = *r;
      found[i] = true;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!found[i]) return err("missing field `" + std::string(keys[i]) + "`");
  }
  return out;
}

}  // namespace

Region region_from_selection(std::uint32_t monitor_id, double x, double y, double width, double height,
                             double window_width, double window_height, std::uint32_t image_width,
                             std::uint32_t image_height) {
  auto ratio = [](double n, double d) { return d > 0 && n > 0 && std::isfinite(n / d) ? n / d : 1.0; };
  const double sx = ratio(image_width, window_width), sy = ratio(image_height, window_height);
  auto round_half_up = [](double v) { return std::floor(v + 0.5); };
  const double rx = std::max(0.0, round_half_up(x * sx)), ry = std::max(0.0, round_half_up(y * sy));
  const double rw = std::min(double(image_width) - rx, std::max(1.0, round_half_up(width * sx)));
  const double rh = std::min(double(image_height) - ry, std::max(1.0, round_half_up(height * sy)));
  auto u32 = [](double v) { return v <= 0 ? 0u : static_cast<std::uint32_t>(std::min(v, 4294967295.0)); };
  return Region{monitor_id, u32(rx), u32(ry), u32(rw), u32(rh)};
}

Result<Region> region_from_json(const json& v) {
  auto f = read_fields<std::uint32_t>(v, "Region", kRegionFields, u32_from_json);
  if (!f) return Error{f.error()};
  const auto& a = *f;
  return Region{a[0], a[1], a[2], a[3], a[4]};
}

Result<Bar> bar_from_json(const json& v) {
  auto f = read_fields<double>(v, "Bar", kBarFields, f64_from_json);
  if (!f) return Error{f.error()};
  const auto& a = *f;
  return Bar{a[0], a[1], a[2], a[3]};
}

std::string region_debug_text(const Region& r) {
  return "Region { monitor_id: " + std::to_string(r.monitor_id) + ", x: " + std::to_string(r.x) +
         ", y: " + std::to_string(r.y) + ", width: " + std::to_string(r.width) +
         ", height: " + std::to_string(r.height) + " }";
}

namespace {

template <class T, std::size_t N>
json record_json(const std::array<std::string_view, N>& keys, const std::array<T, N>& values) {
  json out = json::object();
  for (std::size_t i = 0; i < N; ++i) out[std::string(keys[i])] = values[i];
  return out;
}

}  // namespace

json region_to_json(const Region& r) {
  return record_json(kRegionFields, std::array{r.monitor_id, r.x, r.y, r.width, r.height});
}

json bar_to_json(const Bar& b) { return record_json(kBarFields, std::array{b.x, b.y, b.width, b.height}); }

}  // namespace brenvik
