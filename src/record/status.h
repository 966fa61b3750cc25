#pragma once
// The texts of a recording's status as pages and logs read them.
#include <chrono>
#include <cstdint>
#include <string>

#include "record/record.h"

namespace brenvik {

// {"recording":..,"startedMs":..,"path":".."}: compact, keys in this order.
std::string serialize_recording_status(const RecordingStatus& status);

// {"copied":..}: the payload of "recording:stopped".
std::string serialize_recording_stopped(bool copied);

// Milliseconds since the Unix epoch, truncated; 0 before the epoch.
std::uint64_t unix_ms(std::chrono::system_clock::time_point t);
// Microseconds, the same way.
std::uint64_t unix_us(std::chrono::system_clock::time_point t);

}  // namespace brenvik
