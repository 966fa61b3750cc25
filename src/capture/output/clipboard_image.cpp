/*
 * Puts a picture on the clipboard, from PNG bytes or from ready RGBA pixels. The PNG route decodes
 * first and then joins the pixel route, so both make the same offer and report a refusal alike.
 */
#include "capture/output/clipboard_image.h"

#include <memory>
#include <utility>

#include "capture/png/png_codec.h"
#include "capture/capture.h"
#include "capture/screen/pixels.h"
#include "shell/clipboard.h"

namespace brenvik {

Result<void> copy_png_to_clipboard(const shell::AppHandle& app, std::span<const std::uint8_t> png) {
  // The pixels live on in the clipboard alone: when it lets them go, so does the process.
  OneOffPixels one_off;
  auto image = decode_png(png);
  if (!image) return Error{image.error()};
  return copy_image_to_clipboard(app, std::move(*image));
}

Result<void> copy_image_to_clipboard(const shell::AppHandle& app, DecodedImage image) {
  const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
  auto pixels = std::make_shared<Pixels>(std::move(image.pixels));
  // Points at the bytes but shares ownership of the whole Pixels object, so the buffer lives until
  // the last holder of rgba lets go.
  std::shared_ptr<const std::uint8_t> rgba(pixels, pixels->data());
  auto offered = shell::clipboard_set_image(app, std::move(rgba), width, height);
  if (!offered) return err("clipboard write failed: " + offered.error());
  return ok();
}

void copy_png(const shell::AppHandle& app, shell::Bytes png, shell::Responder r) {
  r.result(copy_png_to_clipboard(app, png));
}

}  // namespace brenvik
