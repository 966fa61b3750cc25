/*
 * Builds the JSON texts of a recording's status and turns wall-clock times into unsigned counts
 * since the epoch.
 */
#include "record/status.h"

#include <nlohmann/json.hpp>

namespace brenvik {

std::string serialize_recording_status(const RecordingStatus& status) {
  // ordered_json keeps the order of insertion; the plain json type would sort the keys.
  nlohmann::ordered_json j;
  j["recording"] = status.recording;
  j["startedMs"] = status.startedMs;
  // The path is already lossy UTF-8 text; dump() escapes it.
  j["path"] = status.path;
  return j.dump();
}

std::string serialize_recording_stopped(bool copied) {
  nlohmann::ordered_json j;
  j["copied"] = copied;
  return j.dump();
}

std::uint64_t unix_ms(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  // Tested before the cast, as a negative count would wrap to a huge unsigned number.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t unix_us(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

}  // namespace brenvik
