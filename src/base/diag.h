#pragma once
// Diagnostics: tagged lines on standard error and the debug forms shared by all subsystems.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace brenvik {

// Writes "[tag] msg\n" to standard error in one write, so lines from threads never interleave.
void log_tagged(std::string_view tag, std::string_view msg);

// True when BRENVIK_DEBUG is set, whatever its value (read once).
bool debug_enabled();

// "[brenvik] msg" on standard error, only when debug_enabled().
void debug(std::string_view msg);

// Duration in the largest unit (s, ms, µs, ns) whose value is at least 1, as a decimal
// with only the non-zero fractional digits: "12.345ms", "1s", "999ns", "0ns".
std::string format_duration(std::chrono::nanoseconds d);

// The path's bytes as UTF-8, each invalid byte sequence replaced by U+FFFD.
std::string lossy_path(const std::filesystem::path& p);

// The text with each invalid UTF-8 sequence replaced by U+FFFD (maximal subparts, one each).
std::string lossy_utf8(std::string_view bytes);

}  // namespace brenvik
