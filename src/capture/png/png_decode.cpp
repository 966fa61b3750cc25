/*
 * Decodes a PNG in memory through libpng's simplified API, which reports failure by return value
 * and message. Reading happens in two steps: the header gives the dimensions, which are checked
 * before the pixel buffer is allocated, and only then are the pixels decoded into it.
 */
#include <png.h>

#include <cstring>

#include "capture/png/png_codec.h"

namespace brenvik {
namespace {
// A hostile or broken file must not make us allocate without bound: 2^28
// pixels (1 GiB of RGBA) is far past any screen.
constexpr std::uint64_t kMaxPixels = 1ull << 28;
}  // namespace

Result<DecodedImage> decode_png(std::span<const std::uint8_t> png) {
  if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0) return err("not a PNG image");
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    std::string msg = image.message;
    png_image_free(&image);
    return err("cannot decode PNG: " + msg);
  }
  // The product is taken in 64 bits; in 32 bits, 65536 x 65536 would wrap to 0 and pass.
  if (image.width == 0 || image.height == 0 ||
      std::uint64_t(image.width) * image.height > kMaxPixels) {
    std::string size = std::to_string(image.width) + " x " + std::to_string(image.height);
    png_image_free(&image);
    return err("cannot decode PNG: image too large (" + size + ")");
  }
  // Set after the header read, which stores the file's own format here, and before PNG_IMAGE_SIZE,
  // which depends on it.
  image.format = PNG_FORMAT_RGBA;
  DecodedImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(std::size_t(PNG_IMAGE_SIZE(image)));
  // A row stride of 0 means rows without padding, matching the buffer size above.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string msg = image.message;
    png_image_free(&image);
    return err("cannot decode PNG: " + msg);
  }
  return out;
}

}  // namespace brenvik
