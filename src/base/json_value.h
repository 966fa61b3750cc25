#pragma once
// One JSON value read as a given type, with the reader's own wording of a
// mismatch, which the pages show as it stands: "invalid type: string \"a\",
// expected u32", "invalid value: integer `-1`, expected u32". Header-only, for
// rooms that link no library of base.
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace brenvik {

// The "invalid type: {}" part: `string "a"`, "map", "sequence", "null", ...
inline std::string json_unexpected(const nlohmann::json& v) {
  using nlohmann::json;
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

inline Error json_invalid_type(const nlohmann::json& v, const std::string& expected) {
  return err("invalid type: " + json_unexpected(v) + ", expected " + expected);
}

inline Result<std::uint32_t> u32_from_json(const nlohmann::json& v) {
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
  return json_invalid_type(v, "u32");
}

inline Result<double> f64_from_json(const nlohmann::json& v) {
  if (v.is_number()) return v.get<double>();
  return json_invalid_type(v, "f64");
}

inline Result<std::string> string_from_json(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  return json_invalid_type(v, "a string");
}

}  // namespace brenvik
