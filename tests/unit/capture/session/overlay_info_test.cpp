// The records an overlay page receives, and which overlay starts preselected.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "capture/session/overlay_windows.h"
#include "capture/session/session.h"

namespace brenvik {
namespace {

// The image is 3840x2160 whatever scale is passed, so that its size differs from the monitor's
// 1920x1080 and a mix-up of the two would show in the record.
CapturedMonitor monitor(std::uint32_t id, float scale, bool primary, std::string name = "DP-1") {
  CapturedMonitor m;
  m.info = MonitorInfo{std::move(name), id, -1920, 40, 1920, 1080, scale, primary};
  m.image_width = 3840;
  m.image_height = 2160;
  return m;
}

// The whole text is compared, so key order, the absence of spaces and the ".0" of a whole scale
// are all fixed by this test.
TEST(OverlayInfo, CompactTextWithKeysInOrder) {
  auto info = make_overlay_info(monitor(3, 2.0f, true), 17, true, CaptureMode::Record);
  EXPECT_EQ(overlay_info_text(info),
            R"({"id":3,"name":"DP-1","x":-1920,"y":40,"width":1920,"height":1080,"scale":2.0,)"
            R"("primary":true,"imageWidth":3840,"imageHeight":2160,"session":17,"preselectFull":true,)"
            R"("mode":"record"})");
}

// JSON has no NaN or infinity, so those scales become null.
TEST(OverlayInfo, ScaleIsTheShortestFloatForm) {
  const struct {
    float scale;
    const char* text;
  } cases[] = {{1.0f, "1.0"},
               {1.1f, "1.1"},  // not 1.100000023841858
               {1.75f, "1.75"},
               {0.1f, "0.1"},
               {std::numeric_limits<float>::quiet_NaN(), "null"},
               {std::numeric_limits<float>::infinity(), "null"}};
  for (const auto& c : cases) {
    auto text = overlay_info_text(make_overlay_info(monitor(1, c.scale, false), 1, false, CaptureMode::Screenshot));
    // The comma in the pattern ends the number, so "1.1" does not match a longer "1.10000002".
    EXPECT_NE(text.find(std::string("\"scale\":") + c.text + ","), std::string::npos) << text;
  }
}

// The byte 0xff cannot occur in UTF-8; it is replaced by U+FFFD, encoded as ef bf bd, and does not
// make serialising fail.
TEST(OverlayInfo, NameWithInvalidUtf8StillSerialises) {
  auto info = make_overlay_info(monitor(1, 1.0f, false, "HDMI\xff"), 1, false, CaptureMode::Screenshot);
  auto json = overlay_info_json(info);
  EXPECT_EQ(json["name"], "HDMI\xef\xbf\xbd");
  EXPECT_EQ(json["mode"], "screenshot");
  EXPECT_EQ(json["session"], 1);
}

// The answer is an index, not an id: the first primary wins, so ids 4, 5, 6 with 5 and 6 primary
// give 1. Without a primary it is 0, and an empty list has none.
TEST(OverlayInfo, PreselectedMonitor) {
  auto info = [](std::uint32_t id, bool primary) { return MonitorInfo{"", id, 0, 0, 10, 10, 1.0f, primary}; };
  const struct {
    std::vector<MonitorInfo> monitors;
    std::optional<std::size_t> want;
  } cases[] = {
      {{}, std::nullopt},
      {{info(4, false), info(5, false)}, 0},
      {{info(4, false), info(5, true), info(6, true)}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(preselected_monitor(c.monitors), c.want);
}

// The hyphen belongs to the prefix, and nothing has to follow it.
TEST(OverlayLabels, PrefixDecidesWhatCountsAsAnOverlay) {
  EXPECT_EQ(overlay_label(12), "overlay-12");
  const struct {
    const char* label;
    bool overlay;
  } cases[] = {{"overlay-12", true}, {"overlay-", true}, {"overlay", false}, {"xoverlay-1", false},
               {"main", false}, {"recorder", false}};
  for (const auto& c : cases) EXPECT_EQ(is_overlay_label(c.label), c.overlay) << c.label;
}

}  // namespace
}  // namespace brenvik
