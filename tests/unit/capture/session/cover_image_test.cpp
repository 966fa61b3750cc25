// The frozen image as the overlay window's native cover: pixel order, the page's
// dimming, and the split across threads.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "capture/session/overlay_windows.h"

namespace brenvik {
namespace {

TEST(CoverImage, SwapsRedAndBlueAndDimsAsThePage) {
  const struct {
    std::array<std::uint8_t, 4> rgba;
    bool dim;
    std::array<std::uint8_t, 4> bgrx;
  } cases[] = {
      {{10, 20, 30, 40}, false, {30, 20, 10, 255}},  // alpha never shows through
      {{255, 0, 128, 255}, false, {128, 0, 255, 255}},
      {{255, 128, 0, 255}, true, {0, 70, 140, 255}},  // 140 of 255 left, rounded
      {{0, 1, 2, 0}, true, {1, 1, 0, 255}},
      {{220, 30, 30, 255}, true, {16, 16, 121, 255}},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 4> out{};
    rgba_to_cover(c.rgba.data(), out.data(), 1, c.dim);
    EXPECT_EQ(out, c.bgrx) << int(c.rgba[0]) << "," << int(c.rgba[1]) << "," << int(c.rgba[2]) << " dim " << c.dim;
  }
}

CapturedMonitor frame(std::uint32_t w, std::uint32_t h) {
  CapturedMonitor m;
  m.image_width = w;
  m.image_height = h;
  m.pixels.resize(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < m.pixels.size(); ++i) m.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 4093);
  return m;
}

TEST(CoverImage, EveryPixelOfSeveralMonitorsWhateverTheSplit) {
  // The first is large enough to be converted in pieces on several threads;
  // the last has no image and gets no cover.
  std::vector<CapturedMonitor> monitors;
  monitors.push_back(frame(2561, 1601));
  monitors.push_back(frame(7, 3));
  monitors.push_back(frame(0, 0));
  const std::vector<bool> dimmed{true, false, true};
  auto covers = cover_images(monitors, dimmed);
  ASSERT_EQ(covers.size(), 3u);
  EXPECT_EQ(covers[2].pixels, nullptr);
  for (std::size_t k = 0; k < 2; ++k) {
    const auto& m = monitors[k];
    const auto& c = covers[k];
    ASSERT_NE(c.pixels, nullptr);
    EXPECT_EQ(c.width, int(m.image_width));
    EXPECT_EQ(c.height, int(m.image_height));
    EXPECT_EQ(c.stride, int(m.image_width) * 4);
    const std::size_t count = std::size_t(m.image_width) * m.image_height;
    std::vector<std::uint8_t> want(count * 4);
    for (std::size_t i = 0; i < count; ++i) rgba_to_cover(m.pixels.data() + i * 4, want.data() + i * 4, 1, dimmed[k]);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), c.pixels.get())) << "monitor " << k;
  }
}

}  // namespace
}  // namespace brenvik
