// A region's PNG holds exactly its pixels, whichever road the encode takes: whole
// rows where they lie, or a cropped copy (also kept for the clipboard).
#include <gtest/gtest.h>

#include <algorithm>

#include "capture/output/crop.h"
#include "capture/output/region_commands.h"
#include "capture/png/png_codec.h"
#include "capture/session/session.h"

namespace brenvik {
namespace {

// The sides are unequal, so mixing up width and height shows. One row is 7 * 4 = 28 bytes and the
// frame 140.
constexpr std::uint32_t kWidth = 7, kHeight = 5;

// Every byte of the frame differs from its neighbours, so a shifted or misread row shows.
void add_monitor(AppState& state) {
  CapturedMonitor m;
  m.info.id = 1;
  m.image_width = kWidth;
  m.image_height = kHeight;
  std::vector<std::uint8_t> rgba(std::size_t(kWidth) * kHeight * 4);
  // Each fourth byte is an opaque alpha. The others step by 7 modulo the prime 251, so no two
  // colour bytes in the 140 are equal; at i = 36, for instance, 252 wraps to 1.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i * 7 % 251);
  m.pixels.assign(rgba.begin(), rgba.end());
  state.monitors.lock()->push_back(std::move(m));
}

TEST(RegionEncode, ThePngHoldsExactlyTheRegionsPixels) {
  AppState state;
  add_monitor(state);
  // The lock on the monitors ends with the lambda, so the test works from its own copy and holds
  // nothing while crop_and_encode uses the same state.
  const std::vector<std::uint8_t> frame = [&] {
    auto monitors = state.monitors.lock();
    return std::vector<std::uint8_t>(monitors->front().pixels.begin(), monitors->front().pixels.end());
  }();
  // A Region lists monitor, x, y, width, height. The first case spans rows 1 to 3 in full, which
  // is one unbroken run of bytes 28 to 111; a narrower region has gaps between its rows and must
  // be gathered row by row.
  struct Case {
    const char* name;
    Region region;
  } cases[] = {
      {"whole rows", {1, 0, 1, kWidth, 3}},
      {"narrower, at x = 0", {1, 0, 1, 4, 3}},
      {"narrower, at the right edge", {1, 3, 0, 4, 5}},
      {"inside", {1, 2, 2, 3, 2}},
  };
  for (const auto& c : cases) {
    for (bool keep_pixels : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (keep_pixels ? ", pixels kept" : ""));
      const CropRect r{c.region.x, c.region.y, c.region.width, c.region.height};
      const Pixels expected = crop_rgba(frame.data(), kWidth, r);
      auto shot = crop_and_encode(state, c.region, keep_pixels);
      ASSERT_TRUE(shot) << shot.error();
      auto decoded = decode_png(shot->png);
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(decoded->width, r.width);
      EXPECT_EQ(decoded->height, r.height);
      // Passing both end iterators makes a difference in length fail too, instead of reading past
      // the shorter range.
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), decoded->pixels.begin(), decoded->pixels.end()))
          << "the PNG holds other pixels than the region's";
      if (keep_pixels) {
        EXPECT_EQ(shot->rgba.width, r.width);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), shot->rgba.pixels.begin(), shot->rgba.pixels.end()))
            << "the kept pixels are other than the region's";
      } else {
        // Without the request the pixels stay empty, so callers must not read them unless they
        // asked.
        EXPECT_TRUE(shot->rgba.pixels.empty());
      }
    }
  }
}

}  // namespace
}  // namespace brenvik
