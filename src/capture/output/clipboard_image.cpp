#include "capture/output/clipboard_image.h"

#include "capture/png/png_codec.h"
#include "capture/capture.h"
#include "shell/clipboard.h"

namespace brenvik {

Result<void> copy_png_to_clipboard(const shell::AppHandle& app, std::span<const std::uint8_t> png) {
  auto image = decode_png(png);
  if (!image) return Error{image.error()};
  return copy_image_to_clipboard(app, *image);
}

Result<void> copy_image_to_clipboard(const shell::AppHandle& app, const DecodedImage& image) {
  auto offered = shell::clipboard_set_image(app, image.pixels.data(), static_cast<int>(image.width),
                                            static_cast<int>(image.height));
  if (!offered) return err("clipboard write failed: " + offered.error());
  return ok();
}

void copy_png(const shell::AppHandle& app, shell::Bytes png, shell::Responder r) {
  r.result(copy_png_to_clipboard(app, png));
}

}  // namespace brenvik
