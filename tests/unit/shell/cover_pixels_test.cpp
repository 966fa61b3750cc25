// The frozen image into the display's pixel order for the window's cover.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "shell/cover.h"

namespace brenvik::shell {
namespace {

// The last argument counts pixels, not bytes. The fourth byte comes out as 255 whatever the alpha
// was, and the colours are not scaled by it: {10, 20, 30, 40} becomes {30, 20, 10, 255}.
TEST(CoverPixels, SwapsRedAndBlueAndNeverShowsAlpha) {
  const struct {
    std::array<std::uint8_t, 4> rgba;
    std::array<std::uint8_t, 4> bgrx;
  } cases[] = {
      {{10, 20, 30, 40}, {30, 20, 10, 255}},
      {{255, 0, 128, 255}, {128, 0, 255, 255}},
      {{0, 1, 2, 0}, {2, 1, 0, 255}},
      {{220, 30, 30, 255}, {30, 30, 220, 255}},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 4> out{};
    rgba_to_bgrx(c.rgba.data(), out.data(), 1);
    EXPECT_EQ(out, c.bgrx) << int(c.rgba[0]) << "," << int(c.rgba[1]) << "," << int(c.rgba[2]);
  }
}

// The output has room for eight pixels but seven are converted, so the last four bytes must keep
// their 0xAB filler.
TEST(CoverPixels, EveryPixelOfARowAndNothingBeyondIt) {
  std::vector<std::uint8_t> rgba(7 * 4);
  // Gives the 28 bytes different values, so a swapped or shifted byte cannot match by chance.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 37 + 5);
  std::vector<std::uint8_t> out(8 * 4, 0xAB);
  rgba_to_bgrx(rgba.data(), out.data(), 7);
  for (std::size_t p = 0; p < 7; ++p) {
    EXPECT_EQ(out[p * 4 + 0], rgba[p * 4 + 2]) << p;
    EXPECT_EQ(out[p * 4 + 1], rgba[p * 4 + 1]) << p;
    EXPECT_EQ(out[p * 4 + 2], rgba[p * 4 + 0]) << p;
    EXPECT_EQ(out[p * 4 + 3], 255) << p;
  }
  for (std::size_t i = 7 * 4; i < out.size(); ++i) EXPECT_EQ(out[i], 0xAB) << i;
}

}  // namespace
}  // namespace brenvik::shell
