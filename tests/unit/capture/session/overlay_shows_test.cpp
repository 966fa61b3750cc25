// When a session whose overlays fail to show must end: only once none of them is
// left on screen or still to come.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "capture/session/session.h"

namespace brenvik {
namespace {

struct Show {
  std::uint32_t monitor;
  bool shown;
  bool ends;  // expected answer after this show
};

struct Case {
  const char* name;
  std::vector<std::uint32_t> monitors;
  std::vector<Show> shows;
};

const Case kCases[] = {
    {"the only overlay fails", {1}, {{1, false, true}}},
    {"one of two fails: the other may still come", {1, 2}, {{1, false, false}}},
    {"one of two shown, the other fails", {1, 2}, {{1, true, false}, {2, false, false}}},
    {"both fail, in either order", {1, 2}, {{2, false, false}, {1, false, true}}},
    {"a failed cover show that its page's show mends",
     {1, 2},
     {{1, false, false}, {1, true, false}, {2, false, false}}},
    {"a shown overlay that fails its next show counts as gone",
     {1, 2},
     {{1, true, false}, {2, false, false}, {1, false, true}}},
    {"a monitor the session does not hold changes nothing",
     {1},
     {{7, false, false}, {7, true, false}, {1, false, true}}},
    {"one overlay failing twice is not two gone", {1, 2}, {{1, false, false}, {1, false, false}}},
};

TEST(OverlayShows, SessionEndsOnlyWhenNoOverlayIsLeft) {
  for (const auto& c : kCases) {
    std::set<std::uint32_t> unshown;
    for (std::size_t i = 0; i < c.shows.size(); ++i) {
      const Show& s = c.shows[i];
      EXPECT_EQ(note_overlay_show(unshown, c.monitors, s.monitor, s.shown), s.ends) << c.name << ", show " << i;
    }
  }
}

}  // namespace
}  // namespace brenvik
