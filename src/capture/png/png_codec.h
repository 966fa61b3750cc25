#pragma once
// PNG encoding of captured frames and decoding of PNGs from the pages.
#include <cstdint>
#include <span>
#include <vector>

#include "capture/screen/pixels.h"
#include "base/result.h"

namespace brenvik {

// RGBA8 (4 * width * height bytes) to a PNG file: colour type 6, depth 8,
// adaptive row filters, fastest deflate; only IHDR, IDAT and IEND. Fails with
// "png encode failed: ...". Blocks only on memory and CPU.
Result<std::vector<std::uint8_t>> encode_png(std::span<const std::uint8_t> rgba,
                                             std::uint32_t width, std::uint32_t height);

struct DecodedImage {
  Pixels pixels;  // RGBA8, rows top to bottom without padding
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Any PNG to RGBA8. Fails with "not a PNG image" for other bytes, or
// "cannot decode PNG: ..." for a damaged or oversized one.
Result<DecodedImage> decode_png(std::span<const std::uint8_t> png);

}  // namespace brenvik
