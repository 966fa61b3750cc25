// The PNG decoder on any bytes a page could send: an answer or a message, never a
// fault, and an image whose buffer holds exactly its pixels.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "capture/png/png.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
  return 0;
}
