#pragma once
// A PNG as the clipboard's image. The process owns the selection, so pastes keep
// working after the overlays are gone, until another program takes the clipboard.
#include <cstdint>
#include <span>

#include "base/result.h"
#include "capture/png/png_codec.h"
#include "shell/app.h"

namespace brenvik {

// Decodes the PNG (its failure is the decoder's text alone) and offers the pixels;
// a refusal is "clipboard write failed: {}". Nothing reaches the clipboard unless
// the bytes decode. Any thread.
Result<void> copy_png_to_clipboard(const shell::AppHandle& app, std::span<const std::uint8_t> png);

// Offers RGBA pixels as they are: a PNG a save has checked already, or a capture's own.
// The clipboard takes the pixels over, without a copy, and holds them until it lets
// the image go.
Result<void> copy_image_to_clipboard(const shell::AppHandle& app, DecodedImage image);

}  // namespace brenvik
