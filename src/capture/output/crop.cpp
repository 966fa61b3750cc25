/*
 * Limits a requested rectangle to an image, then copies its rows into a new buffer; the copy
 * checks no bounds, so it needs an already clamped rectangle.
 */
#include "capture/output/crop.h"

#include <algorithm>
#include <cstring>

namespace brenvik {

std::optional<CropRect> clamp_region(const Region& r, std::uint32_t iw, std::uint32_t ih) {
  CropRect c;
  c.x = std::min(r.x, iw == 0 ? 0u : iw - 1);
  c.y = std::min(r.y, ih == 0 ? 0u : ih - 1);
  // For iw 100, x 90 and width 30 this gives min(30, 100 - 90) = 10; for iw 0 it gives 0, hence
  // nullopt below.
  c.width = std::min(r.width, iw - std::min(c.x, iw));
  c.height = std::min(r.height, ih - std::min(c.y, ih));
  if (c.width == 0 || c.height == 0) return std::nullopt;
  return c;
}

Pixels crop_rgba(const std::uint8_t* rgba, std::uint32_t iw, const CropRect& rect) {
  const std::size_t row = static_cast<std::size_t>(rect.width) * 4;
  const std::size_t stride = static_cast<std::size_t>(iw) * 4;
  Pixels out(row * rect.height);
  const std::uint8_t* src = rgba + static_cast<std::size_t>(rect.y) * stride + static_cast<std::size_t>(rect.x) * 4;
  for (std::uint32_t i = 0; i < rect.height; ++i) std::memcpy(out.data() + i * row, src + i * stride, row);
  return out;
}

}  // namespace brenvik
