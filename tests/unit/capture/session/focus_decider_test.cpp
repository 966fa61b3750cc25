// The focus tracker's rules, reading by reading.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "capture/session/focus_tracker.h"

namespace brenvik {
namespace {

using Monitors = std::vector<TrackedMonitor>;

// Left 1920x1080 at the origin, right one primary; a scaled layout; no primary at all.
const Monitors kSideBySide = {{1, 0, 0, 1920, 1080, 1.0f, false}, {2, 1920, 0, 1920, 1080, 1.0f, true}};
// Positions and sizes are in units already divided by the scale: monitor 6 starts at 1280, which
// is physical 2560. A pointer at physical 3000 is thus 3000 / 2 - 1280 = 220 from its left edge.
const Monitors kScaled = {{5, 0, 0, 1280, 720, 2.0f, true}, {6, 1280, 0, 1280, 720, 2.0f, false}};
// The left monitor has a negative origin, so a pointer at -10 is at -10 + 1920 = 1910 within it.
const Monitors kNoPrimary = {{7, -1920, 0, 1920, 1080, 1.0f, false}, {8, 0, 0, 1920, 1080, 1.0f, false}};

// Steps of a scenario must have rising reading counts, since the runner only counts forward and
// moves on by one after each step.
struct Step {
  std::uint64_t reading;                  // the reading count at which this step happens
  // An empty value makes `decide` handle a failed read, which falls back like a pointer outside
  // every monitor.
  std::optional<PointerReading> pointer;  // none: the pointer cannot be read
  bool focus_answer;                      // what focus_overlay answers if asked
  std::optional<CursorMove> move;         // expected "cursor:move"
  std::optional<std::uint32_t> focus;     // expected focus_overlay call
};

struct Scenario {
  const char* name;
  Monitors monitors;
  std::vector<Step> steps;
};

constexpr auto none = std::nullopt;

// Moves are compared by rounded position but sent unrounded: 100.4 and 100.3 both round to 100 and
// 49.8 to 50, so nothing is sent, while 100.6 rounds to 101 and goes out as 100.6. Readings
// skipped between steps are only counted, without a call to `decide`. In the fallback scenario the
// primary is asked for at reading 7, again at 8 because the first answer was false, and no more at
// 9.
const Scenario kScenarios[] = {
    {"focus waits until the overlay is visible, then is asked once",
     kSideBySide,
     {{0, PointerReading{100.4, 50}, false, CursorMove{1, 100.4, 50}, 1u},
      {1, PointerReading{100.4, 50}, true, none, 1u},  // still hidden before: asked again
      {2, PointerReading{100.4, 50}, true, none, none},
      {3, PointerReading{100.3, 49.8}, true, none, none},  // same rounded position
      {4, PointerReading{100.6, 50}, true, CursorMove{1, 100.6, 50}, none}}},
    {"halves round away from zero for the comparison only",
     kSideBySide,
     {{0, PointerReading{2.4, 2.4}, true, CursorMove{1, 2.4, 2.4}, 1u},
      {1, PointerReading{2.5, 2.4}, true, CursorMove{1, 2.5, 2.4}, none},
      {2, PointerReading{3.4, 2.4}, true, none, none}}},
    {"the right edge belongs to the next monitor; each entry focuses once",
     kSideBySide,
     {{0, PointerReading{1919, 10}, true, CursorMove{1, 1919, 10}, 1u},
      {1, PointerReading{1920, 10}, true, CursorMove{2, 0, 10}, 2u},
      {2, PointerReading{1925, 10}, true, CursorMove{2, 5, 10}, none},
      {3, PointerReading{10, 10}, true, CursorMove{1, 10, 10}, 1u}}},
    {"outside every monitor: nothing for seven readings, then the primary",
     kSideBySide,
     {{0, PointerReading{3840, 10}, true, none, none},
      {6, PointerReading{3840, 1080}, true, none, none},
      {7, PointerReading{5000, 10}, false, none, 2u},
      {8, PointerReading{5000, 10}, true, none, 2u},
      {9, PointerReading{5000, 10}, true, none, none}}},
    {"unreadable pointer without a primary monitor falls back to the first",
     kNoPrimary,
     {{0, none, true, none, none},
      {7, none, true, none, 7u},
      {8, PointerReading{-10, 5}, true, CursorMove{7, 1910, 5}, none},
      {9, PointerReading{0, 5}, true, CursorMove{8, 0, 5}, 8u}}},
    {"physical pointer divided by the first monitor's scale",
     kScaled,
     {{0, PointerReading{3000, 100}, true, CursorMove{6, 220, 50}, 6u},
      {1, PointerReading{3001, 100}, true, CursorMove{6, 220.5, 50}, none},  // 220.5 rounds to 221
      {2, PointerReading{3001.8, 100}, true, none, none}}},
    {"the last position sent is kept across a stretch outside the monitors",
     kSideBySide,
     {{0, PointerReading{10, 10}, true, CursorMove{1, 10, 10}, 1u},
      {1, PointerReading{-50, 10}, true, none, none},  // focus stays: nothing before reading 7
      {2, PointerReading{10, 10}, true, none, none}}},
};

TEST(FocusDecider, Scenarios) {
  for (const auto& sc : kScenarios) {
    SCOPED_TRACE(sc.name);
    // A fresh decider for each scenario; within one, the last position sent and the focused
    // monitor carry over from step to step.
    FocusDecider d;
    for (const auto& step : sc.steps) {
      while (d.readings() < step.reading) d.next_reading();
      SCOPED_TRACE("reading " + std::to_string(step.reading));
      FocusDecision got = d.decide(sc.monitors, step.pointer);
      // Must stop the test on a mismatch, because the lines below read `got.move` on the strength
      // of `step.move` alone.
      ASSERT_EQ(got.move.has_value(), step.move.has_value());
      if (step.move) {
        EXPECT_EQ(got.move->monitor_id, step.move->monitor_id);
        EXPECT_DOUBLE_EQ(got.move->x, step.move->x);
        EXPECT_DOUBLE_EQ(got.move->y, step.move->y);
      }
      EXPECT_EQ(got.focus, step.focus);
      // Focus is recorded only when it was asked for and granted. Without this call the next
      // `decide` asks again, which is what the scenarios with a false answer rely on.
      if (got.focus && step.focus_answer) d.focused(*got.focus);
      d.next_reading();
    }
  }
}

// Ten readings are past the seven after which focus falls back to a monitor, so this shows that an
// empty list leaves nothing to fall back to.
TEST(FocusDecider, NoMonitorsNoAction) {
  FocusDecider d;
  for (int i = 0; i < 10; ++i) d.next_reading();
  FocusDecision got = d.decide({}, PointerReading{1, 1});
  EXPECT_FALSE(got.move);
  EXPECT_FALSE(got.focus);
}

TEST(FocusDecider, FocusCheckedAtReadings30And90OnlyOnceFocused) {
  FocusDecider d;
  std::vector<std::uint64_t> due;
  for (std::uint64_t n = 0; n < 100; ++n) {
    // Focusing at 20 does not shift the schedule: the check still comes at reading 30, counted
    // from the start, and not a fixed time after the focus.
    if (n == 20) d.focused(2);
    if (d.focus_check_due()) {
      // Asking a second time within the same reading must give the same answer, as the query does
      // not use up the check.
      EXPECT_EQ(*d.focus_check_due(), 2u);
      due.push_back(n);
    }
    d.next_reading();
  }
  // Nothing in between counts, so a check at 60 would fail here.
  EXPECT_EQ(due, (std::vector<std::uint64_t>{30, 90}));

  FocusDecider never;
  for (int n = 0; n < 31; ++n) never.next_reading();
  EXPECT_FALSE(never.focus_check_due());
}

// Halves go away from zero on both sides, NaN becomes 0, and values beyond the 32-bit range stop
// at its ends: 1e12 gives the largest int32 instead of overflowing the conversion.
TEST(FocusDecider, RoundReading) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double in;
    std::int32_t out;
  } cases[] = {{2.5, 3},  {-2.5, -3}, {2.49, 2}, {-0.4, 0}, {0.5, 1},
               {nan, 0},  {1e12, std::numeric_limits<std::int32_t>::max()},
               {-1e12, std::numeric_limits<std::int32_t>::min()}};
  for (const auto& c : cases) EXPECT_EQ(round_reading(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace brenvik
