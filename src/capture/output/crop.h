#pragma once
// The rectangle a region command takes from a monitor's frozen image.
#include <cstdint>
#include <optional>

#include "capture/screen/pixels.h"
#include "capture/output/region.h"

namespace brenvik {

struct CropRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const CropRect&) const = default;
};

// Clamps `region` to an iw x ih image: a start beyond the image is pulled onto its
// last column or row, the size cut at the edge. Nothing when the result is empty.
std::optional<CropRect> clamp_region(const Region& region, std::uint32_t iw, std::uint32_t ih);

// The rows of `rect` out of a tightly packed RGBA image `iw` pixels wide.
Pixels crop_rgba(const std::uint8_t* rgba, std::uint32_t iw, const CropRect& rect);

}  // namespace brenvik
