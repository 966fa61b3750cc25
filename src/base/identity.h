#pragma once
// Who the program is: the product name, its version and the identifier that names the
// settings folder and the session-bus name. The application context repeats none of
// these; it includes this header.
#include <string_view>

#ifndef BRENVIK_VERSION
#error "BRENVIK_VERSION must be defined by the build"
#endif

namespace brenvik {

inline constexpr std::string_view kProductName = "Brenvik";
inline constexpr std::string_view kVersion = BRENVIK_VERSION;
inline constexpr std::string_view kIdentifier = "dev.brenvik.Brenvik";
inline constexpr std::string_view kDescription = "Lightweight cross-platform screenshot and annotation tool";

}  // namespace brenvik
