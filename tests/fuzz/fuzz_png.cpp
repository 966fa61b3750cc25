// The PNG decoder on any bytes a page could send: an answer or a message, never a
// fault, and an image whose buffer holds exactly its pixels. The system's libpng is
// not instrumented, so the mutations are helped past it: each input is also decoded
// with every chunk's checksum made right, which takes them into inflating and the
// row filters instead of stopping at the first chunk.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "capture/png/png_codec.h"

namespace {

void decode(const std::uint8_t* data, std::size_t size) {
  auto image = brenvik::decode_png({data, size});
  if (image) {
    if (image->width == 0 || image->height == 0 ||
        image->pixels.size() != std::size_t(image->width) * image->height * 4) {
      std::fprintf(stderr, "decoded %ux%u into %zu bytes\n", image->width, image->height, image->pixels.size());
      std::abort();
    }
  } else if (image.error().empty()) {
    std::abort();
  }
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The same bytes with each whole chunk's CRC recomputed; false when none changed.
bool fix_crcs(std::vector<std::uint8_t>& png) {
  bool changed = false;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint64_t len = be32(&png[at]);
    if (len > png.size() - at - 12) break;
    const std::uint32_t crc = std::uint32_t(crc32(0, &png[at + 4], uInt(len + 4)));
    std::uint8_t* out = &png[at + 8 + len];
    if (be32(out) != crc) {
      for (int i = 0; i < 4; ++i) out[i] = std::uint8_t(crc >> (24 - 8 * i));
      changed = true;
    }
    at += 12 + len;
  }
  return changed;
}

}  // namespace

// Pictures past this take seconds each to inflate and would starve the search; the
// decoder's own limit is met by the inputs as given.
constexpr std::uint64_t kMaxFixedPixels = 1u << 16;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  decode(data, size);
  std::vector<std::uint8_t> fixed(data, data + size);
  const bool small = size < 24 || std::uint64_t(be32(&fixed[16])) * be32(&fixed[20]) <= kMaxFixedPixels;
  if (small && fix_crcs(fixed)) decode(fixed.data(), fixed.size());
  return 0;
}
