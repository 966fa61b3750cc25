/*
 * Checks how a requested region is fitted into an image and how the fitted part is copied out. The
 * first test gives clamp_region regions that cross or miss the image edges. The second gives
 * crop_rgba a rectangle already inside the image and compares each copied byte.
 */
#include "capture/output/crop.h"

#include <gtest/gtest.h>

namespace brenvik {
namespace {

TEST(RegionClamp, Cases) {
  struct Case {
    // The first number is the monitor; clamping works on the other four. In a 2560 wide image x
    // 2600 becomes 2559, which leaves 1 of the 50 columns.
    Region region;
    std::uint32_t iw, ih;
    std::optional<CropRect> expected;
  } cases[] = {
      {{0, 10, 20, 300, 200}, 2560, 1440, CropRect{10, 20, 300, 200}},
      {{0, 2600, 100, 50, 50}, 2560, 1440, CropRect{2559, 100, 1, 50}},  // start pulled back
      {{0, 2000, 0, 1000, 10}, 2560, 1440, CropRect{2000, 0, 560, 10}},
      {{0, 0, 1400, 10, 100}, 2560, 1440, CropRect{0, 1400, 10, 40}},
      {{0, 4294967295u, 4294967295u, 4294967295u, 4294967295u}, 2560, 1440, CropRect{2559, 1439, 1, 1}},
      {{0, 0, 0, 2560, 1440}, 2560, 1440, CropRect{0, 0, 2560, 1440}},
      {{0, 5, 5, 0, 10}, 2560, 1440, std::nullopt},
      {{0, 5, 5, 10, 0}, 2560, 1440, std::nullopt},
      {{0, 0, 0, 10, 10}, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clamp_region(c.region, c.iw, c.ih), c.expected) << c.region.x << "," << c.region.y << " " << c.region.width << "x" << c.region.height;
  }
}

TEST(RegionClamp, CropTakesExactlyTheRows) {
  const std::uint32_t iw = 5, ih = 4;
  // The 80 bytes all differ, so a wrong row or channel shows. The first one copied is number (2 *
  // 5 + 1) * 4 = 44.
  std::vector<std::uint8_t> img(iw * ih * 4);
  for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>(i);
  Pixels out = crop_rgba(img.data(), iw, CropRect{1, 2, 3, 2});
  ASSERT_EQ(out.size(), 3u * 2 * 4);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 3; ++x)
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(out[(y * 3 + x) * 4 + k], img[((y + 2) * iw + x + 1) * 4 + k]);
}

}  // namespace
}  // namespace brenvik
