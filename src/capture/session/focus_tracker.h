#pragma once
// The focus tracker: while a session is selecting it reads the pointer every 16 ms,
// sends "cursor:move" to the overlay under the pointer when the monitor or the
// rounded position changed, and gives that overlay the keyboard focus once it is
// visible (the primary monitor's, from the eighth reading on, when the pointer is
// unreadable or over no monitor).
//
// The decisions are a pure function of the readings (FocusDecider), so the rules are
// tested without a display; track_overlay_focus only feeds it and carries out what
// it decides.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "shell/app.h"

namespace brenvik {

inline constexpr std::chrono::milliseconds kTrackerInterval{16};
// From this reading count on, an unreadable pointer or one over no monitor focuses
// the primary monitor's overlay.
inline constexpr std::uint64_t kFallbackFromReading = 7;
// Reading counts at which the focused overlay's keyboard focus is written as a debug line.
inline constexpr std::uint64_t kFocusCheckReadings[] = {30, 90};

// A monitor's geometry as the tracker copies it: logical pixels.
struct TrackedMonitor {
  std::uint32_t id = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float scale = 1.0f;
  bool primary = false;
};

struct PointerReading {
  double x = 0;  // physical desktop pixels
  double y = 0;
};

// "cursor:move" to one overlay: logical pixels from its monitor's top-left corner.
struct CursorMove {
  std::uint32_t monitor_id = 0;
  double x = 0;
  double y = 0;
};

struct FocusDecision {
  std::optional<CursorMove> move;      // send "cursor:move"
  std::optional<std::uint32_t> focus;  // call focus_overlay for this monitor
};

// The payload of "cursor:move".
shell::Json cursor_move_json(const CursorMove& move);

// Round half away from zero into int32, clamped; not-a-number gives 0.
std::int32_t round_reading(double v);

class FocusDecider {
 public:
  // One reading: which event to send and which overlay to try to focus.
  FocusDecision decide(const std::vector<TrackedMonitor>& monitors,
                       std::optional<PointerReading> pointer);
  // focus_overlay answered true for `monitor_id`: remembered, not asked again while
  // the pointer stays there. A false answer is simply not reported (tried again).
  void focused(std::uint32_t monitor_id) { focused_ = monitor_id; }
  // The monitor whose focus is to be checked at this reading, if any.
  std::optional<std::uint32_t> focus_check_due() const;
  // After the sleep.
  void next_reading() { ++readings_; }
  std::uint64_t readings() const { return readings_; }

 private:
  struct Sent {
    std::uint32_t id;
    std::int32_t rx;
    std::int32_t ry;
  };
  std::uint64_t readings_ = 0;
  std::optional<std::uint32_t> focused_;
  std::optional<Sent> last_sent_;
};

// The tracker thread's body, for the session `session_id` that was published after
// `resets` resets had begun. Ends when the session annotates, is reset or replaced,
// or holds no monitors.
void track_overlay_focus(shell::AppHandle app, std::uint64_t session_id, std::uint64_t resets);

}  // namespace brenvik
