// Reading Region and Bar from the pages' JSON, with the reader's own wording of
// every fault, so a page can show the message as it stands.
#include "capture/output/region.h"

#include <array>
#include <cmath>
#include <limits>

namespace brenvik {

using nlohmann::json;

std::string json_unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string: return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::object: return "map";
    case json::value_t::array: return "sequence";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: return "nothing";
  }
  return "value";
}

namespace {
Error invalid_type(const json& v, const std::string& expected) {
  return err("invalid type: " + json_unexpected(v) + ", expected " + expected);
}
}  // namespace

Result<std::uint32_t> u32_from_json(const json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) {
      return err("invalid value: integer `" + v.dump() + "`, expected u32");
    }
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) {  // negative: the parser keeps non-negative ones unsigned
    auto n = v.get<std::int64_t>();
    if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) {
      return err("invalid value: integer `" + v.dump() + "`, expected u32");
    }
    return static_cast<std::uint32_t>(n);
  }
  return invalid_type(v, "u32");
}

Result<double> f64_from_json(const json& v) {
  if (v.is_number()) return v.get<double>();
  return invalid_type(v, "f64");
}

Result<std::string> string_from_json(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return invalid_type(v, "a string");
}

namespace {

// A record of N numbers as an object with these keys, or an array of exactly N, with
// the JSON reader's wording and order of faults: an object's members are read in the
// byte order of their keys (the first bad value wins), and only then is a missing key
// looked for, in the record's own order; other keys are ignored.
template <class T, std::size_t N, class Read>
Result<std::array<T, N>> read_fields(const json& v, const char* name,
                                     const std::array<const char*, N>& keys, Read read) {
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
  if (!v.is_object()) return invalid_type(v, expected);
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
    if (!found[i]) return err(std::string("missing field `") + keys[i] + "`");
  }
  return out;
}

}  // namespace

Result<Region> region_from_json(const json& v) {
  auto f = read_fields<std::uint32_t, 5>(v, "Region", {"monitorId", "x", "y", "width", "height"},
                                         u32_from_json);
  if (!f) return Error{f.error()};
  const auto& a = *f;
  return Region{a[0], a[1], a[2], a[3], a[4]};
}

Result<Bar> bar_from_json(const json& v) {
  auto f = read_fields<double, 4>(v, "Bar", {"x", "y", "width", "height"}, f64_from_json);
  if (!f) return Error{f.error()};
  const auto& a = *f;
  return Bar{a[0], a[1], a[2], a[3]};
}

std::string region_debug_text(const Region& r) {
  return "Region { monitor_id: " + std::to_string(r.monitor_id) + ", x: " + std::to_string(r.x) +
         ", y: " + std::to_string(r.y) + ", width: " + std::to_string(r.width) +
         ", height: " + std::to_string(r.height) + " }";
}

json region_to_json(const Region& r) {
  return json{{"monitorId", r.monitor_id}, {"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

json bar_to_json(const Bar& b) {
  return json{{"x", b.x}, {"y", b.y}, {"width", b.width}, {"height", b.height}};
}

}  // namespace brenvik
