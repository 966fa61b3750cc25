#pragma once
// Finishing a recording: stop, stop and copy, or cancel.
#include <chrono>

#include "entry_points.h"

namespace brenvik {

// The bar stays this long after a successful stop and copy, showing "Copied".
inline constexpr auto kCopiedBarDelay = std::chrono::milliseconds(1500);

}  // namespace brenvik
