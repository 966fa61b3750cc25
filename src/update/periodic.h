#pragma once
// When the background check runs: checks on, and more than 86,399 s since the last
// recorded check by the wall clock.
#include <cstdint>
#include <optional>

namespace brenvik {

inline constexpr std::uint64_t kMinCheckAge = 86400;

// `now`: Unix seconds, none when the clock stands before the epoch.
inline bool periodic_check_due(bool check_updates, std::optional<std::uint64_t> now, std::uint64_t checked_at) {
  if (!check_updates || !now) return false;
  std::uint64_t elapsed = *now > checked_at ? *now - checked_at : 0;
  return elapsed >= kMinCheckAge;
}

}  // namespace brenvik
